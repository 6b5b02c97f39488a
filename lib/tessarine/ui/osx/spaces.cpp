/*
 * Finds out which space (virtual desktop) is current by keeping one AnchorWindow on each space and
 * using its window id as the space id. current_space_id first asks the on-screen window list
 * whether the dashboard is showing, and if not calls update_current_anchor_window, which looks for
 * anchors among this application's windows on the active space, creates one through a
 * SpaceAnchorWindowController if there are none, and closes any extras. The id it records keys the
 * states_ dictionary, so save_space_state and current_space_state act on the space of the last
 * current_space_id call. anchor_cs_ holds each controller made until it is retired.
 */
#include "tessarine/ui/osx/spaces.hpp"

#include <algorithm>
#include <string_view>

#include "platform/application.hpp"
#include "platform/window_list.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/sysint/osx/ns_application.hpp"

namespace tessarine {
namespace {

using namespace rt::literals;

// Stored in the anchor_delay field at construction; the methods here only read and write it.
constexpr double initial_anchor_delay = 0.5;
constexpr const char* anchor_delay_key = "anchor_delay";
constexpr const char* anchor_window_class = "AnchorWindow";
constexpr const char* anchor_controller_class = "SpaceAnchorWindowController";

// The dashboard counts as showing when an on-screen window owned by "Dock" has a name that
// names_a_widget accepts.
constexpr std::string_view dashboard_owner = "Dock";
constexpr std::string_view widget_suffix = ".wdgt";

constexpr const char* dashboard_detected = "space appears to be dashboard. no anchor operations.";
constexpr const char* drop_new_anchor = "drop new anchor.";
constexpr const char* anchor_unavailable = "anchor window unavailable for space!";
constexpr const char* multiple_anchors = "multiple anchor windows found - ";
constexpr const char* invalid_anchor_count = "anchor window count for space invalid! - ";
constexpr const char* anchor_recorded = "after #update_current_anchor_window, anchor_window: ";
constexpr const char* nil_space_id = "nil space_id, doing nothing.";
constexpr const char* no_window_after_mine = "no window after my first window at ";

// A widget's name: ".wdgt" and at least one "/" at the end of one of the name's lines.
bool names_a_widget(std::string_view name) {
  // Checks each line split at '\n'; `start <= size` still checks an empty last line, and when find
  // gives npos, end is the size, so start passes it and the loop stops.
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('\n', start), name.size());
    std::string_view line = name.substr(start, end - start);
    // Counts trailing slashes: "Clock.wdgt//" gives 2 and leaves "Clock.wdgt", a match; for an
    // all-slash line npos+1 wraps to 0, so "//" counts 2 and leaves "", which fails.
    const std::size_t slashes = line.size() - std::min(line.size(), line.find_last_not_of('/') + 1);
    if (slashes > 0 && line.substr(0, line.size() - slashes).ends_with(widget_suffix)) return true;
    start = end + 1;
  }
  return false;
}

// Equal and of the same kind: a text matches only texts, an integer only integers. A missing entry is nil.
bool same(const rt::Value* a, const rt::Value& b) { return a ? a->kind() == b.kind() && *a == b : b.is_nil(); }

// The entry's owner name, in its text form (a missing one is the empty text), is `wanted`.
bool owner_name_is(const rt::Dict& info, const std::string& wanted) {
  // A missing owner name matches only an empty wanted text; a name that is not text is compared
  // through its text form.
  const rt::Value* name = info.find(platform::kCGWindowOwnerName);
  if (!name) return wanted.empty();
  if (const std::string* text = name->if_text()) return *text == wanted;
  return name->to_text() == wanted;
}

// The caller's call stack, one frame a line. It must stay a frame of its own: inlined, the frame
// it skips would be its caller's.
[[gnu::noinline]] std::string stack_text() {
  std::string text;
  // Frames are joined with line breaks, with none after the last.
  for (const auto& frame : rt::StackTrace::capture(1).frames()) text += (text.empty() ? "" : "\n") + frame;
  return text;
}

}  // namespace

AnchorWindow::AnchorWindow() { set_title(anchor_window_title); }

