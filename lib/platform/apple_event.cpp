/*
 * Each descriptor maker sets the type and fills one payload field, and description() prints the
 * descriptor and any nested ones recursively into one string. post_event queues delivery on the
 * main dispatch queue. deliver then finds the handler under the mutex, copies it out and calls it
 * after releasing the lock, so a handler that installs or removes handlers does not deadlock on
 * the non-recursive mutex. An event with no handler only gets an error number written into its
 * reply. init_apple_event exposes chosen members to the runtime under their selector names.
 */
#include "platform/apple_event.hpp"

#include <utility>

#include "platform/dispatch_queue.hpp"
#include "platform/exception_handler.hpp"
#include "platform/shared_instance.hpp"
#include "platform/thread.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// Backs shared() and reset_shared() below.
SharedInstance<AppleEventManager> shared_manager;
constexpr std::string_view description_opening = "<NSAppleEventDescriptor: ";

// 'GURL', appended to `out`.
void append_code(std::string& out, FourCharCode code) {
  // Built whole and appended once: every log line of a request prints several codes.
  const char quoted[] = {'\'',
                         static_cast<char>((code >> 24) & 0xff),
                         static_cast<char>((code >> 16) & 0xff),
                         static_cast<char>((code >> 8) & 0xff),
                         static_cast<char>(code & 0xff),
                         '\''};
  // The highest byte comes first, so 0x4755524C appends the six characters 'GURL' with its quotes.
  out.append(quoted, sizeof quoted);
}

}  // namespace

// The other fields keep their defaults, so a non-event reports event class and id 0, and a
// non-integer holds integer 0.
AppleEventDescriptor::AppleEventDescriptor(FourCharCode type) : type_(type) {}

AppleEventDescriptor::Ref AppleEventDescriptor::text(std::string text) {
  auto descriptor = rt::make<AppleEventDescriptor>(typeUTF8Text);
  descriptor->text_ = std::move(text);
  return descriptor;
}

AppleEventDescriptor::Ref AppleEventDescriptor::integer(std::int32_t value) {
  auto descriptor = rt::make<AppleEventDescriptor>(typeSInt32);
  descriptor->integer_ = value;
  return descriptor;
}

AppleEventDescriptor::Ref AppleEventDescriptor::list(std::vector<Ref> items) {
  auto descriptor = rt::make<AppleEventDescriptor>(typeAEList);
  descriptor->items_ = std::move(items);
  return descriptor;
}

AppleEventDescriptor::Ref AppleEventDescriptor::null() { return rt::make<AppleEventDescriptor>(typeNull); }

AppleEventDescriptor::Ref AppleEventDescriptor::event(FourCharCode event_class, FourCharCode event_id) {
  auto descriptor = rt::make<AppleEventDescriptor>(typeAppleEvent);
  descriptor->event_class_ = event_class;
  descriptor->event_id_ = event_id;
  return descriptor;
}

// A linear search in the order the parameters were set; set_param keeps keywords unique, so the
// first match is the only one.
AppleEventDescriptor::Ref AppleEventDescriptor::param(FourCharCode keyword) const {
  for (const auto& [key, value] : params_)
    if (key == keyword) return value;
  return nullptr;
}

// An existing keyword is replaced where it stands, and a new one is appended, so printing keeps
// the order of first setting.
void AppleEventDescriptor::set_param(FourCharCode keyword, Ref value) {
  for (auto& [key, existing] : params_) {
    if (key == keyword) {
      existing = std::move(value);
      return;
    }
  }
  params_.emplace_back(keyword, std::move(value));
}

// An integer gives its decimal form, e.g. 42 gives "42"; a list, null or event gives nullopt.
std::optional<std::string> AppleEventDescriptor::string_value() const {
  if (type_ == typeUTF8Text) return text_;
  if (type_ == typeSInt32) return std::to_string(integer_);
  return std::nullopt;
}

// Appended to one text, nested descriptors included: a request's log lines print its event twice.
void AppleEventDescriptor::print(std::string& out) const {
  // The three scalar kinds return early; everything after them prints as a list or an event.
  if (type_ == typeSInt32) {
    out += std::to_string(integer_);
    return;
  }
  if (type_ == typeNull) {
    out += "null()";
    return;
  }
  if (type_ == typeUTF8Text) {
    append_code(out, type_);
    out += '(';
    rt::quote_into(out, text_);
    out += ')';
    return;
  }
  // std::exchange yields " " for the first item and ", " afterwards, so items 1 and 2 print "[ 1,
  // 2 ]" and an empty list prints "[ ]".
  const char* separator = " ";
  if (type_ == typeAEList) {
    out += '[';
    for (const auto& item : items_) {
      out += std::exchange(separator, ", ");
      item->print(out);
    }
    out += " ]";
    return;
  }
  // Any type not handled above prints as an event, so an event with no parameters prints
  // 'GURL'\'GURL'{ }.
  append_code(out, event_class_);
  out += '\\';
  append_code(out, event_id_);
  out += '{';
  for (const auto& [key, value] : params_) {
    out += std::exchange(separator, ", ");
    append_code(out, key);
    out += ':';
    value->print(out);
  }
  out += " }";
}

