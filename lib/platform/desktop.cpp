/*
 * Models a desktop of applications, windows and Spaces, held in one DesktopDescription under a
 * mutex, and changes it as opening URLs and running osascript would. open_url and apply_script
 * launch, raise and activate applications and record a UrlEvent for each page shown, appending it
 * to an optional journal file. open_url, activate and apply_script first build an
 * ActivityNotifier; once the lock is released, it posts workspace notifications if the frontmost
 * application or Space changed. run_command writes the state as a JSON snapshot for the child,
 * runs the command, then replays the actions the child journalled.
 */
#include "platform/desktop.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "platform/notification.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/workspace.hpp"

namespace platform {
namespace {

namespace key {
// JSON field names of a UrlEvent, used by to_json below.
constexpr const char* url = "url";
constexpr const char* via = "via";
constexpr const char* bundle_id = "bundle_id";
constexpr const char* pid = "pid";
constexpr const char* window = "window";
constexpr const char* space = "space";
constexpr const char* switched_space = "switched_space";
constexpr const char* launched = "launched";
constexpr const char* new_window = "new_window";
}  // namespace key

// Pids of launched applications start here on a desktop without any.
constexpr int first_pid = 500;
// Names of the two files in the scratch folder that run_command makes for each command.
constexpr const char* snapshot_file = "desktop.json";
constexpr const char* osascript_journal_file = "osascript.jsonl";

bool has_bundle_id(const Application& application, std::string_view bundle_id) {
  return application.bundle_id == bundle_id;
}

bool has_name(const Application& application, std::string_view name) { return application.name == name; }

// Texts reach the desktop from callers that need not check them; a byte that is not UTF-8 is
// written as U+FFFD rather than failing the write.
std::string json_text(const nlohmann::json& json) {
  // An indent of -1 gives compact single-line output, which record needs because each journal line
  // holds one event.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json to_json(const UrlEvent& event) {
  return {{key::url, event.url},
          {key::via, event.via},
          {key::bundle_id, event.bundle_id},
          {key::pid, event.pid},
          {key::window, event.window},
          {key::space, event.space},
          {key::switched_space, event.switched_space},
          {key::launched, event.launched},
          {key::new_window, event.new_window}};
}

Desktop::Desktop() : Desktop(default_description()) {}

// The first new pid is one above the highest pid given, but never below first_pid: with pids 300
// and 612 it is 613, and with none or only 300 it is 500.
Desktop::Desktop(DesktopDescription description) : state_(std::move(description)) {
  int highest_pid = first_pid - 1;
  for (const auto& application : state_.applications) {
    if (application.pid) highest_pid = std::max(highest_pid, *application.pid);
    // next_window_number_ is raised above every number already given, so numbering the unnumbered
    // windows below cannot repeat one.
    for (const auto& window : application.windows)
      next_window_number_ = std::max(next_window_number_, window.number + 1);
  }
  next_pid_ = highest_pid + 1;
  // A description put together in code rather than read has unnumbered windows.
  for (auto& application : state_.applications)
    for (auto& window : application.windows)
      if (window.number == 0) window.number = next_window_number_++;
}

// The state is copied under the lock, so the caller gets one consistent snapshot.
DesktopDescription Desktop::description() const {
  std::lock_guard lock(mutex_);
  return state_;
}

nlohmann::json Desktop::to_json() const {
  std::lock_guard lock(mutex_);
  return platform::to_json(state_);
}

int Desktop::current_space() const {
  std::lock_guard lock(mutex_);
  return state_.current_space;
}

std::vector<RunningApplication> Desktop::running_applications() const {
  std::lock_guard lock(mutex_);
  std::vector<RunningApplication> running;
  running.reserve(state_.applications.size());
  // Only running applications are listed, and launch gives each of these a pid.
  for (const auto& application : state_.applications)
    if (application.running)
      running.push_back({application.bundle_id, *application.pid, application.display_name(), application.path});
  return running;
}

std::optional<std::string> Desktop::application_path(std::string_view bundle_id) const {
  std::lock_guard lock(mutex_);
  // instance prefers a running copy of the bundle, otherwise the first installed one.
  const auto found = instance(has_bundle_id, bundle_id);
  if (!found) return std::nullopt;
  return state_.applications[*found].path;
}

std::vector<WindowInfo> Desktop::windows(bool on_screen_only, bool exclude_desktop_elements) const {
  std::lock_guard lock(mutex_);
  std::vector<WindowInfo> found;
  for (const auto& application : state_.applications)
    for (const auto& window : application.windows) {
      if (window.desktop_element && exclude_desktop_elements) continue;
      if (on_screen_only && window.space != state_.current_space) continue;
      found.push_back(
          {application.display_name(), *application.pid, window.title, window.number, window.desktop_element});
    }
  return found;
}

std::optional<std::string> Desktop::default_handler(std::string_view scheme) const {
  std::lock_guard lock(mutex_);
  const auto name = normalised_scheme(scheme);
  // A default chosen explicitly wins; otherwise the first bundle registered for the scheme;
  // otherwise none.
  if (const auto chosen = state_.default_handlers.find(name); chosen != state_.default_handlers.end())
    return chosen->second;
  if (const auto all = state_.url_handlers.find(name); all != state_.url_handlers.end() && !all->second.empty())
    return all->second.front();
  return std::nullopt;
}

std::vector<std::string> Desktop::handlers(std::string_view scheme) const {
  std::lock_guard lock(mutex_);
  // The lookup uses normalised_scheme, the same key that registration and set_default_handler
  // store under.
  const auto all = state_.url_handlers.find(normalised_scheme(scheme));
  return all == state_.url_handlers.end() ? std::vector<std::string>{} : all->second;
}

int Desktop::set_default_handler(std::string_view scheme, std::string_view bundle_id) {
  std::lock_guard lock(mutex_);
  const auto name = normalised_scheme(scheme);
  // A refused scheme answers its stored error code and leaves the default unchanged.
  if (const auto refusal = state_.refused_schemes.find(name); refusal != state_.refused_schemes.end())
    return refusal->second;
  state_.default_handlers[name] = std::string(bundle_id);
  return ls_no_error;
}

int Desktop::register_url_schemes(std::string_view bundle_id, const std::vector<std::string>& schemes) {
  std::lock_guard lock(mutex_);
  // An empty bundle id, or any empty scheme, refuses the whole call before any scheme is
  // registered.
  if (bundle_id.empty() || std::any_of(schemes.begin(), schemes.end(), [](const auto& s) { return s.empty(); }))
    return ls_parameter_error;
  for (const auto& scheme : schemes) {
    auto& ids = state_.url_handlers[normalised_scheme(scheme)];
    // Registering a bundle again for a scheme is ignored, so the bundle keeps the place in the
    // list from its first registration.
    if (std::find(ids.begin(), ids.end(), bundle_id) == ids.end()) ids.emplace_back(bundle_id);
  }
  return ls_no_error;
}

Desktop::Activity Desktop::activity() const {
  std::lock_guard lock(mutex_);
  // The first application is the frontmost, but only when it is running; otherwise front stays
  // empty.
  Activity now{std::nullopt, state_.current_space};
  if (!state_.applications.empty() && state_.applications.front().running) {
    const auto& front = state_.applications.front();
    now.front = RunningApplication{front.bundle_id, *front.pid, front.display_name(), front.path};
  }
  return now;
}

// Made before a changing call takes the lock; on leaving the call (after the lock) it posts what
// changed. Observers may call the desktop again, and an observer's exception reaches the caller.
class Desktop::ActivityNotifier {
 public:
  explicit ActivityNotifier(const Desktop& desktop)
      : desktop_(desktop), before_(desktop.activity()), exceptions_(std::uncaught_exceptions()) {}
  ActivityNotifier(const ActivityNotifier&) = delete;
  ActivityNotifier& operator=(const ActivityNotifier&) = delete;
  // noexcept(false) lets an observer's exception leave the destructor. When the method is already
  // unwinding, nothing is posted, because a second exception would terminate the program.
  ~ActivityNotifier() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) return;
    // Locals are destroyed in reverse order, so this runs after the method's lock_guard is gone,
    // and both activity and the observers can lock again.
    const Activity after = desktop_.activity();
    const auto center = NotificationCenter::workspace_center();
    const rt::Value workspace(Workspace::shared());
    auto post_application = [&](const char* name, const RunningApplication& application) {
      const auto running = rt::make<RunningApp>(application.bundle_id, application.pid, application.localized_name);
      center->post(name, workspace, rt::dict({{workspace_application_key, running}}));
    };
    // When the front changes, the old front's deactivation is posted before the new one's
    // activation; a Space change is posted after both.
    if (before_.front != after.front) {
      if (before_.front) post_application(workspace_did_deactivate_application_notification, *before_.front);
      if (after.front) post_application(workspace_did_activate_application_notification, *after.front);
    }
    if (before_.space != after.space) center->post(workspace_active_space_did_change_notification, workspace);
  }

