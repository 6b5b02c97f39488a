/*
 * Tests the MsgLogging module: once a class includes it, a message with no handler prints one line
 * to standard output and answers nil rather than raising. The line holds the receiver's
 * description, the selector, the inspected arguments and the block's text form. A class without
 * the module still raises NoMethodError.
 */
#include "tessarine/core/msg_logging.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

#include "../kit_test_support.hpp"

namespace {

using rt::Value;

rt::ObjectRef tracing_object() {
  return kit_test::instance_of("MessageTracer", [](rt::Class& cls) { cls.include(*rt::find_module("MsgLogging")); });
}

TEST(MsgLoggingTest, AnUnhandledMessageWritesOneLineAndAnswersNil) {
  rt::ObjectRef tracer = tracing_object();
  // The block's description is the text that ends the printed line.
  const Value block(rt::callable([] {}, "#<Proc:block>"));
  const struct {
    std::function<Value()> send;
    std::string tail;
  } cases[] = {
      {[&] { return tracer->send("frobnicate"); }, "#frobnicate called with [], \n"},
      {[&] { return tracer->send("open:with:", "url", rt::Symbol("safari")); },
       "#open:with: called with [\"url\", :safari], \n"},
      {[&] { return tracer->send_with_block("each", block, 1); }, "#each called with [1], #<Proc:block>\n"},
  };
  // Each line is "#selector called with [args], " followed by the block's text, empty when there
  // is none.
  for (const auto& c : cases) {
    // Standard output is captured per case, so each case's line is compared alone.
    testing::internal::CaptureStdout();
    const Value answer = c.send();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), tracer->description() + c.tail);
    EXPECT_TRUE(answer.is_nil());
  }
}

TEST(MsgLoggingTest, NoClassIncludesItByDefault) {
  EXPECT_THROW(rt::root_class().new_instance()->send("frobnicate"), rt::NoMethodError);
}

}  // namespace
