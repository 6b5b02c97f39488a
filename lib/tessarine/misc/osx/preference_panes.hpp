// The panes of the preferences window (preferences.hpp) and the objects that describe settings for
// them: GenericViewController (a view controller around an existing view), PreferencePaneViewController
// (a pane made of the settings sections its view factory builds), the General, Prerelease and
// Developer panes, and the setting exposers WindowPreferenceExposer (a component) and
// WebViewPreferenceExposer (a plain object).
//
// Contract:
// - A pane names the component classes of its sections; a class that is not defined, or for which
//   the factory builds no section (a component the host has not registered), is left out, and the
//   sections that are built keep their order (the General pane puts section i into place i, each
//   place as high as its section, the places stacked with even space above, between and below
//   them, and the pane's view as high as that stack).
// - A pane without sections has an empty view.
// - A pane holds its view factory weakly (the factory, the host, holds the window controller that
//   holds the panes); `factory` answers nil once the factory is gone.
// - WebViewPreferenceExposer keeps its settings in the standard user defaults under
//   "WebViewPreferenceExposer." and the key; `update_default:` stores, then runs the entry's
//   postflight, as a component's does.
// - WindowPreferenceExposer's settings live under "ViewerWindowController." and the key.
// - Main thread only, like every view controller.
#pragma once

namespace tessarine {

// Texts of the system.
inline constexpr const char* resized_view_text = " resized view: ";
inline constexpr const char* will_return_text = " called, will return ";
inline constexpr const char* viewer_window_settings_name = "ViewerWindowController";
inline constexpr const char* web_view_settings_name = "WebViewPreferenceExposer";
// The key of the web view's "User Agent String" setting.
inline constexpr const char* user_agent_key = "user_agent_string";

// Defines the view controllers and the setting exposers; the preferences module calls it.
void init_preference_panes();

}  // namespace tessarine
