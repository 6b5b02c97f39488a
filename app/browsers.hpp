// Opening a URL in a browser so that the page shows on the desktop Space the user is looking at.
// When the browser runs without a window on the current Space, it is told through AppleScript to
// make a new window here with the URL; otherwise (not running, or a window here already) the URL
// goes to the workspace opening (`Browsers open_url:`), which launches the browser when needed.
//
// Contract:
// - The objects keep nothing between calls; the application makes one per request.
// - The URL reaches the browser as exactly the text asked for: it is escaped for the AppleScript
//   string literal (" and \) and for the single-quoted shell word the script sits in (').
// - The new-window command runs through the desktop's shell ("/bin/sh -c") and is waited for on
//   the calling thread (the main thread), within the commands' time limit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/value.hpp"
#include "tessarine/sysint/osx/process.hpp"

namespace hitherlane {

class BrowserProcess : public tessarine::AppProcess {
 public:
  using AppProcess::AppProcess;

  // What `new_window:` or `Browsers open_url:` answers; false, with a warning, for a text that is
  // no URL a browser takes (tessarine::browser_url_refusal), before either road is chosen.
  rt::Value open_space_aware(const rt::Value& url);
  // The browser's window-info entries on the current Space, empty-named windows left out.
  rt::ListRef windows_in_space();
};

class SafariProcess : public BrowserProcess {
 public:
  explicit SafariProcess(std::shared_ptr<tessarine::SpacesManager> spaces_manager);

  // A new document with the URL (an empty one without), then activates Safari: true when the
  // command exited with status 0, false for another status, nil when it could not be run (a URL
  // too long for one argument, a shell that cannot start) or was stopped at the commands' time
  // limit (platform::command_time_limit); the last two logged at warning level.
  rt::Value new_window(const std::optional<rt::Value>& url = {});
};

class ChromeProcess : public BrowserProcess {
 public:
  explicit ChromeProcess(std::shared_ptr<tessarine::SpacesManager> spaces_manager);

  // A new window with the URL (its text form), reloaded, then activates Chrome: the command's
  // standard output.
  std::string new_window(const rt::Value& url);
};

// The new-window command lines; a URL that is nil or false gives Safari's command without its URL
// line.
std::string safari_new_window_command(const rt::Value& url);
std::string chrome_new_window_command(const rt::Value& url);

// Registers BrowserProcess, SafariProcess and ChromeProcess.
void init_browsers();

}  // namespace hitherlane
