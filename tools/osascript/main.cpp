// osascript: runs the AppleScript the application sends against the simulated desktop.
//
//   osascript -e STATEMENT [-e STATEMENT ...] [ARGUMENT ...]
//   osascript SCRIPTFILE [ARGUMENT ...]
//   osascript                                  (reads the script from standard input)
// Several -e statements are joined with line feeds. Arguments are accepted and, as the scripts
// have no run handler, unused.
//
// Under the desktop (HITHERLANE_OSASCRIPT_JOURNAL set) the commands sent are appended to the
// journal and nothing is printed; applications are looked up in HITHERLANE_OSASCRIPT_DESKTOP.
// Run by hand, every application exists and the commands that would be sent are printed on
// standard error. A script that fails prints the error as osascript does and exits with 1; what
// it sent before an execution error is recorded all the same, as those commands did happen. A
// script that cannot be read or is not UTF-8 text, and a desktop that cannot be used, also end
// with a message and 1.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "osascript/applescript.hpp"
#include "platform/desktop_description.hpp"
#include "platform/utf8.hpp"

namespace {

constexpr const char* usage = "usage: osascript [-e statement | programfile] [argument ...]";
constexpr const char* statement_option = "-e";
constexpr const char* standard_input_name = "-";
constexpr const char* would_send = "no desktop journal; would send ";

int fail(const std::string& message) {
  std::cerr << platform::osascript_program << ": " << message << '\n';
  return 1;
}

// The whole stream; nothing when it cannot be read (a folder, an input error).
std::optional<std::string> read_all(std::istream& in) {
  std::string text;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, std::size_t(in.gcount()));
  if (in.bad()) return std::nullopt;
  return text;
}


// Read below the stream library, which takes a read error on standard input for its end.
std::optional<std::string> read_standard_input() {
  std::string text;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
    if (got > 0)
      text.append(block, std::size_t(got));
    else if (got == 0)
      return text;
    else if (errno != EINTR)
      return std::nullopt;
  }
}

int run(int argc, char** argv) {
  std::vector<std::string> statements;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == statement_option) {
      if (++i == argc) return fail(usage);
      statements.push_back(argv[i]);
    } else if (argument.size() > 1 && argument.front() == '-') {
      return fail("unknown option " + argument + "\n" + usage);
    } else {
      if (statements.empty()) file = argument;
      break;  // what follows is arguments for the script
    }
  }

  std::string script;
  std::string source = statement_option;
  if (!statements.empty()) {
    for (std::size_t i = 0; i < statements.size(); ++i) script += (i ? "\n" : "") + statements[i];
  } else if (file.empty() || file == standard_input_name) {
    source = standard_input_name;
    const auto text = read_standard_input();
    if (!text) return fail(std::string(standard_input_name) + ": cannot be read");
    script = *text;
  } else {
    source = file;
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(file + ": cannot be read: " + std::strerror(errno));
    const auto text = read_all(in);
    if (!text) return fail(file + ": cannot be read" + (std::filesystem::is_directory(file) ? ": it is a folder" : ""));
    script = *text;
  }
  if (const auto bad = platform::invalid_utf8_at(script))
    return fail(source + ": not UTF-8 text (byte " + std::to_string(*bad + 1) + ")");

  std::set<std::string, std::less<>> applications;
  const char* desktop = std::getenv(platform::osascript_desktop_variable);
  try {
    if (desktop)
      for (const auto& application : platform::read_description_file(desktop).applications)
        applications.insert(application.name);
  } catch (const platform::DesktopError& error) {
    return fail(error.what());
  }
  const auto outcome =
      platform::run_script(script, [&](std::string_view name) { return !desktop || applications.contains(name); });

  if (!outcome.actions.empty()) {
    if (const char* journal = std::getenv(platform::osascript_journal_variable)) {
      try {
        platform::append_to_journal(journal, outcome.actions);
      } catch (const platform::DesktopError& error) {
        return fail(error.what());
      }
    } else {
      std::cerr << platform::osascript_program << ": " << would_send << platform::journal_line(outcome.actions).dump()
                << '\n';
    }
  }
  if (outcome.error) {
    std::cerr << (statements.empty() && !file.empty() ? file + ":" : "") << outcome.error->text() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever else goes wrong ends as a failed script does, never with an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}
