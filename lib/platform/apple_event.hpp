// Apple Events: descriptors (NSAppleEventDescriptor) and the event manager
// (NSAppleEventManager) that hands events to their installed handlers.
//
// Contract:
// - A descriptor is text ('utf8'), a 32-bit integer ('long'), a list ('list'), null ('null') or
//   an Apple Event ('aevt': an event class, an event id and keyword parameters in the order they
//   were set). Only an event's parameters change after it is made; the manager changes them on
//   the main thread only, so hand an event over (post it) before the main thread may touch it.
// - stringValue is the text of a text descriptor and the decimal form of an integer (the
//   platform's coercion); other descriptors have none (nil).
// - Description: "<NSAppleEventDescriptor: " + the printed form + ">", printed as
//   'GURL'\'GURL'{ '----':'utf8'("http://x") } for an event, 'utf8'("x") for text, 42 for an
//   integer, [ 1, 2 ] for a list, null() for null.
// - Delivery: post_event() may be called from any thread and never delivers at once: the event
//   goes to the main queue and, on its turn, to the handler installed at that moment for its event
//   class and id, as send(selector, event, reply) inside run_platform_callback (an exception
//   escaping the handler is reported and the next event is still delivered). The handler's answer
//   is ignored. An event without a handler is dropped: nothing is called, and its reply gets the
//   error errAEEventNotHandled under keyErrorNumber, as the platform answers its sender.
// - The manager holds its handlers strongly; any thread may install or remove them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/object.hpp"

namespace platform {

using FourCharCode = std::uint32_t;

// The code of four characters, the first in the highest byte ('GURL' is 0x4755524C).
constexpr FourCharCode four_char_code(std::string_view code) {
  FourCharCode value = 0;
  for (char c : code) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

inline constexpr FourCharCode kInternetEventClass = four_char_code("GURL");
inline constexpr FourCharCode kAEGetURL = four_char_code("GURL");
inline constexpr FourCharCode keyDirectObject = four_char_code("----");
inline constexpr FourCharCode keyErrorNumber = four_char_code("errn");
inline constexpr FourCharCode kCoreEventClass = four_char_code("aevt");
inline constexpr FourCharCode kAEAnswer = four_char_code("ansr");
inline constexpr FourCharCode typeUTF8Text = four_char_code("utf8");
inline constexpr FourCharCode typeSInt32 = four_char_code("long");
inline constexpr FourCharCode typeAEList = four_char_code("list");
inline constexpr FourCharCode typeNull = four_char_code("null");
inline constexpr FourCharCode typeAppleEvent = four_char_code("aevt");
inline constexpr std::int32_t errAEEventNotHandled = -1708;

class AppleEventDescriptor : public rt::Object {
 public:
  using Ref = std::shared_ptr<AppleEventDescriptor>;

  static Ref text(std::string text);                                  // descriptorWithString:
  static Ref integer(std::int32_t value);                             // descriptorWithInt32:
  static Ref list(std::vector<Ref> items);                            // listDescriptor with the items
  static Ref null();                                                  // nullDescriptor
  static Ref event(FourCharCode event_class, FourCharCode event_id);  // appleEventWithEventClass:eventID:…

  explicit AppleEventDescriptor(FourCharCode type);  // use the makers above

  FourCharCode descriptor_type() const { return type_; }     // descriptorType
  FourCharCode event_class() const { return event_class_; }  // eventClass; 0 unless an event
  FourCharCode event_id() const { return event_id_; }        // eventID; 0 unless an event
  Ref param(FourCharCode keyword) const;                     // paramDescriptorForKeyword:; nullptr if none
  void set_param(FourCharCode keyword, Ref value);           // setParamDescriptor:forKeyword: (events only)
  std::optional<std::string> string_value() const;           // stringValue

  std::string description() const override;

 private:
  // Appends the printed form (see Description) to `out`.
  void print(std::string& out) const;

  FourCharCode type_;
  std::string text_;
  std::int32_t integer_ = 0;
  std::vector<Ref> items_;
  FourCharCode event_class_ = 0;
  FourCharCode event_id_ = 0;
  std::vector<std::pair<FourCharCode, Ref>> params_;
};

struct AppleEventDelivery {
  AppleEventDescriptor::Ref event;
  AppleEventDescriptor::Ref reply;
};

class AppleEventManager : public rt::Object {
 public:
  static std::shared_ptr<AppleEventManager> shared();  // sharedAppleEventManager
  // Drops the shared manager with its handlers, so that the next shared() makes a fresh one.
  static void reset_shared();

  // setEventHandler:andSelector:forEventClass:andEventID:; replaces an installed handler.
  void set_event_handler(rt::ObjectRef handler, rt::Symbol selector, FourCharCode event_class, FourCharCode event_id);
  // removeEventHandlerForEventClass:andEventID:
  void remove_event_handler(FourCharCode event_class, FourCharCode event_id);

  // Delivers an event with its reply (which may be nullptr) as described in the contract.
  void post_event(AppleEventDescriptor::Ref event, AppleEventDescriptor::Ref reply);
  // Delivers a Get-URL event, as Launch Services does for a URL opened with this application:
  // the direct object is the URL's text, the given descriptor, or left out (nullptr).
  AppleEventDelivery post_get_url(std::string url);
  AppleEventDelivery post_get_url(AppleEventDescriptor::Ref direct_object);

 private:
  struct Handler {
    rt::ObjectRef target;
    rt::Symbol selector;
  };

  void deliver(const AppleEventDescriptor::Ref& event, const AppleEventDescriptor::Ref& reply);

  mutable std::mutex mutex_;
  std::map<std::pair<FourCharCode, FourCharCode>, Handler> handlers_;
};

// Registers NSAppleEventDescriptor and NSAppleEventManager.
void init_apple_event();

}  // namespace platform
