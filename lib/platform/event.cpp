/*
 * Creates mouse, key and scroll events and routes them to receivers. send_event passes each event
 * through the local monitors installed at that moment, records it as the current event, and hands
 * it to its window. The window picks a receiver in one of three ways: the hit-test view, the view
 * that took the mouse-down, or the first responder. It also refreshes tracking areas whenever the
 * pointer moves. Responders pass unhandled messages up the chain of superviews and then the
 * window, and key-down turns arrow keys into move commands. init_event registers all of this,
 * looking up NSObject, NSApplication, NSResponder and NSWindow by name rather than defining them.
 */
#include "platform/event.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/application.hpp"
#include "platform/geometry.hpp"
#include "platform/tracking_area.hpp"
#include "platform/view.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

// The held modifier keys answered by the class-level modifierFlags, separate from any one event's
// own flags; HeldKeys swaps values in and out of it.
std::atomic<std::uint64_t> held_modifiers{0};

// Main thread only, as events are.
std::vector<std::shared_ptr<EventMonitor>> monitors;
// The last event send_event handed on after the monitors, set even when the event has no window;
// it stays alive until the next one replaces it.
EventRef current;

// Selectors built once and reused by pass_on, AppWindow::send_event and update_tracking.
const rt::Symbol mouse_down_message("mouseDown:");
const rt::Symbol mouse_up_message("mouseUp:");
const rt::Symbol mouse_dragged_message("mouseDragged:");
const rt::Symbol mouse_moved_message("mouseMoved:");
const rt::Symbol right_mouse_down_message("rightMouseDown:");
const rt::Symbol right_mouse_up_message("rightMouseUp:");
const rt::Symbol scroll_wheel_message("scrollWheel:");
const rt::Symbol key_down_message("keyDown:");
const rt::Symbol key_up_message("keyUp:");
const rt::Symbol mouse_entered_message("mouseEntered:");
const rt::Symbol mouse_exited_message("mouseExited:");

// Names used only by description(); any other value, such as an unlisted integer given to
// mouseEventWithType, reads Unknown.
std::string_view type_name(EventType type) {
  switch (type) {
    case NSLeftMouseDown: return "LMouseDown";
    case NSLeftMouseUp: return "LMouseUp";
    case NSRightMouseDown: return "RMouseDown";
    case NSRightMouseUp: return "RMouseUp";
    case NSMouseMoved: return "MouseMoved";
    case NSLeftMouseDragged: return "LMouseDragged";
    case NSRightMouseDragged: return "RMouseDragged";
    case NSMouseEntered: return "MouseEntered";
    case NSMouseExited: return "MouseExited";
    case NSKeyDown: return "KeyDown";
    case NSKeyUp: return "KeyUp";
    case NSScrollWheel: return "ScrollWheel";
  }
  return "Unknown";
}

// The command an arrow key stands for, by its characters.
std::optional<rt::Symbol> arrow_command(const std::string& characters) {
  // Built on the first call; the match is on the exact string, so characters with anything more
  // than the single arrow key match no command.
  static const std::pair<const char*, rt::Symbol> commands[] = {
      {up_arrow_characters, rt::Symbol("moveUp:")},
      {down_arrow_characters, rt::Symbol("moveDown:")},
      {left_arrow_characters, rt::Symbol("moveLeft:")},
      {right_arrow_characters, rt::Symbol("moveRight:")},
  };
  for (const auto& [keys, command] : commands)
    if (characters == keys) return command;
  return std::nullopt;
}

// A null responder drops the message silently, as when a click hits no view or the chain runs out.
void send_to(const std::shared_ptr<Responder>& responder, rt::Symbol message, const EventRef& event) {
  if (responder) responder->send(message, rt::Value(event));
}

}  // namespace

// --- events ---------------------------------------------------------------------------------------

Event::Event(Fields fields)
    : type_(fields.type),
      location_(fields.location),
      window_(fields.window),
      click_count_(fields.click_count),
      flags_(fields.modifier_flags),
      characters_(std::move(fields.characters)),
      key_code_(fields.key_code),
      delta_x_(fields.delta_x),
      delta_y_(fields.delta_y) {}

