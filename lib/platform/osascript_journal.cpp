/*
 * Converts script actions to and from journal lines, appends lines to a journal file with a single
 * write each, and reads a journal back into actions. Writing and reading share the command_names
 * table and the key names. read_journal_line checks each line fully, including that every {"made":
 * N} points back to an earlier make command on the same line. read_journal numbers lines from 1
 * and passes "path:number" as the source, so each DesktopError names the line that failed.
 */
#include "platform/osascript_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>

#include "platform/desktop_description.hpp"

namespace platform {
namespace {

namespace key {
constexpr const char* actions = "actions";
constexpr const char* application = "application";
constexpr const char* command = "command";
constexpr const char* target = "target";
constexpr const char* made = "made";
constexpr const char* url = "url";
}  // namespace key

// Writing and reading both search this table. A Command missing from it is written with no
// "command" key and then fails to read back.
constexpr std::array<std::pair<ScriptAction::Command, const char*>, 5> command_names{{
    {ScriptAction::Command::make_document, "make new document"},
    {ScriptAction::Command::make_window, "make new window"},
    {ScriptAction::Command::set_url, "set URL"},
    {ScriptAction::Command::reload, "reload"},
    {ScriptAction::Command::activate, "activate"},
}};

// These are the commands that carry a target: set URL and reload.
bool addresses_element(ScriptAction::Command command) {
  return command == ScriptAction::Command::set_url || command == ScriptAction::Command::reload;
}

// These are the commands whose element a later {"made": N} may point to.
bool makes_element(ScriptAction::Command command) {
  return command == ScriptAction::Command::make_document || command == ScriptAction::Command::make_window;
}

ScriptActions read_journal_line(std::string_view line, std::string_view source) {
  // fail always throws. Its return type only lets each check end with `return fail(...)`.
  const auto fail = [&](const std::string& what) -> ScriptActions {
    throw DesktopError(std::string(source) + ": " + what);
  };
  // With exceptions off, malformed input gives a discarded value instead of a parse exception, so
  // syntax errors raise the same DesktopError.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded()) return fail("not valid JSON");
  if (!json.is_object() || !json.contains(key::actions) || !json[key::actions].is_array())
    return fail("expected an object with an array of actions");

  ScriptActions actions;
  for (const auto& item : json[key::actions]) {
    // actions.size() is this item's index, because each valid item is pushed before the next is
    // read and any invalid one throws.
    const auto where = "actions[" + std::to_string(actions.size()) + "]: ";
    if (!item.is_object() || !item.contains(key::application) || !item[key::application].is_string())
      return fail(where + "expected an object naming an application");
    ScriptAction action;
    action.application = item[key::application].get<std::string>();

    const auto command = item.value(key::command, nlohmann::json());
    // A missing or non-string command matches no entry and fails below.
    const auto known = std::find_if(command_names.begin(), command_names.end(), [&](const auto& entry) {
      return command.is_string() && command.get<std::string>() == entry.second;
    });
    if (known == command_names.end()) return fail(where + "expected a known command");
    action.command = known->first;

    if (addresses_element(action.command)) {
      const auto target = item.value(key::target, nlohmann::json());
      // Only an unsigned number counts. A negative or fractional "made" falls to the branch below
      // and fails, since an object never equals the target string.
      if (target.is_object() && target.contains(key::made) && target[key::made].is_number_unsigned()) {
        action.made = target[key::made].get<std::size_t>();
        // The target must be earlier on this line and must come from a make command. In [make new
        // document, set URL {made:0}], 0 < 1 and passes; {made:1} on the second item fails because
        // 1 >= 1.
        if (*action.made >= actions.size() || !makes_element(actions[*action.made].command))
          return fail(where + "expected the target to be made by an earlier action");
      } else if (target != first_tab_in_first_window) {
        return fail(where + "expected a target");
      }
    }
    // A URL is required only for set URL. A "url" key on any other command is ignored.
    if (action.command == ScriptAction::Command::set_url) {
      if (!item.contains(key::url) || !item[key::url].is_string()) return fail(where + "expected a URL");
      action.url = item[key::url].get<std::string>();
    }
    actions.push_back(std::move(action));
  }
  return actions;
}

}  // namespace

nlohmann::json journal_line(const ScriptActions& actions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& action : actions) {
    nlohmann::json item{{key::application, action.application}};
    for (const auto& [command, name] : command_names)
      if (command == action.command) item[key::command] = name;
    if (addresses_element(action.command))
      item[key::target] = action.made ? nlohmann::json{{key::made, *action.made}} : first_tab_in_first_window;
    if (action.command == ScriptAction::Command::set_url) item[key::url] = action.url;
    list.push_back(std::move(item));
  }
  return {{key::actions, std::move(list)}};
}

void append_to_journal(const std::filesystem::path& journal, const ScriptActions& actions) {
  // The newline is added here, so each run lands in one append_line call and read_journal's
  // getline sees one record per line.
  append_line(journal, journal_line(actions).dump() + "\n");
}

void append_line(const std::filesystem::path& file, std::string_view text) {
  const auto fail = [&](int error) { throw DesktopError(file.string() + ": cannot be written: " + std::strerror(error)); };
  // O_APPEND moves to the end of file for each write, so concurrent appenders do not overwrite
  // each other. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno);
  ssize_t written;
  // The write is retried only when a signal interrupted it before anything was written.
  do written = ::write(fd, text.data(), text.size());
  while (written < 0 && errno == EINTR);
  // A short write to a file is a full device (or quota).
  const int write_error = written < 0 ? errno : ENOSPC;
  // A failing close is reported even after a full write, and it takes precedence over a write
  // error.
  if (::close(fd) != 0) fail(errno);
  if (written != ssize_t(text.size())) fail(write_error);
}

std::vector<ScriptActions> read_journal(const std::filesystem::path& journal) {
  std::vector<ScriptActions> lines;
  // An unopened stream fails its first getline, so a missing journal yields an empty list instead
  // of an error.
  std::ifstream in(journal, std::ios::binary);
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number)
    lines.push_back(read_journal_line(line, journal.string() + ":" + std::to_string(number)));
  return lines;
}

}  // namespace platform
