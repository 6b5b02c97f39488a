#pragma once
// The description of a simulated desktop: what macOS keeps outside the process (running
// applications, their windows and Spaces, Launch Services' URL-handler table, installed bundles),
// read from and written back to JSON. Reading validates everything, so a `DesktopDescription`
// that exists is consistent: spaces exist, pids are distinct, only running applications have
// pids and windows.
//
// JSON format (keys marked * are optional; the default follows in brackets):
//   current_space*     integer, one of spaces [the first space]
//   spaces*            non-empty array of distinct integers [[1]]
//   applications*      array [[]], in stacking order (frontmost application first), each:
//     name             non-empty string, how AppleScript addresses the application
//     bundle_id        non-empty string; several applications (instances) may share one
//     path             non-empty string, the installed bundle
//     localized_name*  string [name]
//     running*         boolean [false]
//     pid              integer from 1 to max_pid, distinct; required when running, absent
//                      otherwise; the highest leaves a pid for launching each application that
//                      is not running
//     windows*         array, front to back [[]]; only a running application has windows:
//       title*           string; absent means the window has no name in the window list
//       space            integer, one of spaces
//       url*             string, the page the window shows
//       desktop_element* boolean [false]; left out of on-screen lists, like Finder's desktop
//   url_handlers*      object: scheme -> array of bundle identifiers [{}]
//   default_handlers*  object: scheme -> bundle identifier [{}]
//   refused_schemes*   object: scheme -> non-zero status with which Launch Services refuses to
//                      set the default handler of that scheme [{}]
// Every other integer is an int. Unknown keys are errors (a misspelt optional key would otherwise
// pass unnoticed), and so is a key repeated in one object (one of its values would be lost). The
// text is read whole: a NUL byte or anything but blanks after the document makes it invalid.
// Schemes are kept in lower case, as URL schemes do not distinguish case. A file larger than
// max_description_size is refused unread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// An invalid description (the message is one line: "SOURCE: KEY PATH: what was expected"), or a
// desktop file that cannot be read or written.
class DesktopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The highest process id, as on macOS.
inline constexpr int max_pid = 99999;
inline constexpr std::uintmax_t max_description_size = 16 * 1024 * 1024;

struct Window {
  std::optional<std::string> title;
  int space = 0;
  std::optional<std::string> url;
  bool desktop_element = false;
  // Numbered on reading, in description order (0: not yet numbered); not part of the JSON.
  int number = 0;

  bool operator==(const Window&) const = default;
};

struct Application {
  std::string name;
  std::string bundle_id;
  std::string path;
  std::optional<std::string> localized_name;
  bool running = false;
  std::optional<int> pid;
  std::vector<Window> windows;  // front to back

  // The name the window list and the running applications show.
  const std::string& display_name() const { return localized_name ? *localized_name : name; }

  bool operator==(const Application&) const = default;
};

struct DesktopDescription {
  int current_space = 1;
  std::vector<int> spaces{1};
  std::vector<Application> applications;
  std::map<std::string, std::vector<std::string>> url_handlers;
  std::map<std::string, std::string> default_handlers;
  std::map<std::string, int> refused_schemes;

  bool operator==(const DesktopDescription&) const = default;
};

// `source` names the description in error messages (usually its file name).
DesktopDescription read_description(const nlohmann::json& json, std::string_view source);
DesktopDescription read_description_text(std::string_view text, std::string_view source);
DesktopDescription read_description_file(const std::filesystem::path& file);

// Safari and Finder running, Safari's only window on Space 2, the user on Space 1, Safari the
// default handler of http and https.
DesktopDescription default_description();

nlohmann::json to_json(const DesktopDescription& description);

// The form in which schemes are kept and looked up.
std::string normalised_scheme(std::string_view scheme);

}  // namespace platform
