/*
 * Builds the AppleScript command lines that open a URL in a new Safari or Chrome window, and
 * chooses how a browser gets a URL. open_space_aware first validates a text URL. If the browser
 * has a process and no named window on the current Space, it sends new_window: by name, so the
 * subclass's registered version runs the script through the desktop's shell. Otherwise the URL
 * goes to tessarine::open_browser_url with the process's bundle identifier. windows_in_space
 * filters the SpacesManager's window info for this process.
 */
#include "app/browsers.hpp"

#include "platform/command.hpp"
#include "platform/desktop.hpp"
#include "platform/window_list.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/misc/osx/osx_browsers.hpp"

namespace hitherlane {
namespace {

constexpr const char* safari_bundle_id = "com.apple.Safari";
constexpr const char* chrome_bundle_id = "com.google.Chrome";
constexpr const char* opening_new_window = "opening url in new browser window";
constexpr const char* command_not_run = "new window command could not run, nothing was shown: ";
constexpr const char* command_failed = "new window command failed with status ";
constexpr const char* command_stopped = "new window command was stopped, nothing was shown: ";

// The commands, around the URL. Each script sits in one single-quoted shell word.
constexpr const char* safari_opening =
    "\n"
    "osascript -e '\n"
    "tell application \"Safari\"\n"
    "  set doc to make new document\n"
    "\n";
// The URL line is spliced between these pieces only when a URL is given.
constexpr const char* safari_url_before = "  set URL of doc to \"";
constexpr const char* safari_url_after =
    "\" as text\n"
    "\n";
constexpr const char* safari_closing =
    "  activate\n"
    "end tell\n"
    "'";
constexpr const char* chrome_before_url =
    "osascript -e '\n"
    "tell application \"Google Chrome\"\n"
    "  make new window\n"
    "  set URL of first tab in first window to \"";
constexpr const char* chrome_after_url =
    "\"\n"
    "  tell first tab in first window to reload\n"
    "  activate\n"
    "end tell\n"
    "'";

// The URL as the inside of an AppleScript string literal that itself stands inside a single-quoted
// shell word: AppleScript's escapes for " and \, then ' closed, escaped and reopened for the shell.
std::string quoted_for_script(const std::string& url) {
  std::string quoted;
  for (const char c : url) {
    // A double quote or backslash gets a backslash before it for AppleScript, and a backslash is
    // thereby doubled.
    if (c == '"' || c == '\\') quoted += '\\';
    // A single quote closes the shell word, adds an escaped quote and reopens it. For example,
    // a"b'c becomes a\"b'\''c.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted;
}

}  // namespace

std::string safari_new_window_command(const rt::Value& url) {
  std::string command = safari_opening;
  // A nil or false URL leaves out the URL line, so Safari gets an empty document.
  if (url) command += safari_url_before + quoted_for_script(url.to_text()) + safari_url_after;
  return command + safari_closing;
}

std::string chrome_new_window_command(const rt::Value& url) {
  return chrome_before_url + quoted_for_script(url.to_text()) + chrome_after_url;
}

rt::Value BrowserProcess::open_space_aware(const rt::Value& url) {
  // One rule for both roads: the new-window road would otherwise hand the browser any text.
  std::optional<tessarine::BrowserUrl> made;
  // Only a text is validated; any other value leaves `made` empty.
  if (const auto* text = url.if_text()) {
    made = tessarine::browser_url(*text);
    // A refused text gets a warning and false before either road is tried, so the script road
    // never sees it.
    if (!made->url) {
      tessarine::warn_not_opened(*text, made->refusal);
      return false;
    }
  }
  // A zero pid means the browser is not running, so the workspace road launches it. A new window
  // is made only for a running browser with nothing named on this Space.
  if (pid() && windows_in_space()->empty()) {
    tessarine::pe_log(self_value(), opening_new_window);
    return send("new_window:", url);
  }
  // Raises for anything but a text, before `made` is read.
  const std::string& text = url.as_text();
  return tessarine::open_browser_url(text, *made, bundle_id());
}

rt::ListRef BrowserProcess::windows_in_space() {
  // Without a manager there is nothing to ask for window info, so this raises under the selector
  // it would have sent.
  if (!spaces_manager()) throw rt::NilReceiverError("window_info:");
  auto kept = rt::list();
  const auto entries = spaces_manager()->window_info(rt::to_value(pid()));
  for (const auto& entry : *entries) {
    const auto& info = *entry.as_dict();
    // An entry is kept only when it belongs to this pid and its name is not empty text. Windows
    // without a title are treated as not showing a page here.
    if (info.get(platform::kCGWindowOwnerPID) == rt::to_value(pid()) &&
        info.get(platform::kCGWindowName) != rt::Value(""))
      kept->push(entry);
  }
  return kept;
}

SafariProcess::SafariProcess(std::shared_ptr<tessarine::SpacesManager> spaces_manager)
    : BrowserProcess(safari_bundle_id, std::move(spaces_manager)) {}

rt::Value SafariProcess::new_window(const std::optional<rt::Value>& url) {
  // The command's output goes straight to this process's own output; an absent URL becomes nil,
  // giving the command without a URL line.
  const auto result = platform::current_desktop().run_command(safari_new_window_command(url.value_or(rt::Value())),
                                                              platform::Output::inherit);
  // Said at warning level: osascript's own message (if any) is all that would say it otherwise.
  if (!result.ran()) {
    // Not running at all answers nil; the timed_out flag chooses which message goes with the
    // failure text.
    tessarine::pe_warn(self_value(), (result.timed_out ? command_stopped : command_not_run) + result.failure);
    return {};
  }
  if (*result.status != 0) tessarine::pe_warn(self_value(), command_failed + std::to_string(*result.status));
  // A nonzero status has already been warned about above and answers false.
  return *result.status == 0;
}

ChromeProcess::ChromeProcess(std::shared_ptr<tessarine::SpacesManager> spaces_manager)
    : BrowserProcess(chrome_bundle_id, std::move(spaces_manager)) {}

std::string ChromeProcess::new_window(const rt::Value& url) {
  // Chrome's command answers its captured standard output, and its exit status is not checked.
  return platform::current_desktop().run_command(chrome_new_window_command(url), platform::Output::capture).output;
}

void init_browsers() {
  rt::Class& browser = rt::define_class<BrowserProcess>("BrowserProcess", &rt::class_named("AppProcess"));
  // BrowserProcess is made from a bundle identifier and a possibly nil manager; the subclasses
  // take only the manager and fix their own identifier.
  browser.set_factory(rt::factory<BrowserProcess, std::string, rt::Nilable<tessarine::SpacesManager>>());
  browser.def("open_space_aware:", &BrowserProcess::open_space_aware);
  browser.def("windows_in_space", &BrowserProcess::windows_in_space);

  rt::Class& safari = rt::define_class<SafariProcess>("SafariProcess", &browser);
  safari.set_factory(rt::factory<SafariProcess, rt::Nilable<tessarine::SpacesManager>>());
  safari.def("new_window:", &SafariProcess::new_window);

  rt::Class& chrome = rt::define_class<ChromeProcess>("ChromeProcess", &browser);
  chrome.set_factory(rt::factory<ChromeProcess, rt::Nilable<tessarine::SpacesManager>>());
  chrome.def("new_window:", &ChromeProcess::new_window);
}

}  // namespace hitherlane
