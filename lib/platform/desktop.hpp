#pragma once
// The simulated desktop: the one object that stands for what macOS keeps outside the process
// (running applications, their windows and Spaces, Launch Services' URL-handler table, installed
// bundles). The platform classes answer the kit's calls from it; nothing else reaches into it.
//
// Guarantees:
// - Every call locks one mutex, so any thread may call; the kit calls from the main thread.
//   `run_command` holds it only before and after the child runs, never while waiting.
// - Stacking: applications are kept frontmost first, each application's windows front to back.
//   The global front-to-back order of windows is the applications in that order, each with its
//   windows front to back. Activating an application moves it to the front, the others keep
//   their order; if it then has no window on the current Space, the user is switched to the Space
//   of its frontmost window.
// - Several running instances of one bundle identifier or name: the frontmost one is addressed.
// - A launched application gets a pid above every pid the desktop has seen.
// - New windows appear on the current Space at the front of their application. A window showing
//   a page the desktop opened is named after the page's URL (the stand-in for its title); a new
//   blank window has the empty name.
// - Desktop elements (like Finder's desktop) never show a page and are left out of on-screen lists.
// - Every page the desktop shows is recorded (`url_events`) and, when a journal file is set,
//   appended to it as one JSON line (see `to_json(const UrlEvent&)`) with a single write, so that
//   programs sharing a journal never interleave lines. A record that cannot be written is kept all
//   the same, and `journal_failure` says why.
// - Running out of pids or window numbers raises DesktopError instead of overflowing.
// - When opening a URL, activating or applying a script changes the frontmost application or the
//   current Space, the workspace's notification centre is told once the call has let go of the
//   lock, on the calling thread: NSWorkspaceDidDeactivateApplicationNotification and then
//   NSWorkspaceDidActivateApplicationNotification (user info: the application under
//   NSWorkspaceApplicationKey), then NSWorkspaceActiveSpaceDidChangeNotification; the shared
//   workspace is their object. A call that fails tells nothing.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/command.hpp"
#include "platform/desktop_description.hpp"
#include "platform/osascript_journal.hpp"

namespace platform {

inline constexpr const char* via_workspace = "workspace";
inline constexpr const char* via_applescript = "applescript";

// Launch Services' answers.
inline constexpr int ls_no_error = 0;
inline constexpr int ls_parameter_error = -50;

struct RunningApplication {
  std::string bundle_id;
  int pid = 0;
  std::string localized_name;
  std::string path;

  bool operator==(const RunningApplication&) const = default;
};

// One entry of the on-screen window list.
struct WindowInfo {
  std::string owner_name;
  int owner_pid = 0;
  std::optional<std::string> window_name;
  int number = 0;
  bool desktop_element = false;

  bool operator==(const WindowInfo&) const = default;
};

// What the desktop did with one URL.
struct UrlEvent {
  std::string url;
  std::string via;  // via_workspace or via_applescript
  std::string bundle_id;
  int pid = 0;
  int window = 0;               // the number of the window showing the page
  int space = 0;                // the Space that window is on
  bool switched_space = false;  // the user was moved to another Space
  bool launched = false;        // the application had to be started
  bool new_window = false;      // the page is shown in a window made for it

  bool operator==(const UrlEvent&) const = default;
};

// {"url","via","bundle_id","pid","window","space","switched_space","launched","new_window"}
nlohmann::json to_json(const UrlEvent& event);

class Desktop {
 public:
  Desktop();  // the embedded default desktop
  explicit Desktop(DesktopDescription description);

  DesktopDescription description() const;
  nlohmann::json to_json() const;
  int current_space() const;

