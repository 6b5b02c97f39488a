/*
 * Tests Timer scheduling on run loops. A scheduled timer sends its selector to its target, passing
 * the timer as the argument, on the loop of the thread that scheduled it, and only while that
 * thread runs its loop. A repeating timer keeps firing until it is invalidated, even after errors,
 * which are reported on stderr, while a one-shot timer fires once on a later turn and invalidates
 * itself. Invalidation works from the target itself and from another thread, and adding a timer to
 * another thread's loop throws.
 */
#include "platform/timer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/run_loop.hpp"
#include "platform/task_environment.hpp"
#include "recorder.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

class TimerTest : public ::testing::Test {
 protected:
  TaskEnvironment env;
  rt::Class& timer_class = rt::class_named("NSTimer");
};

TEST_F(TimerTest, ARepeatingTimerSendsItselfToItsTargetUntilInvalidatedFromItsTarget) {
  std::shared_ptr<Timer> timer;
  int fires = 0;
  Recorder target({"tick:"}, [&](const std::string&, rt::Args args) {
    EXPECT_EQ(args[0], rt::Value(timer));
    // The timer invalidates itself from inside its own callback on the third fire; the target
    // reads the timer through the shared_ptr that is assigned just below.
    if (++fires == 3) timer->invalidate();
    return rt::Value();
  });
  timer = Timer::scheduled(0.001, target.object, rt::Symbol("tick:"), "info", true);
  ASSERT_TRUE(env.run_until([&] { return fires == 3; }));
  EXPECT_FALSE(timer->is_valid());
  for (const Message& message : target.messages) EXPECT_TRUE(message.on_main_thread);
  // Many intervals on: a timer still on the loop would have fired again.
  EXPECT_FALSE(env.run_until([&] { return fires > 3; }, 50ms));
}

TEST_F(TimerTest, ATimerThatDoesNotRepeatFiresOnceAndInvalidatesItself) {
  Recorder target({"fired"});
  const rt::Value timer = timer_class.send("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:", 0,
                                           target.object, "fired", rt::Value(), false);
  EXPECT_EQ(rt::send(timer, "isValid"), rt::Value(true));
  EXPECT_TRUE(target.messages.empty()) << "never at once";
  ASSERT_TRUE(env.run_until([&] { return !target.messages.empty(); }));
  // Keeps running after the first fire to show that no second fire follows.
  env.run_until_idle();
  EXPECT_EQ(target.selectors(), (std::vector<std::string>{"fired"}));
  EXPECT_EQ(rt::send(timer, "isValid"), rt::Value(false));
}

TEST_F(TimerTest, AMainLoopTimerThatRaisesIsReportedAndKeepsFiring) {
  int fires = 0;
  Recorder target({"fail"}, [&](const std::string&, rt::Args) -> rt::Value {
    ++fires;
    throw rt::RuntimeError("tick failed");
  });
  const auto timer = Timer::scheduled(0.001, target.object, rt::Symbol("fail"), {}, true);
  ::testing::internal::CaptureStderr();
  const bool fired_twice = env.run_until([&] { return fires == 2; });
  const std::string reported = ::testing::internal::GetCapturedStderr();
  // Invalidated before the ASSERT so that the timer stops even when the assertion fails and ends
  // the test early.
  timer->invalidate();
  ASSERT_TRUE(fired_twice);
  EXPECT_NE(reported.find("tick failed"), std::string::npos) << reported;
}

TEST_F(TimerTest, ATimerFiresOnTheLoopOfTheThreadThatScheduledItOnlyWhileThatThreadRunsIt) {
  int fires = 0;
  std::thread::id fired_on;
  std::thread([&] {
    Recorder target({"tick"}, [&](const std::string&, rt::Args) {
      ++fires;
      fired_on = std::this_thread::get_id();
      return rt::Value();
    });
    const auto timer = Timer::scheduled(0.001, target.object, rt::Symbol("tick"), {}, true);
    // Adding the timer again to the loop it is already on is a no-op and causes no double firing.
    RunLoop::current().add_timer(timer);  // already there: nothing changes
    // Sleeping without running this thread's loop leaves the timer unfired, even though the main
    // loop may be turning elsewhere.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fires, 0) << "nobody ran the thread's loop";
    EXPECT_TRUE(RunLoop::current().run_until([&] { return fires == 2; }, 10s));
    EXPECT_EQ(fired_on, std::this_thread::get_id());
    // The timer already belongs to this thread's loop, and env's loop belongs to the main thread,
    // so the call throws logic_error.
    EXPECT_THROW(env.loop().add_timer(timer), std::logic_error) << "on another loop, and from the wrong thread";
    timer->invalidate();
  }).join();
  EXPECT_EQ(fires, 2);
}

TEST_F(TimerTest, InvalidatingFromAnotherThreadStopsTheTimer) {
  int fires = 0;
  Recorder target({"tick"}, [&](const std::string&, rt::Args) {
    ++fires;
    return rt::Value();
  });
  const auto timer = Timer::scheduled(0.001, target.object, rt::Symbol("tick"), {}, true);
  ASSERT_TRUE(env.run_until([&] { return fires == 1; }));
  std::thread([&] { timer->invalidate(); }).join();
  EXPECT_FALSE(timer->is_valid());
  // Invalidating from another thread takes effect at once: the main loop fires it no more during
  // the next 50 ms.
  EXPECT_FALSE(env.run_until([&] { return fires > 1; }, 50ms));
}

}  // namespace
}  // namespace platform