 private:
  const Desktop& desktop_;
  const Activity before_;
  const int exceptions_;
};

std::optional<UrlEvent> Desktop::open_url(std::string_view url, std::string_view bundle_id) {
  const ActivityNotifier notifier(*this);
  std::lock_guard lock(mutex_);
  const auto found = instance(has_bundle_id, bundle_id);
  // An unknown bundle opens nothing, records no event and answers empty.
  if (!found) return std::nullopt;
  const int space_before = state_.current_space;
  const bool launched = launch(*found);

  const auto& application = state_.applications[*found];
  // Prefers the first ordinary window on the current Space, then the first on any Space, and only
  // then makes a new one.
  auto window = frontmost_window(application, true);
  if (!window) window = frontmost_window(application, false);
  const Place place = window ? Place{*found, *window} : new_window(*found);
  auto& windows = state_.applications[*found].windows;
  // The rotation brings the chosen window to index 0 and keeps the others in order: in [A,B,C]
  // with B chosen, the order becomes [B,A,C].
  std::rotate(windows.begin(), windows.begin() + std::ptrdiff_t(place.window),
              windows.begin() + std::ptrdiff_t(place.window) + 1);
  // show uses index 0 because the rotation moved the window there. activate_at then moves the
  // application to index 0, which is why the event reads applications.front().
  show({*found, 0}, url);
  activate_at(*found);

  const auto& shown = state_.applications.front();
  // switched_space compares with the Space before the call, because activate_at may move to the
  // window's Space; new_window is true only when no existing window was found.
  UrlEvent event{std::string(url),
                 via_workspace,
                 shown.bundle_id,
                 *shown.pid,
                 shown.windows.front().number,
                 shown.windows.front().space,
                 state_.current_space != space_before,
                 launched,
                 !window.has_value()};
  record(event);
  return event;
}

