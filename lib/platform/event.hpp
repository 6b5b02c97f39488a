// Events (NSEvent): the modifier keys held now, events as the window server makes them, local
// monitors, and their delivery (NSApp sendEvent:, currentEvent).
//
// Contract:
// - modifierFlags (a class operation) answers the modifier keys held at the moment of the call,
//   as a mask of the platform's values (KeyModifierMask in menu.hpp). Nothing holds keys here but
//   set_modifier_flags(), with which tests hold keys down; none are held at start. Any thread may
//   read and set the flags.
// - An event has a type, a location in its window's coordinates (y up), its window (held weakly,
//   nil for none), a click count, modifier flags, for keys the characters and key code, for the
//   scroll wheel the deltas. Events are immutable once made.
// - Event masks are 1 << type (NSLeftMouseDownMask 1 << 1 …); NSAnyEventMask matches all.
// - Local monitors (addLocalMonitorForEventsMatchingMask:handler:) run in the order they were
//   installed, for events of their mask that reach NSApp sendEvent: (send_event); each answers the
//   event to pass on (the same or another) or nil, which swallows it: later monitors and the
//   window do not see it. A monitor stays until removeMonitor:. Monitors do not see the
//   mouse-moved events of a window that does not accept them (acceptsMouseMovedEvents), as the
//   platform's do not; the window still gets them for its tracking areas.
// - send_event then hands the event to its window's sendEvent: (window.hpp); while it runs,
//   currentEvent answers it.
// - Events, monitors and delivery are main-thread only, as the platform's are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/object.hpp"

namespace platform {

class AppWindow;

// Event types, at the platform's values.
enum EventType : int {
  NSLeftMouseDown = 1,
  NSLeftMouseUp = 2,
  NSRightMouseDown = 3,
  NSRightMouseUp = 4,
  NSMouseMoved = 5,
  NSLeftMouseDragged = 6,
  NSRightMouseDragged = 7,
  NSMouseEntered = 8,
  NSMouseExited = 9,
  NSKeyDown = 10,
  NSKeyUp = 11,
  NSScrollWheel = 22,
};

// Event masks, at the platform's values.
enum EventMask : std::uint64_t {
  NSLeftMouseDownMask = 1ULL << NSLeftMouseDown,
  NSLeftMouseUpMask = 1ULL << NSLeftMouseUp,
  NSRightMouseDownMask = 1ULL << NSRightMouseDown,
  NSRightMouseUpMask = 1ULL << NSRightMouseUp,
  NSMouseMovedMask = 1ULL << NSMouseMoved,
  NSLeftMouseDraggedMask = 1ULL << NSLeftMouseDragged,
  NSRightMouseDraggedMask = 1ULL << NSRightMouseDragged,
  NSMouseEnteredMask = 1ULL << NSMouseEntered,
  NSMouseExitedMask = 1ULL << NSMouseExited,
  NSKeyDownMask = 1ULL << NSKeyDown,
  NSKeyUpMask = 1ULL << NSKeyUp,
  NSScrollWheelMask = 1ULL << NSScrollWheel,
  NSAnyEventMask = ~0ULL,
};

constexpr std::uint64_t event_mask_from_type(EventType type) { return 1ULL << type; }  // NSEventMaskFromType

// The characters of the arrow keys (NSUpArrowFunctionKey …), as UTF-8, and their key codes.
inline constexpr const char* up_arrow_characters = "\xEF\x9C\x80";     // U+F700
inline constexpr const char* down_arrow_characters = "\xEF\x9C\x81";   // U+F701
inline constexpr const char* left_arrow_characters = "\xEF\x9C\x82";   // U+F702
inline constexpr const char* right_arrow_characters = "\xEF\x9C\x83";  // U+F703
enum ArrowKeyCode : std::uint16_t {
  left_arrow_key = 123,
  right_arrow_key = 124,
  down_arrow_key = 125,
  up_arrow_key = 126
};

class Event : public rt::Object {
 public:
  struct Fields {
    EventType type = NSLeftMouseDown;
    rt::Point location{};  // in the window's coordinates
    std::shared_ptr<AppWindow> window{};
    std::int64_t click_count = 0;
    std::uint64_t modifier_flags = 0;
    std::string characters{};  // keys only
    std::uint16_t key_code = 0;
    double delta_x = 0;  // the scroll wheel only
    double delta_y = 0;
  };

