/*
 * Tests the exception helpers: the text that report builds, backtrace and format_backtrace on
 * lists of frames, symbolised_stack_trace in release builds, and the ExceptionHandling mix-in that
 * acts as the shared platform exception handler's delegate. kit_test::raised supplies exceptions
 * that carry both a recorded backtrace and a stack of return addresses. LogCapture collects the
 * system-log warnings that the delegate writes. HandleExceptionsTest clears the shared handler's
 * delegate and mask after each test so that none of them leak into the next.
 */
#include "tessarine/core/exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exception_handler.hpp"
#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/environment.hpp"

#include "../kit_test_support.hpp"

namespace {

using kit_test::raised;
using platform::LogSink;
using rt::Value;

// Splits on '\n'; a trailing newline adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The argument must be a list whose items are all texts.
std::vector<std::string> texts_of(const Value& list) {
  std::vector<std::string> texts;
  for (const Value& item : *list.as_list()) texts.push_back(item.as_text());
  return texts;
}

// Used both as a mask passed to the delegate and as the value the handler's mask must equal after
// handle_exceptions.
constexpr std::int64_t all_masks = 0x3ff;

// An object that includes ExceptionHandling.
rt::ObjectRef exception_handling_object() {
  return kit_test::instance_of("HandlingObject",
                               [](rt::Class& cls) { cls.include(*rt::find_module("ExceptionHandling")); });
}

class ExceptionsTest : public ::testing::Test {
 protected:
  platform::LogCapture capture;
};

// The report's own stack runs from the code that asked for it, and ends up in the test program.
void expect_reporting_stack(const std::vector<std::string>& frames) {
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames.front().find("exceptions_test.cpp:"), std::string::npos) << frames.front();
}

TEST_F(ExceptionsTest, ReportIsDescriptionReportingStackAndBacktrace) {
  const Value exception = raised("boom");
  const auto recorded = exception.as<rt::Exception>()->backtrace();
  ASSERT_FALSE(recorded.empty());

  const auto lines = lines_of(tessarine::report(*exception.as<rt::Exception>()));
  // At least the description, one reporting frame and the whole backtrace must be present.
  ASSERT_GT(lines.size(), 2 + recorded.size());
  EXPECT_EQ(lines[0], "boom");
  const std::size_t marker = lines.size() - recorded.size();
  expect_reporting_stack({lines.begin() + 1, lines.begin() + std::ptrdiff_t(marker)});
  EXPECT_EQ(lines[marker], ":::" + recorded[0]);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + std::ptrdiff_t(marker) + 1, lines.end()),
            std::vector<std::string>(recorded.begin() + 1, recorded.end()));
  // Only the first backtrace line may begin with ":::".
  for (std::size_t i = 1; i < marker; ++i) EXPECT_NE(lines[i].rfind(":::", 0), 0u) << lines[i];
}

// A singleton backtrace answering nil leaves no recorded frames, so no ":::" marker may appear
// anywhere in the report.
TEST_F(ExceptionsTest, ReportWithoutBacktraceEndsWithTheReportingStack) {
  const Value exception = raised("no trace");
  exception.as<rt::Exception>()->define_singleton_method("backtrace",
                                                         [](rt::Object&, rt::Args, const Value&) { return Value(); });

  const auto lines = lines_of(rt::send(exception, "report").as_text());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "no trace");
  for (const auto& line : lines) EXPECT_EQ(line.find(":::"), std::string::npos) << line;
  EXPECT_TRUE(std::any_of(lines.begin() + 1, lines.end(), [](const std::string& frame) {
    return frame.find("exceptions_test.cpp:") != frame.npos;
  })) << "the reporting stack reaches the test";
}

TEST_F(ExceptionsTest, BacktraceAnswersTheFramesRecordedWhereTheExceptionWasRaised) {
  const Value exception = raised("boom");
  const Value frames = rt::send(exception, "backtrace");
  EXPECT_EQ(texts_of(frames), exception.as<rt::Exception>()->backtrace());
  const auto texts = texts_of(frames);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& frame) { return frame.find("kit_test::raised") != frame.npos; }));
}

