/*
 * Tests the logging helpers that every value answers: pe_debug, pe_log, pe_warn, pe_report,
 * pe_escape_format_specifiers: and, in release builds, pe_trace. Lines go to the terminal and,
 * from warning up, also to the system log. pe_log writes only when the receiver logs at info,
 * pe_debug is held back by the global info level, and pe_report writes whatever the receiver's
 * level. Each test starts from a plain root-class instance and freshly captured sinks;
 * debug_recorder stands in for a receiver whose debug: receives the reported exception.
 */
#include "tessarine/core/logging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/environment.hpp"

#include "../kit_test_support.hpp"

namespace {

using kit_test::object_logging_at;
using kit_test::raised;
using platform::LogSink;
using rt::Value;
using tessarine::LogLevel;

// An object that keeps what its `debug:` was sent.
rt::ObjectRef debug_recorder() {
  return kit_test::instance_of("DebugRecorder", [](rt::Class& cls) {
    // Keeps only the latest info, replacing any earlier one.
    cls.def("debug:", [](rt::Object& self, const Value& info) { self.set_field("debugged", info); });
  });
}

class LoggingTest : public ::testing::Test {
 protected:
  rt::ObjectRef plain = rt::root_class().new_instance();
  platform::LogCapture capture;
};

TEST_F(LoggingTest, DebugLinesAreDroppedAtTheGlobalLevelInfo) {
  // Both the message form and the free function drop the line, and the receiver kind does not
  // matter.
  plain->send("pe_debug", "not written");
  tessarine::pe_debug(Value("a text"), "nor this");
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LoggingTest, WarningsReachBothSinksAndInfoOnlyTheTerminal) {
  plain->send("pe_log", "an info line");
  plain->send("pe_warn", "a warning line");
  // A trailing options dictionary is accepted and adds nothing to the written text.
  plain->send("pe_warn", "with options", rt::dict({{rt::Symbol("ignored"), true}}));

  EXPECT_EQ(capture.texts(LogSink::system_log), (std::vector<std::string>{"a warning line", "with options"}));
  EXPECT_EQ(capture.texts(LogSink::terminal),
            (std::vector<std::string>{"an info line", "a warning line", "with options"}));
  for (const auto& line : capture.lines()) {
    // Each line keeps its own spdlog level: info for pe_log, warn for pe_warn.
    EXPECT_EQ(line.level, line.text == "an info line" ? spdlog::level::info : spdlog::level::warn) << line.text;
  }
}

TEST_F(LoggingTest, PeLogWritesOnlyWhenTheReceiversLogLevelIsInfo) {
  EXPECT_EQ(plain->send("log_level"), Value(rt::Symbol("info")));
  // At warning, debug and error pe_log writes nothing while pe_warn still does, so the terminal
  // holds the three warnings and then the single info-level log.
  for (LogLevel level : {LogLevel::warning, LogLevel::debug, LogLevel::error}) {
    rt::ObjectRef quiet = object_logging_at(level);
    quiet->send("pe_log", "never written");
    quiet->send("pe_warn", "warned at " + tessarine::level_symbol(level).name());
  }
  object_logging_at(LogLevel::info)->send("pe_log", "logged at info");

  EXPECT_EQ(capture.texts(LogSink::terminal),
            (std::vector<std::string>{"warned at warning", "warned at debug", "warned at error", "logged at info"}));
}

TEST_F(LoggingTest, PeReportIsWrittenWhatEverTheLogLevel) {
  // The receiver logs at warning, yet the report still reaches the system log.
  object_logging_at(LogLevel::warning)->send("pe_report", raised("boom"));
  ASSERT_EQ(capture.texts(LogSink::system_log).size(), 1u);
}

TEST_F(LoggingTest, EveryValueAnswersTheHelpers) {
  // Text, nil and list receivers all answer the helpers.
  rt::send(Value("a text"), "pe_log", "from a text");
  rt::send(Value(), "pe_warn", "from nil");
  rt::send(Value(rt::list({1})), "pe_log", "from a list");
  EXPECT_EQ(capture.texts(LogSink::terminal), (std::vector<std::string>{"from a text", "from nil", "from a list"}));
}

TEST_F(LoggingTest, MessagesAreWrittenAsTheyStandInTheirTextForm) {
  const struct {
    Value message;
    std::string written;
  } cases[] = {
      {"100% sure: %s %d %@ %%", "100% sure: %s %d %@ %%"},
      {"braces {} {0} {:x}", "braces {} {0} {:x}"},
      {42, "42"},
      {Value(), ""},
      {rt::Symbol("sym"), "sym"},
      {rt::list({1, "a"}), "[1, \"a\"]"},
  };
  // Printf- and fmt-style sequences are written literally; nil becomes an empty text and a list
  // its inspected form.
  for (const auto& c : cases) plain->send("pe_warn", c.message);
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.written);
  EXPECT_EQ(capture.texts(LogSink::system_log), expected);
  EXPECT_EQ(capture.texts(LogSink::terminal), expected);
}

