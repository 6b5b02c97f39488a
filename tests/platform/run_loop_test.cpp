/*
 * Tests RunLoop and DispatchQueue. Constructing a loop makes its thread the main thread for as
 * long as the loop lives, and DispatchQueue::main() is that loop's queue. The tests cover FIFO
 * jobs, run, run_until_idle, run_until, stop, perform_and_wait from other threads, delayed jobs,
 * repeating timers, per-thread loops from current(), and delayed performs through the runtime.
 * Runs that must end by themselves are guarded by a Watchdog whose fired() is checked afterwards.
 */
#include "platform/run_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The loop is declared first, so it exists before main_queue is bound; DispatchQueue::main()
// throws logic_error when there is no loop.
class RunLoopTest : public ::testing::Test {
 protected:
  RunLoop loop;
  DispatchQueue& main_queue = DispatchQueue::main();
};

// A plain TEST, so no fixture loop exists and the first checks see no main thread at all.
TEST(RunLoopMainThread, IsTheThreadThatConstructsTheLoopWhileItLives) {
  EXPECT_THROW(RunLoop::main(), std::logic_error);
  EXPECT_THROW(DispatchQueue::main(), std::logic_error);
  EXPECT_FALSE(RunLoop::is_main_thread());
  {
    RunLoop loop;
    EXPECT_EQ(&RunLoop::main(), &loop);
    EXPECT_EQ(&DispatchQueue::main(), &loop.queue());
    EXPECT_TRUE(RunLoop::is_main_thread());
    EXPECT_FALSE(std::async(std::launch::async, [] { return RunLoop::is_main_thread(); }).get());
    // A second loop on the same thread is refused while the first lives, and the first keeps its
    // place as main.
    EXPECT_THROW(RunLoop second, std::logic_error);
    EXPECT_EQ(&RunLoop::main(), &loop);
  }
  EXPECT_THROW(RunLoop::main(), std::logic_error);
  EXPECT_FALSE(RunLoop::is_main_thread());
  // Another thread can become the main thread of a later loop.
  EXPECT_TRUE(std::async(std::launch::async, [] {
                RunLoop loop;
                return RunLoop::is_main_thread();
              }).get());
}

TEST_F(RunLoopTest, RunsPostedJobsInFifoOrder) {
  std::vector<int> order;
  // A hundred posts come back in post order, 0 to 99.
  for (int i = 0; i < 100; ++i) main_queue.post([&order, i] { order.push_back(i); });
  loop.run_until_idle();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// A post made from inside a running job goes to the back of the queue, behind "queued before
// inner".
TEST_F(RunLoopTest, PostFromTheMainThreadRunsOnALaterTurn) {
  std::vector<std::string> events;
  main_queue.post([&] { events.push_back("posted before running"); });
  // Posting runs nothing; jobs wait for the loop.
  EXPECT_TRUE(events.empty());
  main_queue.post([&] {
    main_queue.post([&] { events.push_back("inner"); });
    events.push_back("outer, after posting");
  });
  main_queue.post([&] { events.push_back("queued before inner"); });
  loop.run_until_idle();
  EXPECT_EQ(events, (std::vector<std::string>{"posted before running", "outer, after posting", "queued before inner",
                                              "inner"}));
}

// The job posts a copy of itself by reference until count reaches 50, then stop() ends run().
TEST_F(RunLoopTest, JobRequeuesItselfThenStopsTheRun) {
  constexpr int rounds = 50;
  int count = 0;
  std::function<void()> job = [&] {
    if (++count < rounds) {
      main_queue.post(job);
    } else {
      loop.stop();
    }
  };
  main_queue.post(job);
  Watchdog watchdog;
  loop.run();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(count, rounds);
}

// stop() ends the run after the current job; job 2 stays queued and runs in the next
// run_until_idle().
TEST_F(RunLoopTest, StopFromAJobLeavesLaterJobsForTheNextRun) {
  std::vector<int> order;
  main_queue.post([&] {
    order.push_back(1);
    loop.stop();
  });
  main_queue.post([&] { order.push_back(2); });
  {
    Watchdog watchdog;
    loop.run();
    EXPECT_FALSE(watchdog.fired());
  }
  EXPECT_EQ(order, (std::vector<int>{1}));
  loop.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The first job fulfils the promise, so stop() is only called once run() is actually turning jobs.
TEST_F(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
  std::promise<void> loop_is_running;
  main_queue.post([&] { loop_is_running.set_value(); });
  std::thread stopper([&] {
    if (loop_is_running.get_future().wait_for(default_watchdog_timeout) == std::future_status::ready) {
      loop.stop();
    }
  });
  Watchdog watchdog;
  loop.run();
  stopper.join();
  EXPECT_FALSE(watchdog.fired());
}

// A stop made before run() ends that next run before its queued job, and only that run.
TEST_F(RunLoopTest, StopBeforeRunEndsOnlyTheNextRun) {
  bool ran = false;
  main_queue.post([&] { ran = true; });
  loop.stop();
  {
    Watchdog watchdog;
    loop.run();
    EXPECT_FALSE(watchdog.fired());
  }
  EXPECT_FALSE(ran);
  loop.run_until_idle();
  EXPECT_TRUE(ran);
}

TEST_F(RunLoopTest, RunUntilIdleRunsWhatJobsQueueButNotTimersNotYetDue) {
  std::vector<std::string> ran;
  // The timer an hour away is not due and stays unrun; the one due after 0s runs. The result is
  // sorted because its place among the jobs is not asserted.
  main_queue.post_after(1h, [&] { ran.push_back("an hour later"); });
  main_queue.post([&] {
    ran.push_back("first");
    main_queue.post([&] {
      ran.push_back("queued by first");
      main_queue.post([&] { ran.push_back("queued by that"); });
    });
  });
  main_queue.post_after(0s, [&] { ran.push_back("due now"); });
  loop.run_until_idle();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"due now", "first", "queued by first", "queued by that"}));
}