std::optional<std::string> Desktop::selected_text() const {
  std::lock_guard lock(mutex_);
  return selected_text_;
}

void Desktop::set_selected_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  selected_text_ = std::move(text);
}

bool Desktop::activate(int pid) {
  const ActivityNotifier notifier(*this);
  std::lock_guard lock(mutex_);
  // Only the first application with that pid is activated; an unknown pid changes nothing and
  // answers false.
  const auto found = std::find_if(state_.applications.begin(), state_.applications.end(),
                                  [pid](const Application& application) { return application.pid == pid; });
  if (found == state_.applications.end()) return false;
  activate_at(std::size_t(found - state_.applications.begin()));
  return true;
}

void Desktop::apply_script(const ScriptActions& actions) {
  const ActivityNotifier notifier(*this);
  std::lock_guard lock(mutex_);
  const int space_before = state_.current_space;
  std::vector<int> launched_pids;
  // made[i] holds the number of the window that action i made, so a later set_url can refer back
  // to it by index.
  std::vector<std::optional<int>> made(actions.size());
  std::vector<UrlEvent> shown;

  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& action = actions[i];
    const auto found = instance(has_name, action.application);
    // An unknown application name stops the script with DesktopError, and actions already applied
    // stay applied.
    if (!found) throw DesktopError("osascript: no application named \"" + action.application + "\"");
    // Every action launches its application if needed, whatever its command; new pids are
    // remembered for the events' launched flag.
    if (launch(*found)) launched_pids.push_back(*state_.applications[*found].pid);

    switch (action.command) {
      case ScriptAction::Command::make_document:
      case ScriptAction::Command::make_window: {
        const auto place = new_window(*found);
        made[i] = state_.applications[place.application].windows[place.window].number;
        break;
      }
      case ScriptAction::Command::set_url: {
        std::optional<Place> place;
        // A set_url naming an earlier action uses the window that action made, even in another
        // application; otherwise the application's frontmost ordinary window on any Space. made.at
        // throws std::out_of_range for an index past the script.
        if (action.made && made.at(*action.made))
          place = find_window(*made[*action.made]);
        else if (const auto front = frontmost_window(state_.applications[*found], false))
          place = Place{*found, *front};
        // With no window found, the URL is dropped and no event is recorded.
        if (!place) break;
        show(*place, action.url);
        const auto& application = state_.applications[place->application];
        const auto& window = application.windows[place->window];
        // True when the window was made by any action of this script, not only the one named.
        const bool made_here = std::find(made.begin(), made.end(), window.number) != made.end();
        shown.push_back({action.url, via_applescript, application.bundle_id, *application.pid, window.number,
                         window.space, false, false, made_here});
        break;
      }
      // reload leaves the state unchanged.
      case ScriptAction::Command::reload: break;
      case ScriptAction::Command::activate: activate_at(*found); break;
    }
  }
  // A Space switch anywhere in the script moves the user away from where the pages were asked for.
  for (auto& event : shown) {
    event.switched_space = state_.current_space != space_before;
    // An event counts as launched when any action of the script launched its application.
    event.launched = std::find(launched_pids.begin(), launched_pids.end(), event.pid) != launched_pids.end();
    record(event);
  }
}

