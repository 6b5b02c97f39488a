// Notifications (NSNotification): a name, the object that posts it and optional user information;
// and notification centres (NSNotificationCenter), which deliver them to observers.
//
// Contract:
// - A notification is immutable once made, so any thread may read one.
// - A centre holds its observers weakly: an observer that has been freed is never called, and its
//   registrations go with it. Registering an observer does not keep it alive.
// - Posting delivers synchronously on the posting thread, to the matching registrations in the order
//   they were made: a registration matches when its name is unset or equal to the notification's,
//   and its sender is nil or equal to the notification's object. The matching observers are taken
//   under the centre's lock, then called outside it, so an observer may post, register or remove
//   during delivery; such changes apply from the next post on. An observer's exception reaches the
//   poster, and later observers of that post are not called.
// - The handler selector is sent with the notification when it takes an argument (ends in ':').
// - There are two centres: the process's default centre and the shared workspace's own; a
//   notification posted on one never reaches the other's observers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/object.hpp"

namespace platform {

// The workspace's notifications and the user-information key of their application.
inline constexpr const char* workspace_did_activate_application_notification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr const char* workspace_did_deactivate_application_notification =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr const char* workspace_active_space_did_change_notification =
    "NSWorkspaceActiveSpaceDidChangeNotification";
inline constexpr const char* workspace_application_key = "NSWorkspaceApplicationKey";

class Notification : public rt::Object {
 public:
  Notification(std::string name, rt::Value object, rt::Value user_info = {});

  const std::string& name() const { return name_; }
  const rt::Value& object() const { return object_; }
  const rt::Value& user_info() const { return user_info_; }  // userInfo: a dictionary or nil

  // "NSConcreteNotification 0x… {name = N; object = O}", with "; userInfo = U" when there is some.
  std::string description() const override;

 private:
  std::string name_;
  rt::Value object_;
  rt::Value user_info_;
};

class NotificationCenter : public rt::Object {
 public:
  static std::shared_ptr<NotificationCenter> default_center();    // defaultCenter
  static std::shared_ptr<NotificationCenter> workspace_center();  // NSWorkspace's notificationCenter

  // addObserver:selector:name:object: — an unset name means every name, a nil sender every sender.
  void add_observer(const rt::ObjectRef& observer, rt::Symbol selector, std::optional<std::string> name,
                    rt::Value sender);
  // removeObserver: (every registration of the observer) and removeObserver:name:object: (those
  // that match the name and sender given; unset or nil matches any).
  void remove_observer(const rt::Object& observer, std::optional<std::string> name = std::nullopt,
                       const rt::Value& sender = {});
  // postNotification:
  void post(const std::shared_ptr<Notification>& notification);
  // postNotificationName:object:userInfo:
  void post(std::string name, rt::Value sender, rt::Value user_info = {});

 private:
  struct Registration {
    std::weak_ptr<rt::Object> observer;
    const rt::Object* identity;  // compared only, never followed
    rt::Symbol selector;
    std::optional<std::string> name;
    rt::Value sender;
  };

  std::mutex mutex_;
  std::vector<Registration> registrations_;  // in order of registration
};

// Registers NSNotification (notificationWithName:object:userInfo:, name, object, userInfo) and
// NSNotificationCenter (defaultCenter, addObserver:selector:name:object:, removeObserver:,
// removeObserver:name:object:, postNotification:, postNotificationName:object:[userInfo:]).
void init_notification();

}  // namespace platform
