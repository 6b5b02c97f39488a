// Running work later, repeatedly or in the background: concurrently, periodically, delayed and its
// cancellation, DelayedExecution and NSTimer's new_repeating_timer:.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch_queue.hpp"
#include "platform/log_sinks.hpp"
#include "platform/run_loop.hpp"
#include "platform/task_environment.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/deferred.hpp"

#include "signal.hpp"

namespace {

using namespace std::chrono_literals;
using platform::LogSink;
using rt::Value;

using kit_test::Signal;

// Each test gets a TaskEnvironment that drives the main run loop through run_until and
// run_until_idle, a LogCapture that collects lines per sink, a fresh root-class instance to act as
// receiver, and `ran`, which holds the recorded names in the order they ran.
class DeferredExecutionTest : public ::testing::Test {
 protected:
  // A callable that appends `name` to `ran` (main-thread use only).
  rt::CallableRef record(std::string name) {
    // The name serves twice: it is the text that gets recorded and the callable's own label.
    return rt::callable([this, name] { ran.push_back(name); }, name);
  }

  platform::TaskEnvironment env;
  platform::LogCapture capture;
  rt::ObjectRef object = rt::root_class().new_instance();
  std::vector<std::string> ran;
};

// Each call drops the request still pending from the previous one, so only "third" should run;
// waiting for the first run and then draining the loop shows that nothing else follows it.
TEST_F(DeferredExecutionTest, QuickDelayedCancellingPreviousCallsRunOnlyTheLastOnce) {
  for (const char* name : {"first", "second", "third"}) {
    object->send("delayed_cancelling_previous", 1, record(name));
  }
  ASSERT_TRUE(env.run_until([&] { return !ran.empty(); }));
  env.run_until_idle();
  EXPECT_EQ(ran, (std::vector<std::string>{"third"}));
}

// Three requests target `object` and one targets `other`, with delays of 0 and 0.01; cancel_procs
// must remove all three of `object`'s requests before any of them fires, and leave the request
// aimed at `other` alone.
TEST_F(DeferredExecutionTest, CancelProcsDropsEveryRequestAimedAtTheReceiverAndNoOthers) {
  const rt::ObjectRef other = rt::root_class().new_instance();
  tessarine::delayed(*object, 0, record("mine, first"));
  tessarine::delayed(*object, 0.01, record("mine, second"));
  // Any delayed perform aimed at the receiver, not only those of `delayed`.
  object->send("performSelector:withObject:afterDelay:", "run_proc:", record("mine, performed"), 0);
  // This request is the control: it shares a delay with "mine, second" but not the receiver, so it
  // has to survive the cancel.
  tessarine::delayed(*other, 0.01, record("other's"));

  object->send("cancel_procs");
  ASSERT_TRUE(env.run_until([&] { return !ran.empty(); }));
  env.run_until_idle();
  EXPECT_EQ(ran, (std::vector<std::string>{"other's"}));
}

// Even with a zero delay, `delayed` must not run the block before it returns; the block has to run
// later, on the main thread, once the loop turns. run_proc: is the step that calls a callable and
// returns its result, so a callable that answers 5 gives Value(5).
TEST_F(DeferredExecutionTest, DelayedRunsLaterOnTheMainThreadThroughRunProc) {
  bool on_main = false;
  object->send_with_block("delayed", rt::callable([&] { on_main = platform::Thread::is_main_thread(); }), 0);
  EXPECT_FALSE(on_main) << "never at once";
  ASSERT_TRUE(env.run_until([&] { return on_main; }));
  EXPECT_EQ(object->send("run_proc:", rt::callable([] { return 5; })), Value(5));
}

// The Signals put the steps in a fixed order: the thread schedules its request, the main loop
// drains, main_loop_ran releases the thread, and then the thread runs its own loop. The request
// should run only in that last step, on that thread.
TEST_F(DeferredExecutionTest, DelayedOnAnotherThreadWaitsForThatThreadToRunItsLoop) {
  std::atomic<bool> ran_on_it = false;
  std::thread::id ran_on;
  Signal scheduled, main_loop_ran, done;
  std::thread other([&] {
    tessarine::delayed(*object, 0, rt::callable([&] {
      ran_on = std::this_thread::get_id();
      ran_on_it = true;
    }));
    scheduled.raise();
    // The thread does other work while the main loop runs: nothing performs the request.
    main_loop_ran.wait();
    EXPECT_FALSE(ran_on_it);
    // The 10s limit only caps a failure; the predicate turns true as soon as the thread's loop
    // performs the request.
    EXPECT_TRUE(platform::RunLoop::current().run_until([&] { return ran_on_it.load(); }, 10s));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    done.raise();
  });
  ASSERT_TRUE(scheduled.wait());
  // The main loop is drained and then given another 50ms; if the request ran on the main loop,
  // ran_on_it would turn true here.
  env.run_until_idle();
  EXPECT_FALSE(env.run_until([&] { return ran_on_it.load(); }, 50ms)) << "the main loop is not that thread's";
  main_loop_ran.raise();
  // done is raised only after the thread's own expectations have run, so join never waits on a
  // thread that is still working.
  EXPECT_TRUE(done.wait());
  other.join();
}

// The first callable raises. Its message must reach stderr through the main thread's exception
// handler, and the second callable queued after it must still run.
TEST_F(DeferredExecutionTest, ARaisingDelayedCallableGoesToTheExceptionHandlerOnTheMainThread) {
  tessarine::delayed(*object, 0, rt::callable([]() -> Value { throw rt::RuntimeError("delayed failure"); }));
  tessarine::delayed(*object, 0, record("after it"));
  ::testing::internal::CaptureStderr();
  // Stderr stays captured until "after it" has run, so the failure written before it is inside the
  // capture.
  ASSERT_TRUE(env.run_until([&] { return !ran.empty(); }));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("delayed failure"), std::string::npos);
  EXPECT_EQ(ran, (std::vector<std::string>{"after it"}));
}