CommandResult Desktop::run_command(const std::string& text, Output output) {
  const ScratchFolder folder{snapshot_file, osascript_journal_file};
  const auto snapshot = folder.path() / snapshot_file;
  const auto journal = folder.path() / osascript_journal_file;
  {
    std::ofstream out(snapshot, std::ios::binary);
    // to_json takes the lock only while copying, so the mutex is not held while the child runs.
    out << json_text(to_json());
    // A snapshot that cannot be written raises before the command is run.
    if (!out.flush()) throw DesktopError(snapshot.string() + ": cannot be written");
  }
  // Two variables added to the inherited environment tell the child where to read the snapshot and
  // where to journal its actions.
  const auto result = platform::run_command(
      text, output, {{osascript_journal_variable, journal.string()}, {osascript_desktop_variable, snapshot.string()}});
  // Journalled scripts are applied in order after the child has exited, so their changes and
  // notifications happen on this thread; the command's result is returned unchanged.
  for (const auto& actions : read_journal(journal)) apply_script(actions);
  return result;
}

std::vector<UrlEvent> Desktop::url_events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t Desktop::url_event_count() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::vector<UrlEvent> Desktop::url_events_since(std::size_t first) const {
  std::lock_guard lock(mutex_);
  // A start at or past the end answers no events, so a count taken earlier with url_event_count
  // still works when nothing new arrived.
  if (first >= events_.size()) return {};
  return {events_.begin() + std::ptrdiff_t(first), events_.end()};
}

std::optional<std::string> Desktop::journal_failure() const {
  std::lock_guard lock(mutex_);
  return journal_failure_;
}

void Desktop::set_journal_file(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mutex_);
  journal_ = std::move(file);
}

// Answers the first running match, else the first installed match, else empty.
std::optional<std::size_t> Desktop::instance(bool (*matches)(const Application&, std::string_view),
                                             std::string_view wanted) const {
  std::optional<std::size_t> installed;
  for (std::size_t i = 0; i < state_.applications.size(); ++i) {
    const auto& application = state_.applications[i];
    if (!matches(application, wanted)) continue;
    if (application.running) return i;
    if (!installed) installed = i;
  }
  return installed;
}

