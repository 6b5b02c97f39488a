/*
 * Gives exceptions their reports and frame lists, and routes exceptions from the platform's
 * exception handler to pe_report. report joins the exception's description, the reporting code's
 * captured stack and, through a message send, whatever backtrace the exception answers; backtrace
 * answers the frames the exception recorded. symbolised_stack_trace turns the recorded return
 * addresses into a shell command only in development builds. format_backtrace strips each frame up
 * to its source file name with one shared compiled pattern. init_exceptions registers all of these
 * on NSException, on the list class and on the ExceptionHandling module, so none answers as a
 * message before it has run.
 */
#include "tessarine/core/exceptions.hpp"

#include <unistd.h>

#include <boost/algorithm/string/join.hpp>
#include <cstdint>
#include <cstdio>
#include <regex>

#include "platform/command.hpp"
#include "platform/exception_handler.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

// Used both between the description and the stack and between frames, so a report has one frame
// per line.
constexpr const char* frame_separator = "\n";
// Precedes the exception's own backtrace so it can be told apart from the reporting code's stack,
// which comes first.
constexpr std::string_view backtrace_marker = ":::";
constexpr std::string_view symbolise_command = "atos -d -p ";

// Five kinds of exception, each with its log and its handle mask, or-ed together so
// handle_exceptions asks for all of them at once.
constexpr std::int64_t all_exception_masks =
    platform::NSLogUncaughtExceptionMask | platform::NSHandleUncaughtExceptionMask |
    platform::NSLogUncaughtSystemExceptionMask | platform::NSHandleUncaughtSystemExceptionMask |
    platform::NSLogUncaughtRuntimeErrorMask | platform::NSHandleUncaughtRuntimeErrorMask |
    platform::NSLogTopLevelExceptionMask | platform::NSHandleTopLevelExceptionMask | platform::NSLogOtherExceptionMask |
    platform::NSHandleOtherExceptionMask;

// The shortest leading part of a frame that is followed by a source file's name: word
// characters, a dot and a C or C++ source or header extension.
const std::regex& frame_directory() {
  // The lazy ".*?" stops at the first file name, and group 1 keeps just the name with its
  // extension; \b requires the extension to end there, so "/a/x.cpp:3" matches up to "x.cpp". The
  // static compiles the pattern once.
  static const std::regex pattern(R"(^.*?(\w+\.(?:cpp|cc|cxx|c|hpp|hh|hxx|h|ipp|tcc|inl)\b))");
  return pattern;
}

// The application's process identifier. The application object answers it as `pid`; this
// process is the application, so it is asked of the system here, where no application object
// may exist yet.
pid_t application_pid() { return ::getpid(); }

// The texts of a list of frames.
std::vector<std::string> frame_texts(const rt::Value& frames) {
  std::vector<std::string> texts;
  // Keeps the list's order, so an innermost-first backtrace stays innermost first.
  for (const rt::Value& frame : *frames.as_list()) texts.push_back(frame.to_text());
  return texts;
}

std::string hex(std::uintptr_t address) {
  // Each byte needs at most two hex digits, plus the terminator, so snprintf always has room for
  // the whole address.
  char text[2 * sizeof address + 1];
  // No 0x prefix: 4096 becomes "1000".
  std::snprintf(text, sizeof text, "%jx", static_cast<std::uintmax_t>(address));
  return text;
}

}  // namespace

std::string inspection(const rt::Exception& exception) {
  if (exception.message().empty()) return exception.class_name();
  return "#<" + exception.class_name() + ": " + exception.message() + ">";
}

std::string report(rt::Exception& exception) {
  // The stack captured here is the reporting code's, not the exception's; the exception's own
  // frames come only from the send below.
  std::string text = exception.description() + frame_separator +
                     boost::algorithm::join(rt::StackTrace::capture(1).frames(), frame_separator);
  // A nil answer, as for an exception without frames, drops the whole marker section including its
  // line break.
  if (const rt::Value frames = exception.send("backtrace")) {
    text += frame_separator;
    text += backtrace_marker;
    text += boost::algorithm::join(frame_texts(frames), frame_separator);
  }
  return text;
}

rt::Value backtrace(const rt::Exception& exception) {
  // An exception without recorded frames answers nil rather than an empty list, which report takes
  // as no backtrace.
  if (exception.stack().empty()) return {};
  return rt::to_value(exception.backtrace());
}

rt::Value symbolised_stack_trace(const rt::Exception& exception) {
  const std::vector<std::uintptr_t> addresses = exception.stack().addresses();
  // Release builds stop here and answer the raw integers without running anything.
  if (!development_build()) return rt::to_value(addresses);
  std::vector<std::string> hex_addresses;
  for (std::uintptr_t address : addresses) hex_addresses.push_back(hex(address));
  // Example: pid 812 and addresses 4096 and 8192 give "atos -d -p 812 1000 2000".
  const std::string command = std::string(symbolise_command) + std::to_string(application_pid()) + " " +
                              boost::algorithm::join(hex_addresses, " ");
  // A failing command is not detected: its (empty) output is the answer.
  return platform::run_command(command, platform::Output::capture).output;
}

std::vector<std::string> format_backtrace(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  out.reserve(frames.size());
  for (const std::string& frame : frames)
    out.push_back(std::regex_replace(frame, frame_directory(), "$1", std::regex_constants::format_first_only));
  return out;
}

rt::Value handle_exceptions(rt::Object& self) {
  // Both settings below replace whatever the handler had, so the last includer to call this
  // becomes its delegate.
  const rt::Value handler = rt::class_named("NSExceptionHandler").send("defaultExceptionHandler");
  rt::send(handler, "setExceptionHandlingMask:", all_exception_masks);
  rt::send(handler, "setDelegate:", self.self_value());
  return self.self_value();
}

bool exception_handler_should_log_exception(rt::Object& self, const rt::Value& exception) {
  pe_report(self.self_value(), exception);
  return false;
}

void init_exceptions() {
  rt::Class& exception = rt::class_named("NSException");
  // Each lambda takes its receiver as rt::Exception, so these operations are bound to exceptions
  // only.
  exception.def("report", [](rt::Exception& self) { return report(self); });
  exception.def("backtrace", [](rt::Exception& self) { return backtrace(self); });
  exception.def("symbolised_stack_trace", [](rt::Exception& self) { return symbolised_stack_trace(self); });

  // Registered on the runtime's list class, so any list answers format_backtrace; each element is
  // first turned to text by frame_texts.
  rt::value_class(rt::Kind::list).def("format_backtrace", [](const rt::Value& self) {
    return format_backtrace(frame_texts(self));
  });

  rt::Module& handling = rt::define_module("ExceptionHandling");
  // ExceptionHandling is a module, so these become operations of whichever class includes it, with
  // self the includer.
  handling.def("handle_exceptions", &handle_exceptions);
  // The mask is not read.
  handling.def("exceptionHandler:shouldLogException:mask:",
               [](rt::Object& self, const rt::Value&, const rt::Value& exception, const rt::Value&) {
                 return exception_handler_should_log_exception(self, exception);
               });
}

}  // namespace tessarine
