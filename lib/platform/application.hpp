// The application object (NSApplication; the kit's NSApp): its delegate, its main menu, the
// main event loop and the lifecycle callbacks.
//
// Contract:
// - One shared application per process (sharedApplication). reset_shared() drops it, so that the
//   next shared() makes a fresh one; the environment does so when it ends.
// - The delegate and the main menu may be read and set from any thread (the delegate is held
//   strongly). Everything else runs on the main thread only (std::logic_error elsewhere), except
//   stop:, which any thread may send.
// - Callbacks are sent on the main thread, each only when the delegate responds to it, inside
//   run_platform_callback: an exception escaping the delegate goes to the exception handler and
//   the application carries on. The lifecycle callbacks get a notification (NSNotification) whose
//   object is the application.
// - Launching (finish_launching, once per application): applicationWillFinishLaunching:, then
//   applicationDidFinishLaunching:, then the application becomes active
//   (applicationWillBecomeActive:, applicationDidBecomeActive:), as an application launched from
//   the desktop does. activate() and deactivate() send their pair only when the state changes
//   (deactivating: applicationWillResignActive:, applicationDidResignActive:).
// - Opening files: application:openFiles: with the application and the list of paths when the
//   delegate responds to it; otherwise application:openFile: once per path, in order.
// - run(): launches (once), then runs the main run loop until stop: or terminate: and returns.
// - run_until_idle(): launches (once), then runs the main run loop until no job is ready and
//   returns. The command line runs "until the work is done" so: post its events (they wait in the
//   main queue), run_until_idle() (the launch callbacks come first, so the handlers they install
//   get the events), then terminate:.
// - terminate: sends applicationWillTerminate: (once per application) and ends run() when it is
//   running (after the current job). Unlike the platform it does not end the process: the caller
//   of run() decides what follows.
// - stop: ends run() after the current job; outside run() it does nothing.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/object.hpp"

namespace platform {

inline constexpr const char* will_finish_launching_notification = "NSApplicationWillFinishLaunchingNotification";
inline constexpr const char* did_finish_launching_notification = "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* will_become_active_notification = "NSApplicationWillBecomeActiveNotification";
inline constexpr const char* did_become_active_notification = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* will_resign_active_notification = "NSApplicationWillResignActiveNotification";
inline constexpr const char* did_resign_active_notification = "NSApplicationDidResignActiveNotification";
inline constexpr const char* did_change_screen_parameters_notification =
    "NSApplicationDidChangeScreenParametersNotification";
inline constexpr const char* will_terminate_notification = "NSApplicationWillTerminateNotification";

class App : public rt::Object {
 public:
  static std::shared_ptr<App> shared();  // sharedApplication
  static void reset_shared();

  rt::ObjectRef delegate() const;
  void set_delegate(rt::ObjectRef delegate);  // setDelegate:
  rt::Value main_menu() const;                // mainMenu
  void set_main_menu(rt::Value menu);         // setMainMenu:

  void finish_launching();  // finishLaunching
  void run();
  void run_until_idle();
  void terminate(const rt::Value& sender);  // terminate:
  void stop(const rt::Value& sender);       // stop:

  // Driven by the desktop on the platform; by tests and the command line here.
  void activate();  // also activateIgnoringOtherApps:
  void deactivate();
  void change_screen_parameters();
  void open_files(const std::vector<std::string>& paths);

  bool is_launched() const { return launched_; }
  bool is_active() const { return active_; }    // isActive
  bool is_running() const { return running_; }  // isRunning

 private:
  // Sends a lifecycle callback with a new notification of that name.
  void notify(rt::Symbol callback, const char* notification_name);

  mutable std::mutex mutex_;
  rt::ObjectRef delegate_;
  rt::Value main_menu_;

  bool launched_ = false;
  bool active_ = false;
  bool terminated_ = false;
  std::atomic<bool> running_ = false;
};

// Registers NSApplication.
void init_application();

}  // namespace platform