  Event() = default;
  explicit Event(Fields fields);

  // mouseEventWithType:location:…clickCount:…: a mouse event (down, up, moved, dragged, right).
  static std::shared_ptr<Event> mouse(EventType type, rt::Point location, const std::shared_ptr<AppWindow>& window,
                                      std::int64_t click_count = 1, std::uint64_t modifier_flags = 0);
  // keyEventWithType:…characters:…keyCode:: a key going down (or up).
  static std::shared_ptr<Event> key(const std::shared_ptr<AppWindow>& window, std::string characters,
                                    std::uint16_t key_code, std::uint64_t modifier_flags = 0,
                                    EventType type = NSKeyDown);
  // A scroll-wheel event at the location, by the deltas.
  static std::shared_ptr<Event> scroll(rt::Point location, const std::shared_ptr<AppWindow>& window, double delta_x,
                                       double delta_y);

  EventType type() const { return type_; }
  rt::Point location_in_window() const { return location_; }  // locationInWindow
  std::shared_ptr<AppWindow> window() const { return window_.lock(); }
  std::int64_t click_count() const { return click_count_; }      // clickCount
  std::uint64_t flags() const { return flags_; }                 // modifierFlags (of the event)
  const std::string& characters() const { return characters_; }  // characters
  std::uint16_t key_code() const { return key_code_; }           // keyCode
  double delta_x() const { return delta_x_; }                    // deltaX
  double delta_y() const { return delta_y_; }                    // deltaY
  bool is_mouse_event() const;                                   // any mouse, scroll or tracking event

  // "NSEvent: type=LMouseDown loc=(10,20) win=100001 clickCount=1 flags=0x0 …"
  std::string description() const override;

  static std::uint64_t modifier_flags();  // modifierFlags: the keys held now
  static void set_modifier_flags(std::uint64_t flags);

 private:
  EventType type_ = NSLeftMouseDown;
  rt::Point location_;
  std::weak_ptr<AppWindow> window_;
  std::int64_t click_count_ = 0;
  std::uint64_t flags_ = 0;
  std::string characters_;
  std::uint16_t key_code_ = 0;
  double delta_x_ = 0;
  double delta_y_ = 0;
};

using EventRef = std::shared_ptr<Event>;

// A local monitor: the object addLocalMonitorForEventsMatchingMask:handler: answers.
class EventMonitor : public rt::Object {
 public:
  using Handler = std::function<EventRef(const EventRef&)>;
  EventMonitor(std::uint64_t mask, Handler handler) : mask_(mask), handler_(std::move(handler)) {}
  std::uint64_t mask() const { return mask_; }
  EventRef handle(const EventRef& event) const { return handler_(event); }

 private:
  std::uint64_t mask_;
  Handler handler_;
};

std::shared_ptr<EventMonitor> add_local_monitor(std::uint64_t mask, EventMonitor::Handler handler);
void remove_monitor(const rt::ObjectRef& monitor);  // removeMonitor:; an unknown monitor is ignored

// NSApp sendEvent: as the window server's events take it: the local monitors, then the window.
void send_event(EventRef event);
// NSApp currentEvent: the event being delivered, else the last one delivered; nullptr before any.
EventRef current_event();

// Holds the given modifier keys down until destroyed, then lets go of them.
class HeldKeys {
 public:
  explicit HeldKeys(std::uint64_t flags);
  ~HeldKeys();
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  std::uint64_t before_;
};

// Registers NSEvent, and sendEvent: and currentEvent on NSApplication (registered before).
void init_event();

}  // namespace platform