TEST_F(LoggingTest, EscapingDoublesEveryPercentSign) {
  const struct {
    Value text;
    std::string escaped;
  } cases[] = {
      {"%", "%%"}, {"%%", "%%%%"}, {"no sign", "no sign"}, {"50% of %d", "50%% of %%d"}, {"", ""}, {7, "7"},
  };
  for (const auto& c : cases) {
    // Each % doubles, so "50% of %d" becomes "50%% of %%d"; the number 7 is turned into text
    // first.
    EXPECT_EQ(plain->send("pe_escape_format_specifiers:", c.text), Value(c.escaped)) << c.text.inspect();
  }
}

TEST_F(LoggingTest, PeReportWritesOneExceptionLineAndSendsDebugTheException) {
  rt::ObjectRef reporter = debug_recorder();
  const Value exception = raised("boom");
  reporter->send("pe_report", exception, "dispatching x");

  const auto system_log = capture.texts(LogSink::system_log);
  ASSERT_EQ(system_log.size(), 1u);
  // The line holds the message, then the exception's inspected form and its message, then the
  // backtrace; only its beginning is compared.
  EXPECT_EQ(system_log[0].rfind("** Exception ** dispatching x ** #<RuntimeError: boom> boom** backtrace: boom\n", 0),
            0u)
      << system_log[0];
  EXPECT_EQ(capture.texts(LogSink::terminal), system_log);
  // debug: receives a dictionary whose :exception key holds the exception.
  EXPECT_EQ(reporter->field("debugged"), Value(rt::dict({{rt::Symbol("exception"), exception}})));
}

TEST_F(LoggingTest, ExceptionLineWithoutMessageOrExceptionMessage) {
  const struct {
    Value message;
    std::string exception_message;
    std::string begins;
  } cases[] = {
      {Value(), "boom", "** Exception **  ** #<RuntimeError: boom> boom** backtrace: boom\n"},
      {false, "boom", "** Exception **  ** #<RuntimeError: boom> boom** backtrace: boom\n"},
      {0, "boom", "** Exception ** 0 ** #<RuntimeError: boom> boom** backtrace: boom\n"},
      {"m", "", "** Exception ** m ** RuntimeError ** backtrace: \n"},
  };
  // Nil and false leave the message slot empty while 0 is written as "0"; an exception with an
  // empty message shows only its class name.
  for (const auto& c : cases) tessarine::pe_report(plain->self_value(), raised(c.exception_message), c.message);
  const auto lines = capture.texts(LogSink::system_log);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(cases[i].begins, 0), 0u) << lines[i];
}

TEST_F(LoggingTest, PeReportOfSomethingThatIsNoExceptionRaisesAndWritesNothing) {
  // The TypeError comes before anything is written.
  EXPECT_THROW(plain->send("pe_report", "not an exception"), rt::TypeError);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LoggingTest, PeTraceWritesNothingInReleaseBuilds) {
  // Only meaningful when linked without the development environment; there pe_trace writes
  // nothing, with or without a message.
  if (tessarine::development_build()) GTEST_SKIP() << "this program is linked with the development environment";
  plain->send("pe_trace");
  plain->send("pe_trace", "with a message");
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
