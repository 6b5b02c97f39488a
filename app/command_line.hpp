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
// - read_urls hands on each line of a stream as soon as it is complete (so URLs are handled while
//   later lines are still being typed), without the blanks around it; blank lines are skipped.
// - UrlDelivery::deliver delivers one URL as a Get-URL Apple Event, as Launch Services does, runs
//   the application until no work is left, and then writes one line for each page the desktop
//   showed for it (or one line saying nothing was shown). Main thread, with the application
//   launched.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace hitherlane {

inline constexpr const char* program_name = "hitherlane";
inline constexpr int exit_failure = 1;
inline constexpr int exit_bad_input = 2;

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

void read_urls(std::istream& in, const std::function<void(const std::string&)>& handle);

class UrlDelivery {
 public:
  UrlDelivery(platform::Desktop& desktop, std::ostream& report) : desktop_(desktop), report_(report) {}

  void deliver(const std::string& url);

 private:
  platform::Desktop& desktop_;
  std::ostream& report_;
};

}  // namespace hitherlane
