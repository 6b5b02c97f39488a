#include "platform/notification.hpp"

#include <optional>

#include "runtime/class.hpp"

namespace platform {

Notification::Notification(std::string name, rt::Value object, rt::Value user_info)
    : name_(std::move(name)), object_(std::move(object)), user_info_(std::move(user_info)) {}

std::string Notification::description() const {
  std::string text =
      "NSConcreteNotification " + rt::address_text(this) + " {name = " + name_ + "; object = " + object_.to_text();
  if (!user_info_.is_nil()) text += "; userInfo = " + user_info_.inspect();
  return text + "}";
}

void init_notification() {
  rt::Class& cls = rt::define_class<Notification>("NSNotification");
  // The user information may be left out, as in notificationWithName:object:.
  auto make = [](rt::Object&, std::string name, rt::Value object, std::optional<rt::Value> user_info) {
    return rt::make<Notification>(std::move(name), std::move(object), user_info.value_or(rt::Value()));
  };
  cls.def_class("notificationWithName:object:userInfo:", make);
  cls.def_class("notificationWithName:object:", make);
  cls.def("name", &Notification::name);
  cls.def("object", &Notification::object);
  cls.def("userInfo", &Notification::user_info);
}

}  // namespace platform
