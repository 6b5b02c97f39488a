/*
 * Builds the shared logger once, lazily, and implements the Logging mix-in's helpers on top of it.
 * configure_log attaches the system-log and terminal sinks at their own levels and registers the
 * logger. write filters by level before any text is made and never hands a message over as a
 * format. pe_log gates on the receiver's log_level, while pe_trace and pe_report assemble marked
 * lines from a stack or an exception. init_logging defines the module and includes it into the
 * root class.
 */
#include "tessarine/core/logging.hpp"

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"
#include "tessarine/core/batching_logger.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/exceptions.hpp"

namespace tessarine {
namespace {

constexpr const char* logger_name = "Log";
constexpr std::string_view exception_marker = "** Exception ** ";
constexpr std::string_view part_separator = " ** ";
constexpr std::string_view backtrace_marker = "** backtrace: ";
constexpr std::string_view trace_marker = "** TRACE ";
constexpr const char* trace_frame_separator = " - ";
// How many frames pe_trace keeps when the debug switch is off; with the switch on, 0 is passed
// instead.
constexpr std::size_t trace_frames_without_debug = 6;

std::shared_ptr<spdlog::logger> configure_log() {
  spdlog::sink_ptr system_log = platform::system_log_sink();
  spdlog::sink_ptr terminal = platform::terminal_sink();
  auto log = std::make_shared<BatchingLogger>(logger_name);
  // The logger checks its own level before the sinks check theirs, so although the terminal
  // accepts every level, lines below info reach neither sink.
  system_log->set_level(spdlog::level::warn);
  log->sinks().push_back(system_log);
  terminal->set_level(spdlog::level::trace);
  log->sinks().push_back(terminal);
  log->set_level(spdlog::level::info);
  spdlog::register_logger(log);
  // Every line logged before the process ends is written, however it ends normally (a return from
  // main, exit() on any thread).
  std::atexit([] { Log().flush(); });
  return log;
}

void write(spdlog::level::level_enum level, const rt::Value& message) {
  spdlog::logger& log = Log();
  // Returning here means no to_text runs for a line the level drops.
  if (!log.should_log(level)) return;
  // The string_view overload: the text is never read as a format. A text message is passed as it
  // is, without a copy.
  if (const std::string* text = message.if_text()) {
    log.log(level, spdlog::string_view_t(*text));
    return;
  }
  const std::string text = message.to_text();
  log.log(level, spdlog::string_view_t(text));
}

}  // namespace

rt::Symbol level_symbol(LogLevel level) {
  // Interned once: pe_log asks for a level on every call.
  static const rt::Symbol error("error"), warning("warning"), info("info"), debug("debug");
  switch (level) {
    case LogLevel::error: return error;
    case LogLevel::warning: return warning;
    case LogLevel::info: return info;
    case LogLevel::debug: return debug;
  }
  // Reached only for a value outside the four enumerators.
  return info;
}

spdlog::logger& Log() {
  // Never destroyed: threads may still log while the process exits.
  static const auto* log = new std::shared_ptr<spdlog::logger>(configure_log());
  return **log;
}

rt::Value log_level(const rt::Value&) { return level_symbol(LogLevel::info); }

void pe_debug(const rt::Value&, const rt::Value& message) { write(spdlog::level::debug, message); }

void pe_log(const rt::Value& self, const rt::Value& message) {
  static const rt::Symbol log_level_selector("log_level");
  // The comparison is with :info exactly, so a receiver answering :debug is silenced as well as
  // one answering :warning or :error.
  if (rt::send(self, log_level_selector) == rt::Value(level_symbol(LogLevel::info)))
    write(spdlog::level::info, message);
}

void pe_warn(const rt::Value&, const rt::Value& message) { write(spdlog::level::warn, message); }

void pe_trace(const rt::Value& self, const rt::Value& message) {
  // Outside development builds nothing is captured or logged.
  if (!development_build()) return;
  // From the frame that called pe_trace.
  const auto frames = rt::StackTrace::capture(1).frames(debug_switch() ? 0 : trace_frames_without_debug);
  std::string line(trace_marker);
  line += message.to_text();
  line += part_separator;
  line += boost::algorithm::join(format_backtrace(frames), trace_frame_separator);
  // Going through pe_log makes the trace an info line that the receiver's log_level can silence.
  pe_log(self, line);
}

void pe_report(const rt::Value& self, const rt::Value& exception, const rt::Value& message) {
  // The cast comes first, so an argument that is not an exception fails before any line is built
  // or logged.
  const auto error = exception.as<rt::Exception>();
  std::string line(exception_marker);
  // A nil message leaves this part empty, so the line starts "** Exception **  ** ".
  if (message) line += message.to_text();
  line += part_separator;
  line += inspection(*error);
  line += ' ';
  // No space follows the description: the backtrace marker is appended directly after it.
  line += error->description();
  line += backtrace_marker;
  line += report(*error);
  pe_warn(self, line);
  // Sent after the warning has been queued, so the line is logged even if debug: raises.
  rt::send(self, "debug:", rt::dict({{rt::Symbol("exception"), exception}}));
}

std::string pe_escape_format_specifiers(const rt::Value& text) {
  // For example, 50% becomes 50%%.
  return boost::algorithm::replace_all_copy(text.to_text(), "%", "%%");
}

void init_logging() {
  // Configures the logger now, instead of on the first line logged.
  Log();
  rt::Module& logging = rt::define_module("Logging");
  logging.def("log_level", &log_level);
  logging.def("pe_debug", &pe_debug);
  logging.def("pe_log", &pe_log);
  // The options have no effect.
  logging.def("pe_warn", [](const rt::Value& self, const rt::Value& message, std::optional<rt::Value>) {
    pe_warn(self, message);
  });
  logging.def("pe_trace", [](const rt::Value& self, std::optional<rt::Value> message) {
    pe_trace(self, message.value_or(rt::Value()));
  });
  logging.def("pe_report", [](const rt::Value& self, const rt::Value& exception, std::optional<rt::Value> message) {
    pe_report(self, exception, message.value_or(rt::Value()));
  });
  logging.def("pe_escape_format_specifiers:",
              [](const rt::Value&, const rt::Value& text) { return pe_escape_format_specifiers(text); });
  rt::root_class().include(logging);
}

}  // namespace tessarine
