// The logging helpers every object answers (the mix-in `Logging`, included into NSObject) and the
// shared logger `Log` they write through.
//
// Contract:
// - `Log` is one asynchronous logger (a BatchingLogger: one worker of its own, one FIFO queue that
//   the worker drains in batches and that wakes it only when it sleeps; a full queue makes the
//   caller wait, so no line is lost), registered in spdlog under the name "Log". A line's time
//   stamp and thread are those of the call. Its sinks are the platform's shared system-log sink at
//   level warning and terminal sink at every level; its own (global) level is info, so debug lines
//   reach no sink. It is configured once, by init_logging() or on first use, and never afterwards.
// - `Log().flush()` returns once every line logged before it has reached the sinks. The process's
//   normal end (a return from main, exit() on any thread) does the same; the logger is never
//   destroyed, so threads may log while the process exits.
// - Every helper takes a message of any kind and writes its text form exactly as it stands: the
//   text is never read as a format. The text is made on the caller's thread (so an exception
//   raised by a description reaches the caller), and not at all for a line the level drops.
// - Levels, as `log_level` answers them, are the symbols :error, :warning, :info and :debug.
//   `pe_log` writes only when the receiver's `log_level` (asked by message, so a class overrides
//   it by defining `log_level`) is exactly :info.
// - Safe from any thread; the helpers keep no state of their own.
#pragma once

#include <spdlog/logger.h>

#include <string>

#include "runtime/object.hpp"

namespace tessarine {

enum class LogLevel { error, warning, info, debug };

// The level as `log_level` answers it.
rt::Symbol level_symbol(LogLevel level);

// The shared logger.
spdlog::logger& Log();

// The helpers; `self` is the receiver of the message of the same name.
rt::Value log_level(const rt::Value& self);
void pe_debug(const rt::Value& self, const rt::Value& message);
void pe_log(const rt::Value& self, const rt::Value& message);
void pe_warn(const rt::Value& self, const rt::Value& message);
// Development builds only: "** TRACE ", the message, " ** " and the caller's stack (six frames
// unless the debug switch is on, each without its directory, joined by " - "), with pe_log.
void pe_trace(const rt::Value& self, const rt::Value& message = {});
// One warning line "** Exception ** <message> ** <inspection> <description>** backtrace: <report>",
// then sends the receiver `debug:` with {exception: exception}. Raises TypeError when
// `exception` is not an exception.
void pe_report(const rt::Value& self, const rt::Value& exception, const rt::Value& message = {});
// The text form with every "%" doubled.
std::string pe_escape_format_specifiers(const rt::Value& text);

// Configures `Log` and includes `Logging` into NSObject.
void init_logging();

}  // namespace tessarine
