// The preferences window: the mix-in `Preferences` gives its host (the application delegate) a
// toolbar-style window whose panes are built from the components' settings descriptions, a section
// per component with a checkbox per boolean setting and a labelled pop-up button per list setting.
// Also views loaded from interface files with symbolic tags (NSBundle `load_nib:`, NSView
// `tag_defs` and `subview:`) and NSBox `size_to_fit`.
//
// Contract:
// - The host answers `to_sym:`, `default`, `component:` and `update_toggle_menu_item`; a component
//   answers `defaults_spec`, `default:`, `update_default:`, `client` for a setting with
//   `depends_on`, and the operation named by a list setting's `list_items_accessor` (a menu whose
//   items carry their values).
// - `new_pref_section:` of a component class the host has not registered answers nil: no section.
// - A setting view's controls follow their `depends_on` setting while the window they were built
//   for is open. The host asks a client to watch a key once (`watch_default:`), whatever the number
//   of windows opened; closing a preferences window controller (also when the next
//   `new_pref_window:` replaces it) lets its views go from that watch.
// - Setting views go into a box's content area, where the platform's box puts its subviews; the
//   box is titled with the component's class name. A list setting's label ends with a colon, as
//   the platform shows labels; an empty place's placeholder starts where the controls do.
// - The pop-up button operations (`on_select`, `handle_popup_select:`, `items`, `items=`,
//   `select_value:`) are the controls module's (ui/osx/controls): one implementation serves.
// - `subview:` raises "no tag defined for <name>" for a name without a tag, and "no subview tagged
//   <name>" when no subview carries the tag.
// - Main thread only, like every view and window.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/preferences_window.hpp"
#include "platform/view.hpp"
#include "runtime/value.hpp"

namespace tessarine {

// Texts of the system.
inline constexpr const char* pref_window_activated_text = "pref window activated. frame: ";
inline constexpr const char* no_tag_defined_text = "no tag defined for ";
inline constexpr const char* no_subview_tagged_text = "no subview tagged ";
inline constexpr const char* show_preview_prefs_key = "show_preview_prefs";
inline constexpr const char* developer_prefs_tag_symbol = "menu_item_prefs_DEV";
// Where the setting views' controls start, as their interface files place them.
inline constexpr double setting_control_inset = 18;

// `load_nib:`: the top-level view of the interface file, given the tag definitions when there are.
std::shared_ptr<platform::View> load_nib(const std::string& name, const rt::Value& tag_defs = {});
// `subview:`: the subview with the tag, or with the tag that `tag_defs` gives the name.
std::shared_ptr<platform::View> subview(platform::View& view, const rt::Value& tag_or_name);

class SettingWatchers;

// The window controller of the preferences window, made with its panes. Closing it lets the
// setting views built for it go from their watches.
class PreferencesWindowController : public platform::PreferencesWindowControllerBase {
 public:
  void watch_for(const std::shared_ptr<SettingWatchers>& watchers, std::uint64_t group);
  void close() override;

 private:
  std::weak_ptr<SettingWatchers> watchers_;
  std::uint64_t group_ = 0;
};

// Defines the mix-in Preferences and PreferencesWindowController, adds the view operations, then
// defines the panes and setting exposers (preference_panes.hpp).
void init_preferences();

}  // namespace tessarine