// Off the main thread nothing guards the callable. Its RuntimeError escapes run_until on that
// thread and ends the wait long before the 10s limit, because the predicate never turns true.
TEST_F(DeferredExecutionTest, ARaisingDelayedCallableLeavesAnotherThreadsRunOfItsLoop) {
  std::string error;
  std::thread([&] {
    tessarine::delayed(*object, 0, rt::callable([]() -> Value { throw rt::RuntimeError("not guarded"); }));
    try {
      platform::RunLoop::current().run_until([] { return false; }, 10s);
    } catch (const rt::RuntimeError& e) {
      error = e.what();
    }
  }).join();
  EXPECT_EQ(error, "not guarded");
}

// Both callables run on background threads, so note() takes the mutex. off_main is ANDed on every
// call, so a single run on the main thread makes it false for good. The recorded order must be
// callable first, then completion.
TEST_F(DeferredExecutionTest, ConcurrentlyRunsTheCompletionAfterTheCallableOffTheMainThread) {
  std::mutex mutex;
  std::vector<std::string> order;
  bool off_main = true;
  std::atomic<bool> finished = false;
  // Captured by reference and called from background threads, so every read and write of order and
  // off_main happens inside the lock.
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    off_main = off_main && !platform::Thread::is_main_thread();
    order.push_back(std::move(what));
  };
  object->send("concurrently", rt::callable([&] { note("callable"); }), rt::callable([&] {
                 note("completion");
                 finished = true;
               }));
  ASSERT_TRUE(env.run_until([&] { return finished.load(); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"callable", "completion"}));
  EXPECT_TRUE(off_main);
}

// Two sources come from the two argument forms of periodically. Each handler gets its source as
// args[0] and cancels it after a set number of fires: 5 for the first source, 3 for the second.
TEST_F(DeferredExecutionTest, APeriodicallySourceFiresOnTheQueuePeriodicallyUntilCancelledHeldByNoOne) {
  std::atomic<int> first_fires = 0, second_fires = 0, running = 0;
  std::atomic<bool> overlapped = false, on_main = false;
  // `running` counts handlers that are inside at the same moment; if it ever goes above 1, two
  // fires overlapped.
  const auto handler = [&](std::atomic<int>& fires, int cancel_after) {
    return rt::callable([&, cancel_after](rt::Args args) {
      if (++running > 1) overlapped = true;
      on_main = on_main || platform::Thread::is_main_thread();
      if (++fires == cancel_after) rt::send(args[0], "cancel");
      --running;
    });
  };
  // Nobody keeps the sources: they live on until they cancel themselves.
  object->send("periodically", 0.002, 0, 0.001, handler(first_fires, 5));
  object->send_with_block("periodically", handler(second_fires, 3), 0.003);
  ASSERT_TRUE(env.run_until([&] { return first_fires == 5 && second_fires == 3; }));
  // Many intervals on: a source still running would have fired again.
  EXPECT_FALSE(env.run_until([&] { return first_fires > 5 || second_fires > 3; }, 100ms));
  EXPECT_FALSE(overlapped) << "one serial queue for the object's sources";
  EXPECT_FALSE(on_main);
  // Both the C++ accessor and the object's periodically_queue field must give the same queue,
  // labelled "periodically".
  const auto queue = tessarine::periodically_queue(*object);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->label(), "periodically");
  EXPECT_EQ(rt::send(object->field("periodically_queue"), "label"), Value("periodically"));
}