// Mouse events leave characters, key code and deltas at the Fields defaults; the event keeps only
// a weak hold on the window, as description's lock shows.
EventRef Event::mouse(EventType type, rt::Point location, const std::shared_ptr<AppWindow>& window,
                      std::int64_t click_count, std::uint64_t modifier_flags) {
  return rt::make<Event>(Fields{.type = type,
                                .location = location,
                                .window = window,
                                .click_count = click_count,
                                .modifier_flags = modifier_flags});
}

EventRef Event::key(const std::shared_ptr<AppWindow>& window, std::string characters, std::uint16_t key_code,
                    std::uint64_t modifier_flags, EventType type) {
  return rt::make<Event>(Fields{.type = type,
                                .window = window,
                                .modifier_flags = modifier_flags,
                                .characters = std::move(characters),
                                .key_code = key_code});
}

EventRef Event::scroll(rt::Point location, const std::shared_ptr<AppWindow>& window, double delta_x, double delta_y) {
  return rt::make<Event>(
      Fields{.type = NSScrollWheel, .location = location, .window = window, .delta_x = delta_x, .delta_y = delta_y});
}

// Everything but key down and key up counts as mouse, including scroll and entered/exited, so
// those also move the window's stored pointer location and omit chars in description.
bool Event::is_mouse_event() const { return type_ != NSKeyDown && type_ != NSKeyUp; }

std::string Event::description() const {
  // Output past 160 characters is cut off by snprintf; win is 0 when the window is absent or
  // already released.
  char text[160];
  const auto window = window_.lock();
  std::snprintf(text, sizeof text, "NSEvent: type=%s loc=(%g,%g) win=%d clickCount=%lld flags=0x%llx",
                std::string(type_name(type_)).c_str(), location_.x, location_.y, window ? window->number() : 0,
                static_cast<long long>(click_count_), static_cast<unsigned long long>(flags_));
  std::string out = text;
  if (!is_mouse_event()) out += " chars=\"" + characters_ + "\" keyCode=" + std::to_string(key_code_);
  return out;
}

// Process-wide held flags, not the flags of one event (those are flags()).
std::uint64_t Event::modifier_flags() { return held_modifiers.load(); }
void Event::set_modifier_flags(std::uint64_t flags) { held_modifiers.store(flags); }

// Saves the flags in force and installs new ones for this object's lifetime; the destructor puts
// the saved value back, so nested holders unwind to the outermost value.
HeldKeys::HeldKeys(std::uint64_t flags) : before_(Event::modifier_flags()) { Event::set_modifier_flags(flags); }
HeldKeys::~HeldKeys() { Event::set_modifier_flags(before_); }

// --- monitors and delivery ------------------------------------------------------------------------

std::shared_ptr<EventMonitor> add_local_monitor(std::uint64_t mask, EventMonitor::Handler handler) {
  // Monitors are asked in installation order; the returned object is the token removeMonitor
  // expects.
  auto monitor = rt::make<EventMonitor>(mask, std::move(handler));
  monitors.push_back(monitor);
  return monitor;
}

void remove_monitor(const rt::ObjectRef& monitor) {
  // Matches by pointer identity; an unknown or already removed monitor changes nothing.
  std::erase_if(monitors, [&](const auto& m) { return m == monitor; });
}

void send_event(EventRef event) {
  // Monitors see mouse-moved events only of windows that accept them; the window still follows
  // the pointer for its tracking areas.
  const auto source = event->window();
  const bool monitored = event->type() != NSMouseMoved || !source || source->accepts_mouse_moved_events();
  // A monitor may add or remove monitors; those installed when the event came are asked.
  const auto asked = monitored ? monitors : decltype(monitors){};
  // Each matching monitor receives what the previous one returned, so a monitor can substitute the
  // event; a null answer swallows it before it becomes current or reaches a window.
  for (const auto& monitor : asked) {
    // A monitor whose mask lacks this event type's bit is skipped without seeing the event.
    if (!(monitor->mask() & event_mask_from_type(event->type()))) continue;
    event = monitor->handle(event);
    if (!event) return;
  }
  current = event;
  if (const auto window = event->window()) window->send_event(event);
}

EventRef current_event() { return current; }

// --- responders -----------------------------------------------------------------------------------