TEST_F(RunLoopTest, RunUntilAnswersFalseWhenTheConditionNeverHolds) {
  bool ran = false;
  main_queue.post([&] { ran = true; });
  // A condition that never holds still lets pending jobs run and answers false after 50ms; a
  // condition that already holds answers true even with a zero timeout.
  EXPECT_FALSE(loop.run_until([] { return false; }, 50ms));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(loop.run_until([&] { return ran; }, 0s));
}

// Four threads post 500 jobs each, 2000 in all. Each thread's jobs keep their order, but the
// threads may interleave. seen and total are touched only by jobs on the main thread, so they need
// no atomics.
TEST_F(RunLoopTest, PostsFromOtherThreadsRunOnTheMainThreadInEachThreadsOrder) {
  constexpr int threads = 4;
  constexpr int posts = 500;
  std::vector<std::vector<int>> seen(threads);
  int total = 0;
  bool all_on_main = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < posts; ++i) {
        main_queue.post([&, t, i] {
          all_on_main = all_on_main && RunLoop::is_main_thread();
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  // Ends once all 2000 have run or the timeout passes; the posters are joined after the run so
  // none is left mid-post.
  const bool finished = loop.run_until([&] { return total == threads * posts; }, default_watchdog_timeout);
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(all_on_main);
  for (const auto& from_one : seen) {
    ASSERT_EQ(from_one.size(), static_cast<std::size_t>(posts));
    EXPECT_TRUE(std::is_sorted(from_one.begin(), from_one.end()));
  }
}

// caller_returned is still false while the job runs, which shows the caller is blocked until the
// main thread has run it; the job's exception is rethrown on the caller's thread.
TEST_F(RunLoopTest, PerformAndWaitFromAnotherThreadReturnsAfterTheMainThreadRanTheJob) {
  int value = 0;
  std::atomic<bool> caller_returned = false;
  bool caller_was_waiting = false;
  bool ran_on_main = false;
  int value_seen_by_caller = -1;
  std::string error_seen_by_caller;
  std::atomic<bool> caller_done = false;

  std::thread caller([&] {
    loop.perform_and_wait([&] {
      ran_on_main = RunLoop::is_main_thread();
      caller_was_waiting = !caller_returned;
      value = 42;
    });
    caller_returned = true;
    value_seen_by_caller = value;
    try {
      loop.perform_and_wait([] { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& error) {
      error_seen_by_caller = error.what();
    }
    caller_done = true;
  });
  // Set by the caller's thread without a job: run_until() must notice it while idle.
  const bool finished = loop.run_until([&] { return caller_done.load(); }, default_watchdog_timeout);
  caller.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(caller_was_waiting);
  EXPECT_EQ(value_seen_by_caller, 42);
  EXPECT_EQ(error_seen_by_caller, "refused");
}

// On the main thread the job runs at once without a running loop, and its exception reaches the
// caller directly.
TEST_F(RunLoopTest, PerformAndWaitOnTheMainThreadRunsInline) {
  int value = 0;
  loop.perform_and_wait([&] { value = 7; });
  EXPECT_EQ(value, 7);
  EXPECT_THROW(loop.perform_and_wait([] { throw std::runtime_error("inline"); }), std::runtime_error);
}

// The throwing job ends run_until_idle() at job 2, and job 3 stays queued for the next run.
TEST_F(RunLoopTest, ExceptionFromAJobLeavesTheRunAndTheRestStayQueued) {
  std::vector<int> order;
  main_queue.post([&] { order.push_back(1); });
  main_queue.post([] { throw std::runtime_error("job failed"); });
  main_queue.post([&] { order.push_back(3); });
  EXPECT_THROW(loop.run_until_idle(), std::runtime_error);
  EXPECT_EQ(order, (std::vector<int>{1}));
  loop.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));

  // run() passes a job's exception out as well.
  main_queue.post([] { throw std::logic_error("in run"); });
  Watchdog watchdog;
  EXPECT_THROW(loop.run(), std::logic_error);
}

// Running from another thread throws logic_error through the future; a run started from inside a
// job is refused the same way.
TEST_F(RunLoopTest, RunsOnlyOnTheMainThreadAndNotFromAJob) {
  EXPECT_THROW(std::async(std::launch::async, [&] { loop.run_until_idle(); }).get(), std::logic_error);
  bool nested_refused = false;
  main_queue.post([&] {
    try {
      loop.run_until_idle();
    } catch (const std::logic_error&) {
      nested_refused = true;
    }
  });
  loop.run_until_idle();
  EXPECT_TRUE(nested_refused);
}

// Due order wins over post order: posted third, first, second, they run first, second, third.
TEST_F(RunLoopTest, DelayedJobsRunInDueOrder) {
  std::vector<std::string> order;
  // Due times far enough apart that a slow machine cannot reorder the posts themselves.
  main_queue.post_after(400ms, [&] { order.push_back("third"); });
  main_queue.post_after(0ms, [&] { order.push_back("first"); });
  main_queue.post_after(200ms, [&] { order.push_back("second"); });
  ASSERT_TRUE(loop.run_until([&] { return order.size() == 3; }, default_watchdog_timeout));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

// A 5ms repeating timer cancels itself on its third firing; settling at 200ms leaves room for many
// more firings had the cancel failed.
TEST_F(RunLoopTest, RepeatingTimerFiresUntilCancelledFromItsJob) {
  int fires = 0;
  std::optional<DispatchTimer> timer;
  timer.emplace(main_queue, 5ms, [&] {
    EXPECT_TRUE(RunLoop::is_main_thread());
    if (++fires == 3) timer->cancel();
  });
  bool settled = false;
  // Many intervals later: a timer still running would have fired again by then.
  main_queue.post_after(200ms, [&] { settled = true; });
  ASSERT_TRUE(loop.run_until([&] { return settled; }, default_watchdog_timeout));
  EXPECT_EQ(fires, 3);
}

// Resetting the optional destroys the timer from inside its own job, and the count stays at 1.
TEST_F(RunLoopTest, DestroyingATimerCancelsIt) {
  int fires = 0;
  std::optional<DispatchTimer> timer;
  timer.emplace(main_queue, 5ms, [&] {
    ++fires;
    timer.reset();
  });
  bool settled = false;
  main_queue.post_after(200ms, [&] { settled = true; });
  ASSERT_TRUE(loop.run_until([&] { return settled; }, default_watchdog_timeout));
  EXPECT_EQ(fires, 1);
}

// The first firing's exception leaves run_until(), but the timer stays armed and fires twice more.
TEST_F(RunLoopTest, TimerKeepsFiringAfterItsJobThrew) {
  int fires = 0;
  DispatchTimer timer(main_queue, 5ms, [&] {
    if (++fires == 1) throw std::runtime_error("first fire failed");
  });
  EXPECT_THROW(loop.run_until([] { return false; }, default_watchdog_timeout), std::runtime_error);
  EXPECT_TRUE(loop.run_until([&] { return fires >= 3; }, default_watchdog_timeout));
}

// A zero interval is refused with invalid_argument.
TEST_F(RunLoopTest, TimerNeedsAPositiveInterval) {
  EXPECT_THROW(DispatchTimer(main_queue, 0ms, [] {}), std::invalid_argument);
}

// current() makes a loop for a thread on first use and answers the same one afterwards; a loop
// made this way on a worker thread is not main.
TEST(RunLoopOfAThread, IsItsOwnMadeOnFirstUseAndRunsOnlyOnThatThread) {
  RunLoop main_loop;
  EXPECT_EQ(&RunLoop::current(), &main_loop);
  RunLoop* first = nullptr;
  RunLoop* again = nullptr;
  std::thread([&] {
    first = &RunLoop::current();
    again = &RunLoop::current();
    EXPECT_FALSE(first->is_main());
  }).join();
  EXPECT_EQ(first, again);
  EXPECT_NE(first, &main_loop);
  std::promise<RunLoop*> theirs;
  std::promise<void> finished;
  std::thread other([&] {
    theirs.set_value(&RunLoop::current());
    finished.get_future().wait();
  });
  // The other thread waits on finished, so its loop still lives when this thread tries to run it
  // and is refused.
  EXPECT_THROW(theirs.get_future().get()->run_until_idle(), std::logic_error) << "only its own thread runs a loop";
  finished.set_value();
  other.join();
}

// Shares RunLoopTest's loop, so RunLoop::current() on the test thread is that loop.
class DelayedPerformTest : public RunLoopTest {
 protected:
  // An object that records the `record:` messages it gets.
  rt::ObjectRef recorder(std::vector<std::string>& seen) {
    auto object = rt::make<rt::Object>();
    // seen is captured by reference, so the returned object must not outlive the test's vector.
    object->define_singleton_method("record:", [&seen](rt::Object&, rt::Args args, const rt::Value&) {
      seen.push_back(args[0].to_text());
      return rt::Value();
    });
    return object;
  }
};

TEST_F(DelayedPerformTest, PerformsAfterTheDelayOnTheCurrentLoopAndCancelsByTargetThere) {
  std::vector<std::string> seen;
  const auto target = recorder(seen);
  const auto other = recorder(seen);
  // Both requests for target are cancelled by target, while other's request stays. The
  // performSelector request takes a delay in seconds, 0.005, so "after the cancel" lands before
  // "other target" at 10ms.
  RunLoop::current().perform_after(0ms, target, rt::Symbol("record:"), "cancelled");
  RunLoop::current().perform_after(10ms, target, rt::Symbol("record:"), "cancelled too");
  RunLoop::current().perform_after(10ms, other, rt::Symbol("record:"), "other target");
  rt::root_class().send("cancelPreviousPerformRequestsWithTarget:", target);
  target->send("performSelector:withObject:afterDelay:", "record:", "after the cancel", 0.005);
  EXPECT_TRUE(seen.empty()) << "never at once";
  ASSERT_TRUE(loop.run_until([&] { return seen.size() == 2; }, default_watchdog_timeout));
  EXPECT_EQ(seen, (std::vector<std::string>{"after the cancel", "other target"}));
}

// The cancel runs on a second thread and removes only requests made on that thread's loop, so
// "kept" still arrives here.
TEST_F(DelayedPerformTest, CancellingOnAnotherThreadLeavesThisLoopsRequests) {
  std::vector<std::string> seen;
  const auto target = recorder(seen);
  RunLoop::current().perform_after(0ms, target, rt::Symbol("record:"), "kept");
  std::thread([&] { rt::root_class().send("cancelPreviousPerformRequestsWithTarget:", target); }).join();
  ASSERT_TRUE(loop.run_until([&] { return !seen.empty(); }, default_watchdog_timeout));
}

// The raising perform is reported on standard error with its message, and the loop still runs the
// next request 1ms later.
TEST_F(DelayedPerformTest, AMainLoopPerformThatRaisesGoesToTheExceptionHandlerAndTheLoopGoesOn) {
  std::vector<std::string> seen;
  const auto target = recorder(seen);
  target->define_singleton_method(
      "fail", [](rt::Object&, rt::Args, const rt::Value&) -> rt::Value { throw std::runtime_error("perform failed"); });
  RunLoop::current().perform_after(0ms, target, rt::Symbol("fail"), {});
  RunLoop::current().perform_after(1ms, target, rt::Symbol("record:"), "next");
  ::testing::internal::CaptureStderr();
  const bool ran = loop.run_until([&] { return !seen.empty(); }, default_watchdog_timeout);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_NE(reported.find("perform failed"), std::string::npos) << reported;
}

}  // namespace
}  // namespace platform