// Each frame loses everything up to its last slash. The expected results also cut "my-file.cpp"
// down to "file.cpp". Frames that are already bare, and entries without a file, such as a bare
// function or an address, come back unchanged.
TEST_F(ExceptionsTest, FormatBacktraceDropsTheDirectoryBeforeTheSourceFile) {
  const struct {
    std::string frame;
    std::string formatted;
  } cases[] = {
      {"/abs/path/file.cpp:42:in `ns::fn(args)'", "file.cpp:42:in `ns::fn(args)'"},
      {"relative/dir/x_y.hpp:3:in `f()'", "x_y.hpp:3:in `f()'"},
      {"/home/u/v1.2/src/a.cc:7:in `g'", "a.cc:7:in `g'"},
      {"/usr/include/c++/12/bits/std_function.h:290:in `std::function<void ()>::operator()() const'",
       "std_function.h:290:in `std::function<void ()>::operator()() const'"},
      {"/src/my-file.cpp:1:in `h'", "file.cpp:1:in `h'"},
      {"file.cpp:9:in `already_bare'", "file.cpp:9:in `already_bare'"},
      {"ns::function_without_file()", "ns::function_without_file()"},
      {"0x7f3a12", "0x7f3a12"},
  };
  std::vector<Value> frames;
  for (const auto& c : cases) frames.emplace_back(c.frame);
  const Value receiver(rt::list(frames));

  const Value formatted = rt::send(receiver, "format_backtrace");
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.formatted);
  EXPECT_EQ(texts_of(formatted), expected);
  // format_backtrace answers a new list and leaves the receiver alone; an empty list gives an
  // empty list.
  EXPECT_EQ(receiver, Value(rt::list(frames))) << "the receiver is left unchanged";
  EXPECT_TRUE(rt::send(Value(rt::list()), "format_backtrace").as_list()->empty());
}

// Without the development environment, the answer is the stack's return addresses as a list of
// values, in stack order.
TEST_F(ExceptionsTest, SymbolisedStackTraceInReleaseBuildsIsTheReturnAddresses) {
  if (tessarine::development_build()) GTEST_SKIP() << "this program is linked with the development environment";
  const Value exception = raised("boom");
  std::vector<Value> addresses;
  for (auto address : exception.as<rt::Exception>()->stack().addresses()) addresses.emplace_back(address);
  EXPECT_EQ(rt::send(exception, "symbolised_stack_trace"), Value(rt::list(addresses)));
}

// For every mask tried, including 0, the delegate writes one warning headed with the exception's
// class and message, and answers false.
TEST_F(ExceptionsTest, TheHandlersDelegateReportsEachExceptionAndAnswersFalse) {
  rt::ObjectRef delegate = exception_handling_object();
  const Value handler(platform::ExceptionHandler::shared().self());
  const std::int64_t masks[] = {platform::NSLogUncaughtExceptionMask, platform::NSHandleTopLevelExceptionMask,
                                platform::NSLogOtherExceptionMask, 0, all_masks};
  for (std::int64_t mask : masks) {
    EXPECT_EQ(delegate->send("exceptionHandler:shouldLogException:mask:", handler, raised("masked"), mask),
              Value(false));
  }
  const auto warnings = capture.texts(LogSink::system_log);
  ASSERT_EQ(warnings.size(), std::size(masks));
  for (const auto& line : warnings) EXPECT_EQ(line.rfind("** Exception **  ** #<RuntimeError: masked> masked", 0), 0u);
}

class HandleExceptionsTest : public ExceptionsTest {
 protected:
  // The handler is shared by the whole process, so its delegate and mask are reset before any
  // later test runs.
  void TearDown() override {
    platform::ExceptionHandler::shared().set_delegate(nullptr);
    platform::ExceptionHandler::shared().set_mask(0);
  }
};

// handle_exceptions answers the receiver and installs it as the shared handler's delegate with the
// all_masks value.
TEST_F(HandleExceptionsTest, InstallsTheReceiverAsDelegateWithEveryMask) {
  rt::ObjectRef delegate = exception_handling_object();
  EXPECT_EQ(delegate->send("handle_exceptions"), Value(delegate));
  EXPECT_EQ(platform::ExceptionHandler::shared().delegate(), delegate);
  EXPECT_EQ(platform::ExceptionHandler::shared().mask(), static_cast<std::uint32_t>(all_masks));
}

// Both a runtime error and a standard library exception escaping a platform callback must reach
// the delegate. The standard one is reported as an NSException. Because the delegate answers
// false, nothing is written to stderr.
TEST_F(HandleExceptionsTest, ExceptionsEscapingPlatformCallbacksAreReportedByTheDelegate) {
  exception_handling_object()->send("handle_exceptions");
  testing::internal::CaptureStderr();
  platform::run_platform_callback([] { throw rt::RuntimeError("from a callback"); });
  platform::run_platform_callback([] { throw std::runtime_error("from a library"); });
  const std::string written_by_handler = testing::internal::GetCapturedStderr();

  const auto warnings = capture.texts(LogSink::system_log);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("** Exception **  ** #<RuntimeError: from a callback> from a callback", 0), 0u);
  EXPECT_EQ(warnings[1].rfind("** Exception **  ** #<NSException: from a library> from a library", 0), 0u);
  EXPECT_EQ(written_by_handler, "") << "the delegate answered false, so the handler logs nothing itself";
}

}  // namespace