void Responder::pass_on(rt::Symbol selector, const EventRef& event) const {
  // Ends silently when there is no next responder.
  send_to(next_responder(), selector, event);
}

void Responder::mouse_down(const EventRef& event) { pass_on(mouse_down_message, event); }
void Responder::mouse_up(const EventRef& event) { pass_on(mouse_up_message, event); }
void Responder::mouse_dragged(const EventRef& event) { pass_on(mouse_dragged_message, event); }
void Responder::mouse_moved(const EventRef& event) { pass_on(mouse_moved_message, event); }
void Responder::right_mouse_down(const EventRef& event) { pass_on(right_mouse_down_message, event); }
void Responder::right_mouse_up(const EventRef& event) { pass_on(right_mouse_up_message, event); }
void Responder::scroll_wheel(const EventRef& event) { pass_on(scroll_wheel_message, event); }
// Key-down is not passed on: arrow keys become commands, and any other key stops here.
void Responder::key_down(const EventRef& event) { interpret_key_events({event}); }
void Responder::key_up(const EventRef& event) { pass_on(key_up_message, event); }

void Responder::interpret_key_events(const std::vector<EventRef>& events) {
  for (const EventRef& event : events)
    if (const auto command = arrow_command(event->characters())) do_command_by_selector(*command);
}

// Walks from this responder up the chain and sends the selector, with this responder as sender, to
// the first one that responds; e.g. moveLeft: from a view that lacks it reaches its superview,
// then the window. Answers false when none responds.
bool Responder::do_command_by_selector(rt::Symbol selector) {
  const rt::Value sender = self_value();
  for (std::shared_ptr<Responder> r = std::static_pointer_cast<Responder>(self()); r; r = r->next_responder()) {
    if (r->responds_to(selector)) {
      r->send(selector, sender);
      return true;
    }
  }
  return false;
}

std::shared_ptr<Responder> View::next_responder() const {
  // A view with neither superview nor window answers null, ending the chain.
  if (const auto view = superview()) return view;
  return window();
}

// --- windows --------------------------------------------------------------------------------------

std::shared_ptr<Responder> AppWindow::first_responder() {
  // The stored responder is weak; a view that now belongs to another window or none is ignored,
  // while non-view responders are kept. Otherwise the window itself answers.
  if (auto responder = first_responder_.lock()) {
    const auto* view = dynamic_cast<const View*>(responder.get());
    if (!view || view->window().get() == this) return responder;
  }
  return std::static_pointer_cast<Responder>(self());
}

bool AppWindow::make_first_responder(const std::shared_ptr<Responder>& responder) {
  // Always accepted; a nil responder clears the slot, so the window becomes first responder
  // through the fallback.
  first_responder_ = responder;
  return true;
}

void AppWindow::send_event(const EventRef& event) {
  const rt::Point location = event->location_in_window();
  // Hit testing runs only for the event types that need it, in window coordinates through the
  // frame view.
  const auto hit_view = [&]() -> std::shared_ptr<View> {
    View* hit = frame_view()->hit_test_as_sent(location);
    return hit ? hit->self_view() : nullptr;
  };
  if (event->is_mouse_event()) {
    // Tracking is refreshed when the pointer moved, and on every mouse-moved event even at the
    // same spot.
    const bool moved = location != mouse_location_;
    mouse_location_ = location;
    if (moved || event->type() == NSMouseMoved) update_tracking(event);
  }
  switch (event->type()) {
    // The pressed view is remembered so that drags and the release go to it even after the pointer
    // leaves it; it becomes first responder only if it accepts.
    case NSLeftMouseDown: {
      const auto view = hit_view();
      mouse_down_view_ = view;
      if (view && view->accepts_first_responder()) make_first_responder(view);
      send_to(view, mouse_down_message, event);
      break;
    }
    case NSLeftMouseUp:
    case NSLeftMouseDragged: {
      // Falls back to the hit-test view when the pressed view is gone or no press was seen; the
      // release ends the pairing.
      auto view = mouse_down_view_.lock();
      if (!view) view = hit_view();
      send_to(view, event->type() == NSLeftMouseUp ? mouse_up_message : mouse_dragged_message, event);
      if (event->type() == NSLeftMouseUp) mouse_down_view_.reset();
      break;
    }
    case NSRightMouseDown: send_to(hit_view(), right_mouse_down_message, event); break;
    case NSRightMouseUp: send_to(hit_view(), right_mouse_up_message, event); break;
    case NSScrollWheel: send_to(hit_view(), scroll_wheel_message, event); break;
    case NSMouseMoved:
      // Moves go to the first responder, not the view under the pointer, and only while the window
      // accepts them.
      if (accepts_mouse_moved_) send_to(first_responder(), mouse_moved_message, event);
      break;
    case NSKeyDown:
      // Key equivalents are tried through the frame view's tree first; keyDown: goes out only when
      // none claims the key.
      if (!frame_view()->perform_key_equivalent(*event)) send_to(first_responder(), key_down_message, event);
      break;
    case NSKeyUp: send_to(first_responder(), key_up_message, event); break;
    default: break;
  }
}