// The argument is ignored; orderFrontRegardless brings the window forward even while the
// application is not active.
void SpaceAnchorWindowController::show_window(const rt::Value&) {
  if (const auto anchor = window()) anchor->order_front_regardless();
}

// Made through the registered class name, so the window is an instance that find_anchors' is_a
// check accepts.
std::shared_ptr<platform::AppWindow> SpaceAnchorWindowController::load_window() {
  return rt::Value(rt::class_named(anchor_window_class).new_instance()).as<platform::AppWindow>();
}

SpacesManager::SpacesManager() : states_(rt::dict()) { set_field(anchor_delay_key, initial_anchor_delay); }

rt::Value SpacesManager::anchor_delay() const { return field(anchor_delay_key); }

void SpacesManager::set_anchor_delay(const rt::Value& delay) { set_attribute(anchor_delay_key, delay); }

// Without a recorded id (current_space_id never called, or its last call found the dashboard) the
// state is logged away, not stored, and nil is answered.
rt::Value SpacesManager::save_space_state(const rt::Value& state) {
  if (!recorded_space_id_) {
    pe_log(self_value(), nil_space_id);
    return {};
  }
  states_->set(recorded_space_id_, state);
  return state;
}

// Uses the id recorded by the last current_space_id call, which need not be the space showing now.
rt::Value SpacesManager::current_space_state() const { return states_->get(recorded_space_id_); }

// Clearing the id on the dashboard makes later saves refuse; otherwise this may create an anchor
// window and raises RuntimeError when none can be found.
rt::Value SpacesManager::current_space_id() {
  if (on_dashboard()) {
    pe_log(self_value(), dashboard_detected);
    recorded_space_id_ = {};
  } else {
    update_current_anchor_window();
    recorded_space_id_ = rt::send(current_anchor_window_, "window_id");
  }
  return recorded_space_id_;
}

// Every on-screen window of every process except desktop elements, in the platform's front-to-back
// order.
rt::ListRef SpacesManager::space_window_data() const {
  return platform::CGWindowListCopyWindowInfo(
      platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListExcludeDesktopElements,
      platform::kCGNullWindowID);
}

// A text owner is matched against owner names; any owner is also matched against the pid entry
// through same().
rt::ListRef SpacesManager::window_info(const rt::Value& owner) const {
  auto selected = rt::list();
  const auto entries = space_window_data();
  const std::string* owner_name = owner.if_text();
  for (const auto& entry : *entries) {
    const auto& info = *entry.as_dict();
    if ((owner_name && owner_name_is(info, *owner_name)) || same(info.find(platform::kCGWindowOwnerPID), owner))
      selected->push(entry);
  }
  return selected;
}

// Answers the entry just after this application's first entry in the list, nil when it has none on
// screen or that entry is last.
rt::Value SpacesManager::window_before_me() {
  const auto entries = space_window_data();
  const rt::Value my_name = ns_application::name(*platform::App::shared());
  const auto mine = std::find_if(entries->begin(), entries->end(), [&](const rt::Value& entry) {
    return entry.as_dict()->get(platform::kCGWindowOwnerName) == my_name;
  });
  if (mine == entries->end()) return {};
  const auto position = std::size_t(mine - entries->begin());
  if (position + 1 < entries->size()) return (*entries)[position + 1];
  pe_warn(self_value(), no_window_after_mine + std::to_string(position));
  return {};
}

// The argument is ignored; only the application's windows on the active space are kept.
std::vector<std::shared_ptr<platform::AppWindow>> SpacesManager::windows_in_space(
    const std::optional<rt::Value>&) const {
  auto windows = platform::application_windows();
  std::erase_if(windows, [](const auto& window) { return !window->is_on_active_space(); });
  return windows;
}

std::vector<std::shared_ptr<platform::AppWindow>> SpacesManager::find_anchors() const {
  auto windows = windows_in_space();
  std::erase_if(windows, [](const auto& window) { return !window->is_a(anchor_window_class); });
  return windows;
}

