// Exception reports: `report`, `backtrace` and `symbolised_stack_trace` on NSException (every
// exception of the system), `format_backtrace` on lists (NSArray), and the mix-in
// `ExceptionHandling`, which makes its includer the delegate of the platform's exception handler.
//
// Contract:
// - Every exception records its call stack where it is made (rt::Exception), so `backtrace`
//   answers those frame texts, innermost first; nil only for an exception without frames.
// - `report` asks the exception for its `backtrace` by message, so a class (or one exception) may
//   answer it differently; it catches nothing.
// - `symbolised_stack_trace`: release builds answer the return addresses (integers) and run
//   nothing; development builds run "atos -d -p PID ADDRESSES" through "/bin/sh -c" and answer its
//   standard output, empty text when the command fails (Debian has no atos).
// - Safe from any thread; nothing here keeps state. `handle_exceptions` changes the process-wide
//   handler, once, for the life of the process.
#pragma once

#include <string>
#include <vector>

#include "runtime/errors.hpp"

namespace tessarine {

// "#<Class: message>", or the class name alone when the message is empty.
std::string inspection(const rt::Exception& exception);
// The description, a line break and the reporting code's stack (from the caller of report) one
// frame a line; then, when the exception answers a backtrace, a line break, ":::" and the
// backtrace one frame a line.
std::string report(rt::Exception& exception);
rt::Value backtrace(const rt::Exception& exception);
rt::Value symbolised_stack_trace(const rt::Exception& exception);
// Each frame without the part before its source file's name ("/src/lib/x.cpp:3:in `f'" becomes
// "x.cpp:3:in `f'"); a frame naming no source file stays unchanged.
std::vector<std::string> format_backtrace(const std::vector<std::string>& frames);

// ExceptionHandling: sets the shared NSExceptionHandler's mask to all ten masks and its delegate
// to `self`; answers `self`.
rt::Value handle_exceptions(rt::Object& self);
// exceptionHandler:shouldLogException:mask: — reports the exception with pe_report and answers
// false, so the handler does not log it again.
bool exception_handler_should_log_exception(rt::Object& self, const rt::Value& exception);

// Registers the operations on NSException and NSArray and the mix-in ExceptionHandling.
void init_exceptions();

}  // namespace tessarine
