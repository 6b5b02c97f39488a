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
// it sent before an execution error is recorded all the same, as those commands did happen.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "osascript/applescript.hpp"
#include "platform/desktop_description.hpp"

namespace {

constexpr const char* usage = "usage: osascript [-e statement | programfile] [argument ...]";
constexpr const char* statement_option = "-e";
constexpr const char* standard_input_name = "-";
constexpr const char* would_send = "no desktop journal; would send ";

int fail(const std::string& message) {
  std::cerr << platform::osascript_program << ": " << message << '\n';
  return 1;
}

std::string read_all(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

}  // namespace

int main(int argc, char** argv) {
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
  if (!statements.empty()) {
    for (std::size_t i = 0; i < statements.size(); ++i) script += (i ? "\n" : "") + statements[i];
  } else if (file.empty() || file == standard_input_name) {
    script = read_all(std::cin);
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(file + ": cannot be read");
    script = read_all(in);
  }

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