// Gathers every tracking area of visible views (a hidden view hides its whole subtree) and tests
// the pointer against each area's rect in its own view's coordinates. It then compares the results
// with areas_inside_ from the previous call to decide entering and exiting.
void AppWindow::update_tracking(const EventRef& event) {
  struct Found {
    std::shared_ptr<TrackingArea> area;
    bool inside;
  };
  std::vector<Found> areas;
  const rt::Point location = event->location_in_window();
  const auto visit = [&](const auto& self, View& view) -> void {
    if (view.is_hidden()) return;
    // A null view means the location is in window coordinates.
    const rt::Point local = view.convert_point_from_view(location, nullptr);
    for (const auto& area : view.tracking_areas()) areas.push_back({area, mouse_in_rect(local, area->rect(), false)});
    for (const auto& subview : view.subviews()) self(self, *subview);
  };
  visit(visit, *frame_view());

  // Compared by object identity through the weak pointers; an area released since the last call
  // never matches.
  const auto was_inside = [&](const TrackingArea& area) {
    return std::any_of(areas_inside_.begin(), areas_inside_.end(),
                       [&](const auto& weak) { return weak.lock().get() == &area; });
  };
  // Only the area's owner is told, and only if it responds; nothing is passed up a responder
  // chain.
  const auto tell = [](const TrackingArea& area, rt::Symbol message, const EventRef& told) {
    if (area.owner() && area.owner()->responds_to(message)) area.owner()->send(message, rt::Value(told));
  };
  std::vector<std::weak_ptr<TrackingArea>> inside;
  for (const auto& [area, now_inside] : areas) {
    const bool before = was_inside(*area);
    if (now_inside) inside.push_back(area);
    // Entered or exited is sent only on a change and only for areas with that option; the new
    // event carries location and window but no clicks, flags or characters.
    if ((area->options() & NSTrackingMouseEnteredAndExited) && now_inside != before)
      tell(*area, now_inside ? mouse_entered_message : mouse_exited_message,
           rt::make<Event>(Event::Fields{
               .type = now_inside ? NSMouseEntered : NSMouseExited, .location = location, .window = event->window()}));
    // Drags do not count here; only mouse-moved events reach NSTrackingMouseMoved areas.
    if ((area->options() & NSTrackingMouseMoved) && now_inside && event->type() == NSMouseMoved)
      tell(*area, mouse_moved_message, event);
  }
  // Replaced wholesale, so an area that no longer appears in the tree drops out without an exited
  // message.
  areas_inside_ = std::move(inside);
}

// --- registration ---------------------------------------------------------------------------------

