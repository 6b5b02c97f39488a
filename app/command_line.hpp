// The program's command line, `hitherlane [--desktop FILE] [--journal FILE] [URL ...]`, and the
// delivery of its URLs to the running application.
//
// Contract:
// - parse_command_line reads the arguments (the program's name left out) and checks everything they
//   name before the application starts: it reads and validates the desktop file and opens the
//   journal for appending (creating it). Bad input raises CommandLineError with a one-line message.
//   An option's value follows it as the next argument or after "="; "--" ends the options, so
//   every later argument is a URL even when it begins with "-"; "--help" (or "-h") asks for the
//   usage text: the arguments after it are not read, and no file is read or opened.
// - refusal is the one rule for what may be delivered, URL arguments and lines alike: at most
//   max_url_size bytes, UTF-8 text without a NUL, and a URL a browser takes (an absolute URL
//   without control characters, see tessarine::browser_url_refusal).
// - read_urls reads a descriptor and hands on each line as soon as it is complete (so URLs are
//   handled while later lines are still being typed), without the blanks around it; blank lines
//   are skipped. A line that `refusal` refuses is refused instead, with its number; a line longer
//   than max_url_size is refused as soon as that many bytes have come, and the rest of it is
//   skipped as it arrives, never held in memory. Reading stops when `handle` answers false, at the
//   end of the input, or when the input cannot be read (answered: the reason).
// - UrlDelivery::deliver delivers one URL as a Get-URL Apple Event, as Launch Services does, runs
//   the application until no work is left, and then writes one line for each page the desktop
//   showed for it (or one line saying nothing was shown), control characters escaped
//   (platform::escaped_controls) so that a URL cannot make a line of its own. Its cost does not
//   grow with the URLs delivered before. Main thread, with the application launched.
// - A report that cannot be written (a closed pipe, a full disk) is said once on the error stream
//   and ends the run: `ended` answers true and the caller delivers nothing more. A journal that
//   cannot be written is said once too, but the run goes on (the report still says what was shown).
// - UrlDelivery::finish answers the exit status: exit_failure when the report or the journal
//   could not be written or `fail` was called, else exit_not_shown when some URL showed no page or
//   was refused, else 0.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"

namespace hitherlane {

inline constexpr const char* program_name = "hitherlane";
inline constexpr int exit_failure = 1;
inline constexpr int exit_bad_input = 2;
inline constexpr int exit_not_shown = 3;
// No browser takes a longer address; a longer line is refused without being read into memory.
inline constexpr std::size_t max_url_size = 2 * 1024 * 1024;

class CommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  bool help = false;
  std::optional<platform::DesktopDescription> desktop;  // unset: the embedded default desktop
  std::optional<std::filesystem::path> journal;
  std::vector<std::string> urls;  // empty: read them from standard input
};

CommandLine parse_command_line(std::span<const std::string> args);

// What --help prints.
const std::string& usage();

// Why a URL cannot be delivered at all ("it holds a NUL byte (byte 4)"), or nothing.
std::optional<std::string> refusal(std::string_view url);

// `handle` answers whether to go on; `refuse` gets the line's number (from 1) and the reason.
// Answers why the input could not be read, or nothing.
std::optional<std::string> read_urls(int fd, const std::function<bool(const std::string&)>& handle,
                                     const std::function<void(std::size_t, const std::string&)>& refuse);

class UrlDelivery {
 public:
  // The report goes to `report`, refusals and failures to `errors`.
  UrlDelivery(platform::Desktop& desktop, std::ostream& report, std::ostream& errors);

  void deliver(const std::string& url);
  // Says on the error stream that `what` ("line 3") was refused and why; nothing is delivered.
  void refuse(const std::string& what, const std::string& reason);
  // Says the failure on the error stream; the run ends with exit_failure.
  void fail(const std::string& reason);
  // True once the report cannot be written: nothing more should be delivered.
  bool ended() const { return report_failed_; }
  int finish();

 private:
  void check_outputs();
  // One line on the error stream: the program's name, then the text.
  void say(const std::string& text);

  platform::Desktop& desktop_;
  std::ostream& report_;
  std::ostream& errors_;
  std::size_t events_seen_;
  bool all_shown_ = true;
  bool report_failed_ = false;
  bool journal_failed_ = false;
  bool failed_ = false;
};

}  // namespace hitherlane
