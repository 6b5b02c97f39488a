// `VellumAppDelegate`, the kit's base class for application delegates: it answers the platform's
// application callbacks by sending plainly named hooks to itself, which subclasses override.
//
// Contract:
// - Each callback sends its hook at once, by name, without checking that the delegate handles it,
//   and passes only the hook's own arguments on:
//     applicationDidFinishLaunching:        → setup
//     applicationWillTerminate:             → on_terminate
//     applicationWillBecomeActive:          → on_will_become_active
//     applicationDidBecomeActive:           → on_active
//     applicationWillResignActive:          → on_will_resign
//     applicationDidChangeScreenParameters: → on_screen_change: (the notification), after the info
//                                             line "screen params change: <notification>"
//     application:openFile:                 → application:openFiles: with a one-element list;
//                                             answers whether that answered neither nil nor false
//     application:openFiles:                → load_url: (the last file name)
//   Sent as messages they answer the hook's value (application:openFile: its boolean). Nothing is
//   caught: a hook's error leaves the callback, and the platform hands it to its exception handler.
// - The base class defines on_terminate, on_screen_change: and load_url: as hooks that do nothing
//   and answer nil, so that quitting, a change of screen parameters and opening files complete in a
//   delegate that does not override them (application:openFile: then answers false). setup and the
//   three activation hooks are the subclass's to define.
// - Includes the mix-ins DefaultsAccess and ExceptionHandling; `factory_defaults` and
//   `status_bar_menu` are attributes (observers are told of changes through their setters).
//
// The kit's own start-up, in `setup` (a subclass that replaces `setup` runs none of it):
// - First stage, at once: handle_exceptions; then, under trace_time "setup" and a guard that
//   catches every error: setup_defaults, and spaces_manager and screens_manager unless already
//   set. A caught error goes to on_critical_error:, which warns "Sorry, startup failed due to
//   critical exception. Please visit <support_page> for more information." and raises it again,
//   out of applicationDidFinishLaunching: to the platform's exception handler; the second stage
//   is then never scheduled.
// - Second stage, one main-queue job later, run by `try` (one attempt): under trace_time
//   "setup_part2" and a guard: setup_services, setup_status_menu, then watch on the default centre
//   "Preference_updated_notification", NSWindowWillExitFullScreenNotification,
//   NSWindowWillEnterFullScreenNotification, and on the workspace's centre
//   NSWorkspaceActiveSpaceDidChangeNotification, NSWorkspaceDidActivateApplicationNotification,
//   NSWorkspaceDidDeactivateApplicationNotification. A caught error is reported (pe_report), raised
//   again and reported once more by try; what was registered before it stays.
// - The status menu ("StatusBarMenu", connected to status_bar_menu) shows its developer items
//   (tags whose description, by the setting "tags_by_description", contains "DEV") only while
//   the Option key is held at the click.
// - The operations the sequence expects of an application have defaults here: status_item_image
//   (the application's icon), on_space_change: (nothing), execute_policy: (the policy
//   process_selection is process_selection_grab:) and newTopLevelObjectSession: (a new debug
//   console window).
// - Main thread, where the platform sends the callbacks.
#pragma once

#include <memory>
#include <optional>

#include "platform/menu.hpp"
#include "platform/status_bar.hpp"
#include "platform/window.hpp"
#include "runtime/object.hpp"

namespace tessarine {

// The maker's support page, named in the start-up failure warning.
inline constexpr const char* support_page = "https://quillfen.com/support";
inline constexpr const char* startup_failed_before = "Sorry, startup failed due to critical exception. Please visit ";
inline constexpr const char* startup_failed_after = " for more information.";
// The class of the debug console's window controllers, which visible_windows leaves out.
inline constexpr const char* debug_console_controller_class = "DebugConsoleWindowController";

class VellumAppDelegate : public rt::Object {
 public:
  rt::Value factory_defaults() const;
  void set_factory_defaults(const rt::Value& defaults);
  rt::Value status_bar_menu() const;
  void set_status_bar_menu(const rt::Value& menu);
  std::shared_ptr<platform::StatusItem> status_item() const;

  // The start-up sequence.
  rt::Value setup();
  rt::Value setup_part2();
  [[noreturn]] void on_critical_error(rt::Args args);
  rt::Value setup_defaults();
  rt::Value setup_services();
  rt::Symbol to_sym(const rt::Value& tag);
  rt::Value setup_status_menu();
  rt::Value did_activate_application(const rt::Value& notification);
  rt::Value did_deactivate_application(const rt::Value& notification);
  rt::Value active_space_did_change(const rt::Value& notification);

  // The status menu and the developer tools.
  rt::Value handle_status_menu_click(const rt::Value& sender);
  std::vector<std::shared_ptr<platform::MenuItem>> dev_menu_items();
  rt::Value handle_activate(const rt::Value& sender);
  rt::Value handle_new_debug_window(const rt::Value& sender);
  rt::Value new_debug_window(const std::optional<rt::Value>& sender);
  rt::DictRef parse_activation_parameters_enabled();
  rt::Value process_selection_grab(const rt::Value& parameters);
  rt::Value handle_show_app_actions(const rt::Value& sender);
  std::vector<std::shared_ptr<platform::AppWindow>> visible_windows();
};

// Registers VellumAppDelegate.
void init_app();

}  // namespace tessarine
