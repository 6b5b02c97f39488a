// A URL on its whole way: into Safari's and Chrome's new-window commands, through the shell, into
// the osascript stand-in. The stand-in must record exactly the script's commands with the URL
// unchanged, and nothing else may run: the shell prints nothing, exits with 0, and leaves its
// working folder empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/browsers.hpp"
#include "platform/command.hpp"
#include "platform/desktop_description.hpp"
#include "platform/osascript_journal.hpp"
#include "platform/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ScriptAction;
using Command = ScriptAction::Command;

struct Scratch {
  fs::path folder = fs::temp_directory_path() / ("new-window-url-fuzz-" + std::to_string(::getpid()));
  fs::path journal = folder / "journal";
  fs::path desktop = folder / "desktop.json";
  fs::path work = folder / "work";

  Scratch() {
    fs::create_directories(work);
    auto description = platform::default_description();
    description.applications.push_back(
        {.name = "Google Chrome", .bundle_id = "com.google.Chrome", .path = "/Applications/Google Chrome.app"});
    std::ofstream(desktop) << platform::to_json(description).dump();
  }
  ~Scratch() { fs::remove_all(folder); }
};

void check(const Scratch& scratch, const std::string& command, const platform::ScriptActions& expected) {
  fs::remove(scratch.journal);
  // The shell starts in the scratch folder, so anything it would write lands there.
  const auto result =
      platform::run_command("cd '" + scratch.work.string() + "' || exit 99\n" + command, platform::Output::capture,
                            {{platform::osascript_journal_variable, scratch.journal.string()},
                             {platform::osascript_desktop_variable, scratch.desktop.string()}});
  if (result.status != 0 || !result.output.empty()) std::abort();
  if (!fs::is_empty(scratch.work)) std::abort();
  const auto lines = platform::read_journal(scratch.journal);
  if (lines.size() != 1 || lines.front() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::string url(reinterpret_cast<const char*>(data), size);
  // URLs arrive as text: UTF-8 without NUL, which no command line can carry.
  if (url.find('\0') != std::string::npos || platform::invalid_utf8_at(url)) return 0;
  const rt::Value value(url);

  const std::string safari = "Safari";
  check(scratch, hitherlane::safari_new_window_command(value),
        {{.application = safari, .command = Command::make_document},
         {.application = safari, .command = Command::set_url, .made = 0, .url = url},
         {.application = safari, .command = Command::activate}});

  const std::string chrome = "Google Chrome";
  check(scratch, hitherlane::chrome_new_window_command(value),
        {{.application = chrome, .command = Command::make_window},
         {.application = chrome, .command = Command::set_url, .url = url},
         {.application = chrome, .command = Command::reload},
         {.application = chrome, .command = Command::activate}});
  return 0;
}
