#include "app/command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

#include "app/app_delegate.hpp"
#include "platform/apple_event.hpp"
#include "platform/application.hpp"
#include "platform/utf8.hpp"

namespace hitherlane {
namespace {

constexpr std::string_view desktop_option = "--desktop";
constexpr std::string_view journal_option = "--journal";
constexpr std::string_view help_option = "--help";
constexpr std::string_view short_help_option = "-h";
constexpr std::string_view end_of_options = "--";
constexpr const char* blanks = " \t\r\n\f\v";

// The application's name as the desktop shows it; its bundle identifier once it has gone.
std::string application_name(const platform::Desktop& desktop, const platform::UrlEvent& event) {
  const auto running = desktop.running_applications();
  const auto found = std::find_if(running.begin(), running.end(),
                                  [&](const platform::RunningApplication& app) { return app.pid == event.pid; });
  return found != running.end() ? found->localized_name : event.bundle_id;
}

// "Safari showed https://example.org/ in a new window on Space 1 (via applescript)"
std::string report_line(const std::string& name, const platform::UrlEvent& event) {
  return name + (event.launched ? " was launched and showed " : " showed ") + escaped_for_report(event.url) +
         (event.new_window ? " in a new window" : " in an existing window") + " on Space " +
         std::to_string(event.space) + (event.switched_space ? ", moving the user there" : "") + " (via " + event.via +
         ")";
}

std::string nothing_shown_line(const std::string& url) {
  return "Nothing was shown for " + escaped_for_report(url) + " (see the log on standard error)";
}

std::string hex_byte(unsigned value) {
  constexpr const char* digits = "0123456789abcdef";
  return {digits[value >> 4], digits[value & 0xF]};
}

void check_journal(const std::filesystem::path& file) {
  if (!std::ofstream(file, std::ios::app | std::ios::binary))
    throw CommandLineError(file.string() + ": cannot be opened for appending: " + std::strerror(errno));
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine command_line;
  std::optional<std::filesystem::path> desktop_file;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || !arg.starts_with('-')) {
      command_line.urls.push_back(arg);
      continue;
    }
    if (arg == end_of_options) {
      options_ended = true;
      continue;
    }
    if (arg == help_option || arg == short_help_option) {
      command_line.help = true;
      return command_line;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != desktop_option && name != journal_option)
      throw CommandLineError("unknown option " + arg + " (see " + std::string(help_option) + ")");
    auto& target = name == desktop_option ? desktop_file : command_line.journal;
    if (target) throw CommandLineError(name + " is given twice");
    std::string value;
    if (equals != std::string::npos)
      value = arg.substr(equals + 1);
    else if (i + 1 < args.size())
      value = args[++i];
    if (value.empty()) throw CommandLineError(name + " needs a FILE");
    target = value;
  }

  if (desktop_file) {
    try {
      command_line.desktop = platform::read_description_file(*desktop_file);
    } catch (const platform::DesktopError& error) {
      throw CommandLineError(error.what());
    }
  }
  if (command_line.journal) check_journal(*command_line.journal);
  return command_line;
}

