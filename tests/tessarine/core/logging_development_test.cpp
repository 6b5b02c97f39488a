/*
 * Tests pe_trace in a development build, where it writes one info line to the terminal made of a
 * marked message followed by call-stack frames. The frames are cut to six from the caller unless
 * the debug switch is on, and the receiver's log level can suppress the line. The fixture asserts
 * a development build before each test and turns the debug switch off afterwards so no setting
 * leaks into later tests. traced_frames checks the line's prefix, then splits what follows into
 * frames.
 */
#include "tessarine/core/logging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/environment.hpp"

#include "../kit_test_support.hpp"

namespace {

using platform::LogSink;
using rt::Value;

constexpr std::string_view frame_separator = " - ";

// Splits at every occurrence by dropping each part and its separator from text; what remains after
// the last separator is the final part, so "a - b" gives [a, b] and text without a separator gives
// one part.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (std::size_t at; (at = text.find(separator)) != text.npos; text.remove_prefix(at + separator.size()))
    parts.emplace_back(text.substr(0, at));
  parts.emplace_back(text);
  return parts;
}

class DevelopmentLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tessarine::development_build()); }
  void TearDown() override { tessarine::set_debug_switch(false); }

  // The frames of the one trace line written, after checking what precedes them.
  std::vector<std::string> traced_frames(const std::string& begins) {
    const auto lines = capture.texts(LogSink::terminal);
    EXPECT_TRUE(capture.texts(LogSink::system_log).empty()) << "a trace line is an info line";
    // rfind(begins, 0) == 0 is a starts-with test.
    if (lines.size() != 1 || lines[0].rfind(begins, 0) != 0) {
      ADD_FAILURE() << "expected one line beginning with '" << begins << "', got " << lines.size() << ": "
                    << (lines.empty() ? "" : lines[0]);
      // An empty result also makes the callers' size checks fail.
      return {};
    }
    return split(std::string_view(lines[0]).substr(begins.size()), frame_separator);
  }

  rt::ObjectRef plain = rt::root_class().new_instance();
  platform::LogCapture capture;
};

TEST_F(DevelopmentLoggingTest, TraceNamesTheMessageAndSixFramesFromTheCaller) {
  tessarine::pe_trace(plain->self_value(), "here");
  const auto frames = traced_frames("** TRACE here ** ");
  ASSERT_EQ(frames.size(), 6u);
  // The first frame is this file's own call site, given as a file name and line without a
  // directory.
  EXPECT_EQ(frames[0].rfind("logging_development_test.cpp:", 0), 0u) << "begins with the calling frame: " << frames[0];
  for (const auto& frame : frames) EXPECT_NE(frame.front(), '/') << "no directory: " << frame;
}

TEST_F(DevelopmentLoggingTest, TraceWithoutMessageKeepsBothMarkers) {
  // With no message the two spaces around it stay, giving "** TRACE  ** ".
  plain->send("pe_trace");
  EXPECT_EQ(traced_frames("** TRACE  ** ").size(), 6u);
}

TEST_F(DevelopmentLoggingTest, TheDebugSwitchKeepsEveryFrame) {
  tessarine::set_debug_switch(true);
  tessarine::pe_trace(plain->self_value(), "all");
  // gtest alone puts more than six frames between main and a test body.
  EXPECT_GT(traced_frames("** TRACE all ** ").size(), 6u);
}

TEST_F(DevelopmentLoggingTest, TraceFollowsTheReceiversLogLevel) {
  // A receiver logging at warning drops the trace, since a trace is an info line.
  kit_test::object_logging_at(tessarine::LogLevel::warning)->send("pe_trace", "quiet");
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