// With only a callable given, the first fire must come within 2s; after cancel the source reports
// cancelled and the count stays at 1.
TEST_F(DeferredExecutionTest, PeriodicallyWithItsDefaultsFiresAtOnce) {
  std::atomic<int> fires = 0;
  const auto source = tessarine::periodically(*object, rt::callable([&](rt::Args) { ++fires; }));
  ASSERT_TRUE(env.run_until([&] { return fires == 1; }, 2s)) << "the first fire is not an interval away";
  source->cancel();
  EXPECT_TRUE(source->cancelled());
  EXPECT_EQ(fires, 1) << "the next one is five seconds away";
}

// cancel is sent before the job runs, yet the job still runs; delay answers the 0.01 it was made
// with. The terminal sink must hold exactly one line, built from the callable's label and the
// delay.
TEST_F(DeferredExecutionTest, ADelayedExecutionLogsRunsOnItsClassWideQueueAndCannotBeCancelled) {
  std::atomic<bool> ran = false;
  const rt::ObjectRef execution =
      rt::class_named("DelayedExecution").make_instance(0.01, rt::callable([&] { ran = true; }, "the delayed job"));
  execution->send("cancel");
  EXPECT_EQ(execution->send("delay"), Value(0.01));
  ASSERT_TRUE(env.run_until([&] { return ran.load(); }));
  EXPECT_EQ(tessarine::DelayedExecution::queue().label(), "Class");
  EXPECT_EQ(capture.texts(LogSink::terminal), (std::vector<std::string>{"execute the delayed job after 0.01"}));
}

// Each fire raises. Each failure must produce one system-log warning, and the timer must keep
// firing. After invalidate, isValid answers false; draining the loop and then waiting 50ms must
// not bring a fourth fire.
TEST_F(DeferredExecutionTest, ARepeatingTimerReportsEachFailureAndKeepsFiringUntilInvalidated) {
  int fires = 0;
  const Value timer =
      rt::class_named("NSTimer").send_with_block("new_repeating_timer:", rt::callable([&]() -> Value {
                                                   ++fires;
                                                   throw rt::RuntimeError("fire " + std::to_string(fires) + " failed");
                                                 }),
                                                 0.001);
  ASSERT_TRUE(env.run_until([&] { return fires == 3; }));
  rt::send(timer, "invalidate");
  EXPECT_EQ(rt::send(timer, "isValid"), Value(false));
  env.run_until_idle();
  EXPECT_FALSE(env.run_until([&] { return fires > 3; }, 50ms));

  const auto warnings = capture.texts(LogSink::system_log);
  ASSERT_EQ(warnings.size(), 3u);
  // The warnings are checked in fire order: warning i must carry "fire i+1 failed".
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(warnings[i].find("fire " + std::to_string(i + 1) + " failed"), std::string::npos) << warnings[i];
  }
}

// The timer is made on a plain thread with a nil first argument. It must fire twice on that
// thread's own run loop, which the thread itself turns.
TEST_F(DeferredExecutionTest, ARepeatingTimerFiresOnTheLoopOfTheThreadThatMadeIt) {
  std::thread([&] {
    int fires = 0;
    const auto timer = tessarine::new_repeating_timer(rt::Value(), 0.001, rt::callable([&] { ++fires; }));
    EXPECT_TRUE(platform::RunLoop::current().run_until([&] { return fires == 2; }, 10s));
    timer->invalidate();
  }).join();
}

using DeferredExecutionDeathTest = DeferredExecutionTest;

// The threadsafe death-test style re-runs the test binary to execute each block, so every block
// needs a process whose stderr matches the pattern. wait_forever turns the main loop with a
// predicate that is never true, so only the unguarded failure can end the process.
TEST_F(DeferredExecutionDeathTest, WhatIsNotGuardedEndsTheProcessWhenItRaises) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto raising = [](const char* message) {
    return rt::callable([message]() -> Value { throw rt::RuntimeError(message); });
  };
  const auto wait_forever = [this] { (void)env.run_until([] { return false; }); };
  // The pattern puts "completion ran" before the queue report, so the completion must still run
  // and print before the process ends.
  EXPECT_DEATH(
      {
        tessarine::concurrently(raising("background failure"), rt::callable([] { std::cerr << "completion ran\n"; }));
        wait_forever();
      },
      "completion ran\n.*queue 'global'.*background failure");
  EXPECT_DEATH(
      {
        tessarine::periodically(*object, raising("timer failure"), 5, 0);
        wait_forever();
      },
      "queue 'periodically'.*timer failure");
  EXPECT_DEATH(
      {
        tessarine::DelayedExecution::start(0, raising("execution failure"));
        wait_forever();
      },
      "queue 'Class'.*execution failure");
}

}  // namespace
