// Notifications (NSNotification): a name, the object that posts it and optional user information.
// Immutable once made, so any thread may read one.
#pragma once

#include <string>

#include "runtime/object.hpp"

namespace platform {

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

// Registers NSNotification (notificationWithName:object:userInfo:, name, object, userInfo).
void init_notification();

}  // namespace platform