const std::string& usage() {
  const std::string desktop(desktop_option), journal(journal_option), help(help_option);
  static const std::string text =
      std::string("Usage: ") + program_name + " [" + desktop + " FILE] [" + journal + " FILE] [URL ...]\n" +
      "\n"
      "Opens each URL in Safari on the desktop Space the user is looking at, on a simulated desktop.\n"
      "Each URL reaches the application as a Get-URL Apple Event, in the order given. With no URL,\n"
      "the URLs are read from standard input, one a line, each handled as soon as its line is\n"
      "complete, until the end of input; blanks around a URL are dropped and blank lines skipped.\n"
      "A line (or URL) holding a NUL byte or bytes that are not UTF-8 is refused, with its number\n"
      "and the reason on standard error, and the next ones go on. A URL the URL parser refuses only\n"
      "for characters a browser percent-encodes (space, \" < > \\ ^ ` { | }, non-ASCII letters) is\n"
      "opened percent-encoded.\n"
      "\n"
      "Options:\n"
      "  " +
      desktop +
      " FILE  the simulated desktop, a JSON description (running applications, their\n"
      "                  windows and Spaces, URL handlers): see README.md, \"Desktop files\", and the\n"
      "                  samples in resources/desktops. Without it, the embedded default: Safari\n"
      "                  and Finder running, Safari's only window on Space 2, the user on Space 1.\n"
      "  " +
      journal +
      " FILE  append one JSON object a line for each page the desktop showed, with\n"
      "                  the keys url, via (\"workspace\" or \"applescript\"), bundle_id, pid, window,\n"
      "                  space (where the page is shown), switched_space (true when the user was\n"
      "                  moved to another Space), launched (true when the application had to be\n"
      "                  started), new_window (true when the page is in a window made for it).\n"
      "  " +
      help + ", " + std::string(short_help_option) +
      "      this text.\n"
      "  " +
      std::string(end_of_options) +
      "              ends the options: every later argument is a URL.\n"
      "An option's FILE may also follow it after \"=\" (" +
      desktop +
      "=FILE).\n"
      "\n"
      "Standard output: \"" +
      launch_line +
      "\" once the application has started, then one line for each\n"
      "page the desktop showed (or one saying that nothing was shown for a URL), with control\n"
      "characters in URLs escaped (\\x1b, \\u0085). Standard error: the application's log.\n"
      "\n"
      "Exit status: 0 when every URL was shown; 3 when some were not (refused, or nothing shown;\n"
      "the others were still handled); 2 for bad input (an unknown option, a missing option\n"
      "argument, a desktop file that cannot be read or is not valid, a journal that cannot be\n"
      "opened), reported on one line of standard error before the application starts; 1 for any\n"
      "other failure, also standard output or the journal that cannot be written (a page whose\n"
      "record could not be written is still reported as shown).\n";
  return text;
}

std::optional<std::string> refusal(std::string_view url) {
  // A NUL would end the URL early in every C string it passes through, the command's argument too.
  if (const auto nul = url.find('\0'); nul != std::string_view::npos)
    return "it holds a NUL byte (byte " + std::to_string(nul + 1) + ")";
  if (const auto bad = platform::invalid_utf8_at(url))
    return "it is not UTF-8 text (byte " + std::to_string(*bad + 1) + ")";
  return std::nullopt;
}

void read_urls(std::istream& in, const std::function<void(const std::string&)>& handle,
               const std::function<void(std::size_t, const std::string&)>& refuse) {
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (const auto reason = refusal(line)) {
      refuse(number, *reason);
      continue;
    }
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) continue;
    handle(line.substr(first, line.find_last_not_of(blanks) - first + 1));
  }
}

std::string escaped_for_report(std::string_view url) {
  std::string escaped;
  escaped.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const auto next = i + 1 < url.size() ? static_cast<unsigned char>(url[i + 1]) : 0u;
    if (c < 0x20 || c == 0x7F) {
      escaped += "\\x" + hex_byte(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      escaped += "\\u00" + hex_byte(next);
      ++i;
    } else {
      escaped += char(c);
    }
  }
  return escaped;
}

UrlDelivery::UrlDelivery(platform::Desktop& desktop, std::ostream& report, std::ostream& errors)
    : desktop_(desktop), report_(report), errors_(errors), events_seen_(desktop.url_event_count()) {}

void UrlDelivery::deliver(const std::string& url) {
  platform::AppleEventManager::shared()->post_get_url(url);
  platform::App::shared()->run_until_idle();

  // Only this URL's events are copied: the cost stays the same however long the run.
  const auto events = desktop_.url_events_since(events_seen_);
  events_seen_ += events.size();
  if (events.empty()) {
    all_shown_ = false;
    report_ << nothing_shown_line(url) << '\n';
  }
  for (const auto& event : events) report_ << report_line(application_name(desktop_, event), event) << '\n';
  report_.flush();
  check_outputs();
}

void UrlDelivery::refuse(const std::string& what, const std::string& reason) {
  all_shown_ = false;
  errors_ << program_name << ": " << what << " refused, nothing was opened: " << reason << std::endl;
}

int UrlDelivery::finish() {
  report_.flush();
  check_outputs();
  if (report_failed_ || journal_failed_) return exit_failure;
  return all_shown_ ? 0 : exit_not_shown;
}

void UrlDelivery::check_outputs() {
  if (!report_failed_ && !report_) {
    report_failed_ = true;
    errors_ << program_name << ": the report could not be written" << std::endl;
  }
  if (!journal_failed_) {
    if (const auto failure = desktop_.journal_failure()) {
      journal_failed_ = true;
      errors_ << program_name << ": " << *failure << std::endl;
    }
  }
}

}  // namespace hitherlane
