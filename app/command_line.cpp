/*
 * Parses the program's arguments, checks each URL, reads URLs line by line from a descriptor, and
 * delivers URLs to the application while reporting what the simulated desktop showed.
 * parse_command_line collects URLs and option files, and reads the files only after the whole
 * scan. refusal is applied to both arguments and input lines. UrlDelivery keeps a count of desktop
 * URL events already seen, so each deliver reports only its own URL's events. It also records
 * whether every URL was shown and whether an output failed; finish turns these into the exit
 * status.
 */
#include "app/command_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>

#include "app/app_delegate.hpp"
#include "platform/apple_event.hpp"
#include "platform/application.hpp"
#include "platform/command.hpp"
#include "platform/utf8.hpp"
#include "tessarine/misc/osx/osx_browsers.hpp"

namespace hitherlane {
namespace {

constexpr std::string_view desktop_option = "--desktop";
constexpr std::string_view journal_option = "--journal";
constexpr std::string_view help_option = "--help";
constexpr std::string_view short_help_option = "-h";
constexpr std::string_view end_of_options = "--";
constexpr const char* blanks = " \t\r\n\f\v";
constexpr const char* report_not_written = "the report could not be written";
// Read at a time from the input: large enough for few reads, small enough to keep on the stack.
constexpr std::size_t read_block_size = 64 * 1024;

// Whole mebibytes, rounded down: max_url_size, 2097152 bytes, gives "2 MiB".
std::string mebibytes(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::string too_long_reason() {
  return "it is longer than " + mebibytes(max_url_size) + ", more than any browser takes";
}

// The application's name as the desktop shows it; its bundle identifier once it has gone.
std::string application_name(const platform::Desktop& desktop, const platform::UrlEvent& event) {
  const auto running = desktop.running_applications();
  const auto found = std::find_if(running.begin(), running.end(),
                                  [&](const platform::RunningApplication& app) { return app.pid == event.pid; });
  // Matches by pid among running applications; an application that has already quit falls back to
  // the event's bundle identifier.
  return found != running.end() ? found->localized_name : event.bundle_id;
}

// "Safari showed https://example.org/ in a new window on Space 1 (via applescript)"
std::string report_line(const std::string& name, const platform::UrlEvent& event) {
  // A launched application gets "was launched and showed"; the switched-space clause is added only
  // when the user was moved.
  return name + (event.launched ? " was launched and showed " : " showed ") + platform::escaped_controls(event.url) +
         (event.new_window ? " in a new window" : " in an existing window") + " on Space " +
         std::to_string(event.space) + (event.switched_space ? ", moving the user there" : "") + " (via " + event.via +
         ")";
}

std::string nothing_shown_line(const std::string& url) {
  return "Nothing was shown for " + platform::escaped_controls(url) + " (see the log on standard error)";
}

void check_journal(const std::filesystem::path& file) {
  // Opening in append mode creates the file without truncating it; the stream closes at once, and
  // a failure reports errno's reason.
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
    // A lone "-" starts with a dash and so goes on as an option; only "--" makes every later
    // argument a URL.
    if (options_ended || !arg.starts_with('-')) {
      command_line.urls.push_back(arg);
      continue;
    }
    if (arg == end_of_options) {
      options_ended = true;
      continue;
    }
    // Help returns at once, so later arguments, even unknown options, are never read, and no file
    // is opened.
    if (arg == help_option || arg == short_help_option) {
      command_line.help = true;
      return command_line;
    }
    // "--desktop=a.json" splits into name "--desktop" and value "a.json"; without "=" the name is
    // the whole argument.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != desktop_option && name != journal_option)
      throw CommandLineError("unknown option " + arg + " (see " + std::string(help_option) + ")");
    // Either option fills its own optional through this one reference, so the duplicate and empty
    // checks serve both.
    auto& target = name == desktop_option ? desktop_file : command_line.journal;
    if (target) throw CommandLineError(name + " is given twice");
    std::string value;
    if (equals != std::string::npos)
      value = arg.substr(equals + 1);
    else if (i + 1 < args.size())
      value = args[++i];
    // "--journal=" and a trailing "--journal" both end up here.
    if (value.empty()) throw CommandLineError(name + " needs a FILE");
    target = value;
  }

  // The desktop file is read only after the scan, so a bad option later in the arguments is
  // reported before the file is touched.
  if (desktop_file) {
    try {
      command_line.desktop = platform::read_description_file(*desktop_file);
    } catch (const platform::DesktopError& error) {
      // Desktop errors are rethrown as command-line errors, so the caller handles a single error
      // type for bad input.
      throw CommandLineError(error.what());
    }
  }
  if (command_line.journal) check_journal(*command_line.journal);
  return command_line;
}

const std::string& usage() {
  const std::string desktop(desktop_option), journal(journal_option), help(help_option);
  // Built once, on the first call, from the constants it describes, so the text follows
  // max_url_size and the time limit.
  static const std::string text =
      std::string("Usage: ") + program_name + " [" + desktop + " FILE] [" + journal + " FILE] [URL ...]\n" +
      "\n"
      "Opens each URL in Safari on the desktop Space the user is looking at, on a simulated desktop.\n"
      "Each URL reaches the application as a Get-URL Apple Event, in the order given. With no URL,\n"
      "the URLs are read from standard input, one a line, each handled as soon as its line is\n"
      "complete, until the end of input; blanks around a URL are dropped and blank lines skipped.\n"
      "\n"
      "A URL (argument or line) is handled only when it is UTF-8 text of at most " +
      mebibytes(max_url_size) +
      " without a NUL\n"
      "byte, and an absolute URL (one with a scheme, such as https:) without control characters,\n"
      "as it stands or once the characters a browser percent-encodes (space, \" < > \\ ^ ` { | },\n"
      "non-ASCII letters) are encoded; such a URL is opened percent-encoded. Anything else (the\n"
      "empty text, \"-x\" after \"--\", a text holding a line break) is refused with its number and\n"
      "the reason on standard error, and the next ones go on. A longer line is refused as soon as\n" +
      mebibytes(max_url_size) +
      " of it have come; the rest of it is skipped unread into memory.\n"
      "A new-window command (osascript) that has not ended after " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(platform::default_command_time_limit).count()) +
      " s is stopped (its process\n"
      "group killed) and its URL reported as not shown; the variable\n" +
      platform::command_time_limit_variable +
      " sets another limit, in milliseconds.\n"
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
      "characters in URLs escaped (\\x1b, \\u0085). Standard error: the application's log, where URLs\n"
      "are quoted with their control characters escaped too.\n"
      "\n"
      "Exit status: 0 when every URL was shown; 3 when some were not (refused, or nothing shown;\n"
      "the others were still handled); 2 for bad input (an unknown option, a missing option\n"
      "argument, a desktop file that cannot be read or is not valid, also for a NUL byte, anything\n"
      "after the document or a key repeated in one object, a journal that cannot be opened),\n"
      "reported on one line of standard error before the application starts; 1 for any other\n"
      "failure, said on standard error: standard input that cannot be read (a folder, a\n"
      "closed descriptor); standard output that cannot be written (a closed pipe, a full disk),\n"
      "which ends the run at once, what was reported before it standing; a journal that cannot be\n"
      "written (the run goes on, and a page whose record could not be written is still reported\n"
      "as shown).\n";
  return text;
}

std::optional<std::string> refusal(std::string_view url) {
  // Length is checked first, so an oversized text is not scanned for anything else.
  if (url.size() > max_url_size) return too_long_reason();
  // A NUL would end the URL early in every C string it passes through, the command's argument too.
  if (const auto nul = url.find('\0'); nul != std::string_view::npos)
    return "it holds a NUL byte (byte " + std::to_string(nul + 1) + ")";
  if (const auto bad = platform::invalid_utf8_at(url))
    return "it is not UTF-8 text (byte " + std::to_string(*bad + 1) + ")";
  // Only a valid UTF-8 text without a NUL reaches the browser rule, whose reason is prefixed here.
  if (auto reason = tessarine::browser_url_refusal(url)) return "it is not a URL: " + *reason;
  return std::nullopt;
}

std::optional<std::string> read_urls(int fd, const std::function<bool(const std::string&)>& handle,
                                     const std::function<void(std::size_t, const std::string&)>& refuse) {
  std::string line;
  std::size_t number = 1;
  // Set once a line passes max_url_size, it makes the rest of that line be dropped until its line
  // break.
  bool skipping = false;  // the rest of a line already refused for its length
  // Hands on the line read so far; false when `handle` says to stop.
  const auto end_line = [&] {
    const bool refused = skipping;
    skipping = false;
    const std::size_t first = line.find_first_not_of(blanks);
    bool go_on = true;
    // A line already refused for its length is not refused a second time or handled.
    if (!refused && first != std::string::npos) {
      const std::string url = line.substr(first, line.find_last_not_of(blanks) - first + 1);
      if (const auto reason = refusal(url))
        refuse(number, *reason);
      else
        go_on = handle(url);
    }
    line.clear();
    ++number;
    return go_on;
  };

  // The block stays on the stack, and only the current line is kept on the heap.
  char block[read_block_size];
  for (;;) {
    const ssize_t count = ::read(fd, block, sizeof block);
    // A read interrupted by a signal is retried rather than reported.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::strerror(errno);
    // A zero count is the end of the input.
    if (count == 0) break;
    std::string_view rest(block, std::size_t(count));
    while (!rest.empty()) {
      const std::size_t newline = rest.find('\n');
      const std::string_view part = rest.substr(0, newline);
      // The limit applies to the line so far plus this piece. Once 2 MiB have come, one more byte
      // refuses the line under its own number, before its line break arrives.
      if (!skipping && line.size() + part.size() > max_url_size) {
        refuse(number, too_long_reason());
        skipping = true;
        line.clear();
      }
      if (!skipping) line.append(part);
      if (newline == std::string_view::npos) break;
      // The line break is consumed before the line is handed on, so the rest of the block starts
      // the next line.
      rest.remove_prefix(newline + 1);
      // Stopping at `handle`'s request is not a read failure, so nothing is answered.
      if (!end_line()) return std::nullopt;
    }
  }
  // The last line may end without a line break.
  if (!line.empty() || skipping) end_line();
  return std::nullopt;
}

UrlDelivery::UrlDelivery(platform::Desktop& desktop, std::ostream& report, std::ostream& errors)
    : desktop_(desktop), report_(report), errors_(errors), events_seen_(desktop.url_event_count()) {}

void UrlDelivery::deliver(const std::string& url) {
  platform::AppleEventManager::shared()->post_get_url(url);
  // The application runs until idle, so every event this URL causes is recorded before the events
  // are read.
  platform::App::shared()->run_until_idle();

  // Only this URL's events are copied: the cost stays the same however long the run.
  const auto events = desktop_.url_events_since(events_seen_);
  // Advancing the count keeps this URL's events out of the next delivery's report.
  events_seen_ += events.size();
  // Cleared before the writes, so any errno seen by check_outputs comes from them.
  errno = 0;
  if (events.empty()) {
    // A URL that produced no event marks the run as not fully shown.
    all_shown_ = false;
    report_ << nothing_shown_line(url) << '\n';
  }
  for (const auto& event : events) report_ << report_line(application_name(desktop_, event), event) << '\n';
  report_.flush();
  // Checked after each URL so that a broken report is said at once and `ended` can stop the
  // caller.
  check_outputs();
}

void UrlDelivery::refuse(const std::string& what, const std::string& reason) {
  all_shown_ = false;
  say(what + " refused, nothing was opened: " + reason);
}

void UrlDelivery::fail(const std::string& reason) {
  failed_ = true;
  say(reason);
}

int UrlDelivery::finish() {
  // Same errno reset as in deliver, for the final flush.
  errno = 0;
  report_.flush();
  check_outputs();
  // Output failures and `fail` take precedence: a run with both an unshown URL and a write failure
  // exits with exit_failure.
  if (report_failed_ || journal_failed_ || failed_) return exit_failure;
  return all_shown_ ? 0 : exit_not_shown;
}

void UrlDelivery::check_outputs() {
  // The stream's failed state is checked, and report_failed_ makes sure the failure is said once.
  if (!report_failed_ && !report_) {
    report_failed_ = true;
    // errno was cleared before the writes, so it is the write's own reason when there is one.
    const int reason = errno;
    say(report_not_written + (reason ? std::string(": ") + std::strerror(reason) : ""));
  }
  if (!journal_failed_) {
    // The journal's failure comes from the desktop, which writes it; it is said once and does not
    // end the run.
    if (const auto failure = desktop_.journal_failure()) {
      journal_failed_ = true;
      say(*failure);
    }
  }
}

void UrlDelivery::say(const std::string& text) {
  // One write, so that the log's lines on the same stream never cut into it.
  errors_ << std::string(program_name) + ": " + text + "\n" << std::flush;
}

}  // namespace hitherlane