void init_event() {
  rt::Class& event = rt::define_class<Event>("NSEvent");
  // Class-level: the held modifiers, unlike the instance modifierFlags of one event.
  event.def_class("modifierFlags", [](rt::Object&) { return Event::modifier_flags(); });
  event.def("type", [](Event& self) { return static_cast<std::int64_t>(self.type()); });
  event.def("locationInWindow", &Event::location_in_window);
  event.def("window", &Event::window);
  event.def("clickCount", &Event::click_count);
  event.def("modifierFlags", &Event::flags);
  event.def("characters", &Event::characters);
  // Answers the same string as characters.
  event.def("charactersIgnoringModifiers", &Event::characters);
  event.def("keyCode", [](Event& self) { return static_cast<std::int64_t>(self.key_code()); });
  event.def("deltaX", &Event::delta_x);
  event.def("deltaY", &Event::delta_y);
  // A nil window becomes null; the integer type is cast without a check, and modifier flags take
  // the default.
  event.def_class(
      "mouseEventWithType:location:window:clickCount:",
      [](rt::Object&, std::int64_t type, rt::Point location, const std::optional<std::shared_ptr<AppWindow>>& window,
         std::int64_t clicks) { return Event::mouse(EventType(type), location, window.value_or(nullptr), clicks); });
  event.def_class(
      "keyEventWithCharacters:keyCode:window:", [](rt::Object&, std::string characters, std::int64_t code,
                                                   const std::optional<std::shared_ptr<AppWindow>>& window) {
        // The key code keeps only its low 16 bits, so 65537 becomes 1.
        return Event::key(window.value_or(nullptr), std::move(characters), static_cast<std::uint16_t>(code));
      });
  event.def_class(
      "addLocalMonitorForEventsMatchingMask:handler:", [](rt::Object&, std::int64_t mask, rt::CallableRef handler) {
        // A nil answer from the handler swallows the event; any other answer is taken as an Event.
        return add_local_monitor(static_cast<std::uint64_t>(mask), [handler](const EventRef& e) -> EventRef {
          const rt::Value answer = (*handler)(rt::Value(e));
          return answer.is_nil() ? nullptr : answer.as<Event>();
        });
      });
  event.def_class("removeMonitor:", [](rt::Object&, const rt::ObjectRef& monitor) { remove_monitor(monitor); });
  rt::define_class<EventMonitor>("_NSLocalEventObserver", &rt::class_named("NSObject"));

  rt::Class& application = rt::class_named("NSApplication");
  application.def("sendEvent:", [](App&, const EventRef& e) { send_event(e); });
  application.def("currentEvent", [](App&) { return current_event(); });

  rt::Class& responder = rt::class_named("NSResponder");
  responder.def("nextResponder", &Responder::next_responder);
  responder.def("acceptsFirstResponder", &Responder::accepts_first_responder);
  responder.def("mouseDown:", &Responder::mouse_down);
  responder.def("mouseUp:", &Responder::mouse_up);
  responder.def("mouseDragged:", &Responder::mouse_dragged);
  responder.def("mouseMoved:", &Responder::mouse_moved);
  responder.def("rightMouseDown:", &Responder::right_mouse_down);
  responder.def("rightMouseUp:", &Responder::right_mouse_up);
  responder.def("scrollWheel:", &Responder::scroll_wheel);
  responder.def("keyDown:", &Responder::key_down);
  responder.def("keyUp:", &Responder::key_up);
  responder.def("mouseEntered:", &Responder::mouse_entered);
  responder.def("mouseExited:", &Responder::mouse_exited);
  responder.def("interpretKeyEvents:", [](Responder& self, const rt::ListRef& events) {
    std::vector<EventRef> list;
    // Every item must convert to an Event.
    for (const rt::Value& e : events->items) list.push_back(e.as<Event>());
    self.interpret_key_events(list);
  });
  responder.def("doCommandBySelector:", [](Responder& self, const rt::Value& selector) {
    // The selector arrives as a value and is turned into a symbol through its text.
    self.do_command_by_selector(rt::Symbol(selector.to_text()));
  });

  rt::Class& window = rt::class_named("NSWindow");
  window.def("sendEvent:", &AppWindow::send_event);
  window.def("acceptsMouseMovedEvents", &AppWindow::accepts_mouse_moved_events);
  window.def("setAcceptsMouseMovedEvents:", &AppWindow::set_accepts_mouse_moved_events);
  window.def("firstResponder", &AppWindow::first_responder);
  // Lets nil through to clear the first responder.
  window.def("makeFirstResponder:", rt::nil_allowed(&AppWindow::make_first_responder));
  window.def("mouseLocationOutsideOfEventStream", &AppWindow::mouse_location_outside_of_event_stream);

  // Tracking areas register after the window messages they are used with.
  init_tracking_area();
}

}  // namespace platform