  // In stacking order (frontmost first).
  std::vector<RunningApplication> running_applications() const;
  // The installed bundle of the application with this identifier, running or not.
  std::optional<std::string> application_path(std::string_view bundle_id) const;
  // The windows front to back: only the current Space's when `on_screen_only`, and without
  // desktop elements when `exclude_desktop_elements` (the window server's two list options).
  std::vector<WindowInfo> windows(bool on_screen_only, bool exclude_desktop_elements) const;
  // The current Space's windows front to back, desktop elements left out.
  std::vector<WindowInfo> on_screen_windows() const { return windows(true, true); }

  // Launch Services. Without a chosen default, the first registered handler is the default.
  std::optional<std::string> default_handler(std::string_view scheme) const;
  std::vector<std::string> handlers(std::string_view scheme) const;
  // ls_no_error, or the scheme's refusal status (and nothing changes).
  int set_default_handler(std::string_view scheme, std::string_view bundle_id);
  // Adds the bundle to each scheme's handlers; ls_parameter_error for an empty identifier or scheme.
  int register_url_schemes(std::string_view bundle_id, const std::vector<std::string>& schemes);

  // The workspace opening a URL with the application of a bundle identifier: an application that
  // is not running is launched and shows the URL in a new window; a running one shows it in its
  // frontmost window on the current Space, else in its frontmost window elsewhere (and the user
  // is switched to that Space), else in a new window. The application is activated. Empty (and
  // nothing changes) when no application has that identifier.
  std::optional<UrlEvent> open_url(std::string_view url, std::string_view bundle_id);
  // Activates the running application with this pid; false when there is none.
  bool activate(int pid);

  // The text selected in the frontmost application (what the accessibility API reads from its
  // focused element); none at start. Set by tests.
  std::optional<std::string> selected_text() const;
  void set_selected_text(std::optional<std::string> text);

  // Applies what one run of the osascript stand-in did. A tell launches its application when it
  // is not running. A command addressing a window the application does not have is ignored (the
  // script would have stopped there).
  void apply_script(const ScriptActions& actions);
  // Runs a shell command as the desktop's processes run: osascript reaches the stand-in, and what
  // the stand-in did is applied once the command has ended.
  CommandResult run_command(const std::string& text, Output output);

  std::vector<UrlEvent> url_events() const;
  // How many there are, and those from the `first`-th (0-based) on: what a caller that follows
  // the events asks for, at a cost that does not grow with the events before.
  std::size_t url_event_count() const;
  std::vector<UrlEvent> url_events_since(std::size_t first) const;
  // Why the journal could not be written the last time that failed; nothing while it never did.
  std::optional<std::string> journal_failure() const;
  // From now on, also append each URL event to this file; empty stops it.
  void set_journal_file(std::optional<std::filesystem::path> file);

 private:
  // The frontmost running application and the current Space, compared before and after a change.
  struct Activity {
    std::optional<RunningApplication> front;
    int space = 0;
  };
  class ActivityNotifier;
  Activity activity() const;

  struct Place {
    std::size_t application;
    std::size_t window;
  };

  std::optional<std::size_t> instance(bool (*matches)(const Application&, std::string_view),
                                      std::string_view wanted) const;
  bool launch(std::size_t application);
  void activate_at(std::size_t application);  // it becomes application 0
  std::optional<std::size_t> frontmost_window(const Application& application, bool on_current_space) const;
  Place new_window(std::size_t application);
  std::optional<Place> find_window(int number) const;
  void show(Place place, std::string_view url);
  void record(UrlEvent event);

  mutable std::mutex mutex_;
  DesktopDescription state_;
  int next_window_number_ = 1;
  int next_pid_ = 1;
  std::vector<UrlEvent> events_;
  std::optional<std::filesystem::path> journal_;
  std::optional<std::string> selected_text_;
  std::optional<std::string> journal_failure_;
};

// The process's desktop, which the platform classes answer from: the embedded default until
// another is installed. Install before the application starts (the command line and test
// environments do); a desktop that was replaced stays alive until the process ends.
Desktop& current_desktop();
void install_desktop(std::shared_ptr<Desktop> desktop);

}  // namespace platform