bool Desktop::launch(std::size_t application) {
  auto& launched = state_.applications[application];
  if (launched.running) return false;
  // Pids are handed out upward, and launching raises at INT_MAX instead of overflowing.
  if (next_pid_ == std::numeric_limits<int>::max()) throw DesktopError("no pid is left for launching " + launched.name);
  launched.running = true;
  launched.pid = next_pid_++;
  return true;
}

// Moves the application to the front and keeps the others in order. If it has no ordinary window
// on the current Space, the current Space becomes that of its frontmost ordinary window elsewhere;
// with no ordinary window at all, the Space stays.
void Desktop::activate_at(std::size_t application) {
  auto& applications = state_.applications;
  std::rotate(applications.begin(), applications.begin() + std::ptrdiff_t(application),
              applications.begin() + std::ptrdiff_t(application) + 1);
  const auto& front = applications.front();
  if (frontmost_window(front, true)) return;
  if (const auto elsewhere = frontmost_window(front, false)) state_.current_space = front.windows[*elsewhere].space;
}

// Windows are kept front to back, so the first match is the frontmost; desktop elements are never
// chosen.
std::optional<std::size_t> Desktop::frontmost_window(const Application& application, bool on_current_space) const {
  for (std::size_t i = 0; i < application.windows.size(); ++i) {
    const auto& window = application.windows[i];
    if (!window.desktop_element && (!on_current_space || window.space == state_.current_space)) return i;
  }
  return std::nullopt;
}

Desktop::Place Desktop::new_window(std::size_t application) {
  auto& windows = state_.applications[application].windows;
  if (next_window_number_ == std::numeric_limits<int>::max()) throw DesktopError("no window number is left");
  // A new window opens in front on the current Space, with no URL and an empty title.
  windows.insert(windows.begin(),
                 Window{std::string(), state_.current_space, std::nullopt, false, next_window_number_++});
  return {application, 0};
}

// Searches every application, because a window made by a script is known only by its number.
std::optional<Desktop::Place> Desktop::find_window(int number) const {
  for (std::size_t a = 0; a < state_.applications.size(); ++a) {
    const auto& windows = state_.applications[a].windows;
    for (std::size_t w = 0; w < windows.size(); ++w)
      if (windows[w].number == number) return Place{a, w};
  }
  return std::nullopt;
}

// The title is set to the URL.
void Desktop::show(Place place, std::string_view url) {
  auto& window = state_.applications[place.application].windows[place.window];
  window.url = std::string(url);
  window.title = std::string(url);
}

void Desktop::record(UrlEvent event) {
  // The event is kept in memory before the journal is tried, so url_events includes it even when
  // the write fails.
  events_.push_back(std::move(event));
  if (!journal_) return;
  // The page is shown whether or not its record can be written.
  try {
    append_line(*journal_, json_text(platform::to_json(events_.back())) + '\n');
  } catch (const DesktopError& error) {
    // Only the latest failure is kept, and later successful writes do not clear it.
    journal_failure_ = error.what();
  }
}

namespace {
std::mutex current_mutex;
// Every desktop ever installed, so references handed out earlier stay valid.
std::vector<std::shared_ptr<Desktop>>& installed() {
  // The list is allocated and never freed, so it outlives static destruction and references into
  // it stay valid at exit.
  static auto* desktops = new std::vector<std::shared_ptr<Desktop>>;
  return *desktops;
}
}  // namespace

Desktop& current_desktop() {
  std::lock_guard lock(current_mutex);
  // The default is made only when asked for before any other was installed.
  if (installed().empty()) installed().push_back(std::make_shared<Desktop>());
  // The most recently installed desktop is the current one.
  return *installed().back();
}

void install_desktop(std::shared_ptr<Desktop> desktop) {
  std::lock_guard lock(current_mutex);
  // Earlier desktops are kept alongside the new one, not replaced.
  installed().push_back(std::move(desktop));
}

}  // namespace platform
