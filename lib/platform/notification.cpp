/*
 * Implements notifications and the two notification centres, then registers both classes with the
 * runtime under their platform selectors. Every add_observer and remove_observer call edits the
 * registration list under the centre's mutex and also drops entries whose observer has been freed.
 * post matches registrations against the notification's name and object while holding the lock,
 * takes strong references to the matching observers, and sends their selectors only after
 * releasing it. The runtime-facing lambdas in init_notification turn a nil name into an unset one
 * and a missing user-info argument into nil, so the shorter selectors share one body with the
 * longer ones.
 */
#include "platform/notification.hpp"

#include <optional>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// A registration's or removal's name: nil means any.
std::optional<std::string> optional_name(const rt::Value& name) {
  // Nil becomes an unset name, so a registration made with it matches every name, and a removal
  // made with it ignores names.
  if (name.is_nil()) return std::nullopt;
  return name.to_text();
}

}  // namespace

Notification::Notification(std::string name, rt::Value object, rt::Value user_info)
    : name_(std::move(name)), object_(std::move(object)), user_info_(std::move(user_info)) {}

std::string Notification::description() const {
  std::string text =
      "NSConcreteNotification " + rt::address_text(this) + " {name = " + name_ + "; object = " + object_.to_text();
  // A nil user info is left out entirely, so the text ends right after the object, as in "{name =
  // N; object = O}".
  if (!user_info_.is_nil()) text += "; userInfo = " + user_info_.inspect();
  return text + "}";
}

std::shared_ptr<NotificationCenter> NotificationCenter::default_center() {
  // A function-local static is built once, on the first call, even under concurrent first calls;
  // every later call returns that same centre.
  static const auto center = rt::make<NotificationCenter>();
  return center;
}

std::shared_ptr<NotificationCenter> NotificationCenter::workspace_center() {
  // This is a separate static from the default centre, so the two never share registrations.
  static const auto center = rt::make<NotificationCenter>();
  return center;
}

void NotificationCenter::add_observer(const rt::ObjectRef& observer, rt::Symbol selector,
                                      std::optional<std::string> name, rt::Value sender) {
  if (!observer) throw rt::ArgumentError("addObserver:selector:name:object: needs an observer");
  std::lock_guard lock(mutex_);
  // Pruning on each registration stops entries for freed observers from piling up when nobody
  // removes them.
  std::erase_if(registrations_, [](const Registration& r) { return r.observer.expired(); });
  // The raw address is kept as identity because remove_observer receives the observer by
  // reference, not as a shared pointer.
  registrations_.push_back({observer, observer.get(), selector, std::move(name), std::move(sender)});
}

void NotificationCenter::remove_observer(const rt::Object& observer, std::optional<std::string> name,
                                         const rt::Value& sender) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const Registration& r) {
    // An entry goes when its observer is gone, or when it is this observer's and each given filter
    // matches. For example, name "A" with a nil sender removes the observer's "A" registrations
    // for any sender, but keeps its unnamed ones, because an unset r.name never equals "A".
    return r.observer.expired() ||
           (r.identity == &observer && (!name || r.name == name) && (sender.is_nil() || r.sender == sender));
  });
}

void NotificationCenter::post(const std::shared_ptr<Notification>& notification) {
  // Receivers are gathered first, so handlers run without the mutex held; a handler that registers
  // or removes would otherwise try to lock it again on the same thread.
  std::vector<std::pair<rt::ObjectRef, rt::Symbol>> receivers;
  {
    std::lock_guard lock(mutex_);
    for (const Registration& r : registrations_) {
      if (r.name && *r.name != notification->name()) continue;
      if (!r.sender.is_nil() && !(r.sender == notification->object())) continue;
      // lock() is null for a freed observer, which is skipped. The strong reference held here
      // keeps each receiver alive until its handler has run.
      if (rt::ObjectRef observer = r.observer.lock()) receivers.emplace_back(std::move(observer), r.selector);
    }
  }
  // The notification is wrapped once and the same value is sent to every receiver.
  const rt::Value argument(notification);
  for (const auto& [observer, selector] : receivers) {
    const std::string& text = selector.name();
    // A selector ending in ':' takes one argument. "handle:" receives the notification and
    // "refresh" receives nothing. The empty check keeps back() off an empty name.
    if (!text.empty() && text.back() == ':')
      observer->send(selector, argument);
    else
      observer->send(selector);
  }
}

void NotificationCenter::post(std::string name, rt::Value sender, rt::Value user_info) {
  // A fresh notification is built for each call and delivered through the other overload.
  post(rt::make<Notification>(std::move(name), std::move(sender), std::move(user_info)));
}

void init_notification() {
  rt::Class& cls = rt::define_class<Notification>("NSNotification");
  // The user information may be left out, as in notificationWithName:object:.
  auto make = [](rt::Object&, std::string name, rt::Value object, std::optional<rt::Value> user_info) {
    // When the user information is left out, it becomes a nil value.
    return rt::make<Notification>(std::move(name), std::move(object), user_info.value_or(rt::Value()));
  };
  cls.def_class("notificationWithName:object:userInfo:", make);
  // This selector shares the lambda above; its optional last parameter covers the missing user
  // information.
  cls.def_class("notificationWithName:object:", make);
  cls.def("name", &Notification::name);
  cls.def("object", &Notification::object);
  cls.def("userInfo", &Notification::user_info);

  rt::Class& center = rt::define_class<NotificationCenter>("NSNotificationCenter");
  center.def_class("defaultCenter", [](rt::Object&) { return NotificationCenter::default_center(); });
  center.def("addObserver:selector:name:object:",
             [](NotificationCenter& self, const rt::ObjectRef& observer, const rt::Value& selector,
                const rt::Value& name, const rt::Value& sender) {
               self.add_observer(observer, rt::to_selector(selector), optional_name(name), sender);
             });
  // The default name and sender on remove_observer remove every registration of the observer.
  center.def("removeObserver:", [](NotificationCenter& self, rt::Object& observer) { self.remove_observer(observer); });
  center.def("removeObserver:name:object:",
             [](NotificationCenter& self, rt::Object& observer, const rt::Value& name, const rt::Value& sender) {
               self.remove_observer(observer, optional_name(name), sender);
             });
  center.def("postNotification:", [](NotificationCenter& self, const std::shared_ptr<Notification>& notification) {
    self.post(notification);
  });
  const auto post_named = [](NotificationCenter& self, const rt::Value& name, const rt::Value& sender,
                             std::optional<rt::Value> user_info) {
    self.post(name.to_text(), sender, user_info.value_or(rt::Value()));
  };
  center.def("postNotificationName:object:userInfo:", post_named);
  // This selector reuses post_named, so the user information is nil when it is left out.
  center.def("postNotificationName:object:", post_named);
}

}  // namespace platform
