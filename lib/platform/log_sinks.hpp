// The logging framework's shared sinks: the system log and the terminal.
//
// Contract:
// - system_log_sink() and terminal_sink() answer the same instance for the life of the process.
//   Whoever configures a logger adds them and sets their levels; a sink's level decides which of
//   the logger's lines reach it.
// - Each writes a message's text as it stands: the system-log sink to syslog (the program's name,
//   its process id, facility user), the terminal sink to standard error with a time stamp, the
//   process id and the level around the message. The line format is the platform's.
// - A sink is called on the thread that writes the logger's lines (an asynchronous logger's own
//   worker); both are safe to call from several threads.
// - LogCapture is for tests: while one is alive, every line that reaches either sink is recorded in
//   it (which sink, level, text) instead of being written, so that tests neither fill the system
//   log nor depend on it. Only one capture may be alive at a time.
#pragma once

#include <spdlog/common.h>

#include <string>
#include <vector>

namespace platform {

spdlog::sink_ptr system_log_sink();
spdlog::sink_ptr terminal_sink();

enum class LogSink { system_log, terminal };

struct CapturedLine {
  LogSink sink;
  spdlog::level::level_enum level;
  std::string text;
};

class LogCapture {
 public:
  // Lines logged before the capture began are written out first, not recorded.
  LogCapture();
  // Lines logged while the capture was alive are recorded, not left to be written afterwards.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Waits until every line handed to a registered logger that uses the shared sinks has reached
  // them (a marker line sent after them has: loggers keep their lines in order). Raises std::runtime_error when that
  // takes longer than a few seconds, so that a test fails instead of hanging.
  void flush();
  // Flushes, then answers the recorded lines in the order the sinks received them.
  std::vector<CapturedLine> lines();
  // Flushes, then answers the texts that reached one sink.
  std::vector<std::string> texts(LogSink sink);
};

}  // namespace platform
