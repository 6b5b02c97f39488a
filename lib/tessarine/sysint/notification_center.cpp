/*
 * Lets any object watch and post notifications through the platform's notification centres.
 * watch_notification makes sure the observer has a "handle_<name>:" operation and registers it
 * under that selector for the name and sender. That operation calls a given callable, forwards to
 * "on_<name>:", or is the observer's own. The root-class methods unpack runtime arguments, taking
 * a block or a trailing callable argument as the callable, and then call the free functions.
 * send_notification posts on the default centre and can log the calling frame at debug level.
 */
#include "tessarine/sysint/notification_center.hpp"

#include "platform/notification.hpp"
#include "runtime/class.hpp"
#include "runtime/stack.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/legacy/object_utilities.hpp"

namespace tessarine {
namespace {

constexpr const char* handler_prefix = "handle_";
constexpr const char* forward_prefix = "on_";
constexpr const char* argument_suffix = ":";
constexpr const char* received_with = " received with ";
constexpr const char* registered_for = " registered for notification: ";
constexpr const char* from_sender = " from sender ";
constexpr const char* sending = "sending notification ";
constexpr const char* object_label = ", object:";
constexpr const char* from_label = ", from ";

// Forwards to "on_" + name + ":" when the observer answers it at delivery, else logs.
rt::ObjectMethodFn forwarding_handler(std::string name) {
  // The forward selector is built once, when the handler is made. Whether the observer answers it
  // is checked at each delivery, so an on_ method added later is still used.
  const rt::Symbol forward(forward_prefix + name + argument_suffix);
  return [forward, name](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
    // The handler takes exactly one argument, the notification.
    rt::check_arity(args.size(), 1, 1);
    if (self.responds_to(forward)) return self.send(forward, args[0]);
    pe_log(self.self_value(), name + received_with + args[0].to_text());
    // Answers nil when the notification was only logged.
    return {};
  };
}

// The callable of a message: its block, else a trailing callable argument.
rt::CallableRef trailing_callable(rt::Args& args, const rt::Value& block) {
  // A block takes precedence. In that case a callable last argument stays in args and counts as a
  // positional argument.
  if (!block.is_nil()) return rt::callable_from(block);
  if (!args.empty() && rt::is_callable_like(args.back())) {
    rt::CallableRef callable = rt::callable_from(args.back());
    // The callable is dropped from args so that the arity check and the positional reads see only
    // the name, sender and centre. For example, ("x", obj, cb) becomes ("x", obj).
    args = args.first(args.size() - 1);
    return callable;
  }
  return nullptr;
}

}  // namespace

rt::Value watch_notification(rt::Object& observer, const rt::Value& name, const rt::Value& sender,
                             std::shared_ptr<platform::NotificationCenter> center, const rt::CallableRef& callable) {
  const std::string notification = name.to_text();
  // For example, the name "did_load" gives the handler "handle_did_load:".
  const std::string handler = handler_prefix + notification + argument_suffix;
  if (callable) {
    // With a callable, the handler is defined even when the observer already answers it.
    def_method_once(observer, rt::Value(handler),
                    [callable](rt::Object&, rt::Args args, const rt::Value&) { return callable->call(args); });
  } else if (!observer.responds_to(handler)) {
    def_method_once(observer, rt::Value(handler), forwarding_handler(notification));
  }
  // A null centre means the default centre; watch_workspace_notification passes the workspace
  // centre instead.
  if (!center) center = platform::NotificationCenter::default_center();
  center->add_observer(observer.self(), rt::Symbol(handler), notification, sender);
  const rt::Value self = observer.self_value();
  pe_log(self, self.to_text() + registered_for + notification + from_sender + sender.to_text());
  return self;
}

rt::Value watch_workspace_notification(rt::Object& observer, const rt::Value& name, const rt::Value& sender) {
  return watch_notification(observer, name, sender, platform::NotificationCenter::workspace_center());
}

void send_notification(const rt::Value& poster, const rt::Value& name, const rt::Value& user_info,
                       const rt::Value& sender) {
  // The stack trace is captured only when debug lines are written, since capturing one costs time
  // on every post.
  if (Log().should_log(spdlog::level::debug)) {
    // The frame of the caller of whoever sent send_notification.
    const auto frames = rt::StackTrace::capture(2).frames(1);
    pe_debug(poster, sending + name.to_text() + object_label + user_info.to_text() + from_label +
                         (frames.empty() ? std::string() : frames.front()));
  }
  platform::NotificationCenter::default_center()->post(
      rt::make<platform::Notification>(name.to_text(), sender, user_info));
}

void init_notification_center() {
  rt::Class& root = rt::root_class();
  root.define_method("watch_notification", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    const rt::CallableRef callable = trailing_callable(args, block);
    // Once the callable is removed, 1 to 3 arguments remain: the name, an optional sender and an
    // optional centre.
    rt::check_arity(args.size(), 1, 3);
    std::shared_ptr<platform::NotificationCenter> center;
    // A nil third argument keeps the default centre.
    if (args.size() > 2 && !args[2].is_nil()) center = args[2].as<platform::NotificationCenter>();
    return watch_notification(self, args[0], args.size() > 1 ? args[1] : rt::Value(), center, callable);
  });
  // A callable given is not passed on.
  root.define_method("watch_workspace_notification", [](rt::Object& self, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 1, 2);
    return watch_workspace_notification(self, args[0], args.size() > 1 ? args[1] : rt::Value());
  });
  root.define_method("send_notification", [](rt::Object& self, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 1, 3);
    const rt::Value poster = self.self_value();
    // The user info defaults to nil and the sender defaults to the poster itself.
    send_notification(poster, args[0], args.size() > 1 ? args[1] : rt::Value(), args.size() > 2 ? args[2] : poster);
    return rt::Value();
  });
}

}  // namespace tessarine