std::string AppleEventDescriptor::description() const {
  std::string out;
  // Room for an event with a URL, so that the text seldom grows.
  out.reserve(128);
  out += description_opening;
  print(out);
  out += '>';
  return out;
}

std::shared_ptr<AppleEventManager> AppleEventManager::shared() { return shared_manager.get(); }

void AppleEventManager::reset_shared() { shared_manager.reset(); }

void AppleEventManager::set_event_handler(rt::ObjectRef handler, rt::Symbol selector, FourCharCode event_class,
                                          FourCharCode event_id) {
  std::lock_guard lock(mutex_);
  handlers_[{event_class, event_id}] = Handler{std::move(handler), selector};
}

void AppleEventManager::remove_event_handler(FourCharCode event_class, FourCharCode event_id) {
  std::lock_guard lock(mutex_);
  handlers_.erase({event_class, event_id});
}

void AppleEventManager::post_event(AppleEventDescriptor::Ref event, AppleEventDescriptor::Ref reply) {
  // The lambda owns a shared pointer to the manager, so the manager stays alive until the job
  // runs, even if reset_shared() drops it first.
  auto manager = std::static_pointer_cast<AppleEventManager>(self());
  DispatchQueue::main().post(
      [manager, event = std::move(event), reply = std::move(reply)] { manager->deliver(event, reply); });
}

AppleEventDelivery AppleEventManager::post_get_url(std::string url) {
  return post_get_url(AppleEventDescriptor::text(std::move(url)));
}

// The reply is made and returned with the event, so the caller can read errn from it after an
// unhandled delivery. A null direct_object leaves the event without a '----' parameter.
AppleEventDelivery AppleEventManager::post_get_url(AppleEventDescriptor::Ref direct_object) {
  AppleEventDelivery delivery{AppleEventDescriptor::event(kInternetEventClass, kAEGetURL),
                              AppleEventDescriptor::event(kCoreEventClass, kAEAnswer)};
  if (direct_object) delivery.event->set_param(keyDirectObject, std::move(direct_object));
  post_event(delivery.event, delivery.reply);
  return delivery;
}

void AppleEventManager::deliver(const AppleEventDescriptor::Ref& event, const AppleEventDescriptor::Ref& reply) {
  // The handler is copied so the lock can be released before calling it, and so removing the
  // handler meanwhile cannot destroy the target mid-call.
  std::optional<Handler> handler;
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find({event->event_class(), event->event_id()});
    if (found != handlers_.end()) handler = found->second;
  }
  if (!handler) {
    // The reply may be nullptr, which post_event allows; the error is then dropped.
    if (reply) reply->set_param(keyErrorNumber, AppleEventDescriptor::integer(errAEEventNotHandled));
    return;
  }
  run_platform_callback([&] { handler->target->send(handler->selector, event, reply); });
}

void init_apple_event() {
  rt::Class& descriptor = rt::define_class<AppleEventDescriptor>("NSAppleEventDescriptor");
  descriptor.def("paramDescriptorForKeyword:", &AppleEventDescriptor::param);
  descriptor.def("stringValue", &AppleEventDescriptor::string_value);
  descriptor.def("descriptorType", &AppleEventDescriptor::descriptor_type);
  descriptor.def("eventClass", &AppleEventDescriptor::event_class);
  descriptor.def("eventID", &AppleEventDescriptor::event_id);

  rt::Class& manager = rt::define_class<AppleEventManager>("NSAppleEventManager");
  // The receiver is ignored; every call returns the one shared manager.
  manager.def_class("sharedAppleEventManager", [](rt::Object&) { return AppleEventManager::shared(); });
  manager.def("setEventHandler:andSelector:forEventClass:andEventID:",
              [](AppleEventManager& self, rt::ObjectRef handler, const rt::Value& selector, FourCharCode event_class,
                 FourCharCode event_id) {
                // The selector arrives as a runtime value and is turned into a symbol before being
                // stored.
                self.set_event_handler(std::move(handler), rt::to_selector(selector), event_class, event_id);
              });
  manager.def("removeEventHandlerForEventClass:andEventID:", &AppleEventManager::remove_event_handler);
}

}  // namespace platform