bool SpacesManager::on_dashboard() const {
  const auto entries = space_window_data();
  return std::any_of(entries->begin(), entries->end(), [](const rt::Value& entry) {
    const auto& info = *entry.as_dict();
    const rt::Value window_name = info.get(platform::kCGWindowName);
    return info.get(platform::kCGWindowOwnerName) == rt::Value(dashboard_owner) && window_name.if_text() &&
           names_a_widget(*window_name.if_text());
  });
}

// Each find_anchors call reads the window list again, so windows shown or closed in between are
// seen.
void SpacesManager::update_current_anchor_window() {
  const auto first = find_anchors();
  if (first.empty()) {
    // The controller loads its window lazily; showWindow: orders it front on the active space, so
    // the next query finds it. The controller is kept in anchor_cs_ even when the second check
    // finds an anchor.
    const rt::ObjectRef controller = new_anchor_wc();
    if (find_anchors().empty()) {
      pe_log(self_value(), drop_new_anchor);
      pe_log(self_value(), stack_text());
      controller->send("showWindow:", self_value());
    }
  }
  if (find_anchors().empty()) throw rt::RuntimeError(anchor_unavailable);

  // Uses the first query: the first anchor stays, each other one is closed through its controller;
  // when an anchor was just made, first is empty and nothing is retired.
  if (first.size() > 1) {
    pe_warn(self_value(), multiple_anchors + rt::to_value(first).to_text());
    for (auto extra = first.begin() + 1; extra != first.end(); ++extra)
      retire_anchor_wc(rt::send(*extra, "windowController"));
  }

  // Queried again after retiring; any count but one is only warned about, and the first found is
  // recorded.
  const auto last = find_anchors();
  if (last.size() != 1) pe_warn(self_value(), invalid_anchor_count + rt::to_value(last).to_text());
  current_anchor_window_ = last.empty() ? nullptr : last.front();
  pe_log(self_value(), anchor_recorded + rt::send(current_anchor_window_, "window_id").to_text());
}

// The list is made on first use.
rt::ObjectRef SpacesManager::new_anchor_wc() {
  const rt::ObjectRef controller = rt::class_named(anchor_controller_class).new_instance();
  if (!anchor_cs_) anchor_cs_ = rt::list();
  anchor_cs_->push(controller);
  return controller;
}

// Closes the window through its controller and drops that controller from anchor_cs_.
void SpacesManager::retire_anchor_wc(const rt::Value& controller) {
  rt::send(controller, "close");
  if (anchor_cs_) std::erase(anchor_cs_->items, controller);
}

// AnchorWindow only gains window_id; the last three SpacesManager methods are registered private.
void init_spaces() {
  rt::define_class<AnchorWindow>(anchor_window_class, &rt::class_named("NSWindow"))
      .def("window_id", &AnchorWindow::window_id);
  rt::define_class<SpaceAnchorWindowController>(anchor_controller_class, &rt::class_named("NSWindowController"));

  rt::Class& spaces = rt::define_class<SpacesManager>("SpacesManager");
  spaces.def(anchor_delay_key, &SpacesManager::anchor_delay);
  spaces.def("anchor_delay=", &SpacesManager::set_anchor_delay);
  spaces.def("save_space_state:", &SpacesManager::save_space_state);
  spaces.def("current_space_state", &SpacesManager::current_space_state);
  spaces.def("current_space_id", &SpacesManager::current_space_id);
  spaces.def("space_window_data", &SpacesManager::space_window_data);
  spaces.def("window_info:", &SpacesManager::window_info);
  spaces.def("window_before_me", &SpacesManager::window_before_me);
  spaces.def("windows_in_space:", &SpacesManager::windows_in_space);
  spaces.def("space_changed", &SpacesManager::space_changed);
  spaces.def("find_anchors", &SpacesManager::find_anchors);
  spaces.def("update_current_anchor_window", &SpacesManager::update_current_anchor_window, rt::Visibility::private_);
  spaces.def("new_anchor_wc", &SpacesManager::new_anchor_wc, rt::Visibility::private_);
  spaces.def("retire_anchor_wc:", &SpacesManager::retire_anchor_wc, rt::Visibility::private_);
}

}  // namespace tessarine
