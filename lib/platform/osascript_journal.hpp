#pragma once
// How the osascript stand-in tells the simulated desktop what a script did.
//
// Before a child process starts, the desktop sets two environment variables in it:
//   HITHERLANE_OSASCRIPT_JOURNAL  a fresh file that each run of the stand-in appends to
//   HITHERLANE_OSASCRIPT_DESKTOP  the desktop's JSON description at that moment, so the stand-in
//                                 knows which applications exist
// Each run that sent commands appends one line, written with a single write so that concurrent
// runs do not interleave: {"actions":[ACTION, ...]}, in the order the script sent them:
//   {"application":"Safari","command":"make new document"}            also "make new window"
//   {"application":"Safari","command":"set URL","url":"…","target":{"made":0}}
//   {"application":"Google Chrome","command":"set URL","url":"…","target":"first tab in first window"}
//   {"application":"Google Chrome","command":"reload","target":"first tab in first window"}
//   {"application":"Safari","command":"activate"}
// {"made":N} is the element that action N of the same line made. When the child has ended, the
// desktop applies the lines in order.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

inline constexpr const char* osascript_journal_variable = "HITHERLANE_OSASCRIPT_JOURNAL";
inline constexpr const char* osascript_desktop_variable = "HITHERLANE_OSASCRIPT_DESKTOP";
// The stand-in's program name, which is also how it names itself in messages.
inline constexpr const char* osascript_program = "osascript";
// The element that set URL and reload address when no earlier action made one.
inline constexpr const char* first_tab_in_first_window = "first tab in first window";

struct ScriptAction {
  enum class Command { make_document, make_window, set_url, reload, activate };

  std::string application;  // as the script names it
  Command command = Command::activate;
  // What set URL and reload address: the element made by an earlier action of the same script
  // (that action's index), or, when empty, the first tab in the application's first window.
  std::optional<std::size_t> made;
  std::string url;  // set URL only

  bool operator==(const ScriptAction&) const = default;
};

using ScriptActions = std::vector<ScriptAction>;

nlohmann::json journal_line(const ScriptActions& actions);

// Appends one line; throws DesktopError when the file cannot be written.
void append_to_journal(const std::filesystem::path& journal, const ScriptActions& actions);
// Appends the text to the file (made when missing) with a single write, so that lines appended by
// several processes never interleave; throws DesktopError naming the file when it cannot.
void append_line(const std::filesystem::path& file, std::string_view text);
// Every line of the journal; a journal that does not exist has none. Throws DesktopError naming
// the file and line on a line that is not a journal line.
std::vector<ScriptActions> read_journal(const std::filesystem::path& journal);

}  // namespace platform
