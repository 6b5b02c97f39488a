/*
 * Tests NSThread identity and performSelectorOnMainThread:withObject:waitUntilDone:. The fixture's
 * on_other_thread runs work on a second thread while the main loop turns, because a waiting
 * perform from that thread completes only when the main loop runs the call. A Recorder target logs
 * each message it receives and whether it ran on the main thread. The tests cover waiting from
 * another thread, exceptions in both directions, running at once when already on the main thread,
 * and queuing when not waiting.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/task_environment.hpp"
#include "recorder.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* perform = "performSelectorOnMainThread:withObject:waitUntilDone:";

class ThreadTest : public ::testing::Test {
 protected:
  // Runs `work` on another thread while the main loop runs; false when it does not finish in time.
  bool on_other_thread(const std::function<void()>& work) {
    // Atomic because the other thread writes the flag while the main thread polls it inside
    // run_until.
    std::atomic<bool> done = false;
    std::thread other([&] {
      work();
      done = true;
    });
    // The main loop has to keep turning here, or the queued perform would never run and the other
    // thread would stay blocked.
    const bool finished = env.run_until([&] { return done.load(); });
    // Joined after run_until returns, so the std::thread is never destroyed while still joinable.
    other.join();
    return finished;
  }

  TaskEnvironment env;
  rt::Class& thread_class = rt::class_named("NSThread");
};

TEST_F(ThreadTest, OnlyTheMainThreadIsTheMainThread) {
  const rt::Value main_current = thread_class.send("currentThread");
  EXPECT_EQ(thread_class.send("isMainThread"), rt::Value(true));
  EXPECT_EQ(thread_class.send("mainThread"), main_current);
  EXPECT_NE(main_current.to_text().find("name = main"), std::string::npos) << main_current.to_text();

  rt::Value is_main, current, main;
  std::thread other([&] {
    is_main = thread_class.send("isMainThread");
    current = thread_class.send("currentThread");
    main = thread_class.send("mainThread");
  });
  other.join();

  EXPECT_EQ(is_main, rt::Value(false));
  EXPECT_NE(current, main_current);
  EXPECT_EQ(rt::send(current, "isMainThread"), rt::Value(false));
  // From any thread, mainThread answers the same object that the main thread gets from
  // currentThread.
  EXPECT_EQ(main, main_current) << "the main thread's object, asked for from another thread";
  EXPECT_EQ(rt::send(main, "isMainThread"), rt::Value(true));
}

TEST_F(ThreadTest, PerformingFromAnotherThreadAndWaitingReturnsOnlyAfterTheMainThreadRanIt) {
  Recorder target({"record:"});
  std::size_t seen_on_return = 0;

  ASSERT_TRUE(on_other_thread([&] {
    target.object->send(perform, "record:", "argument", true);
    seen_on_return = target.messages.size();
  }));

  // The count taken right after the waiting send returned is already 1, so the call returned only
  // after the main thread had run it.
  EXPECT_EQ(seen_on_return, 1u);
  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_TRUE(target.messages[0].on_main_thread);
  EXPECT_EQ(target.messages[0].args, std::vector<rt::Value>{"argument"});
}

TEST_F(ThreadTest, AnExceptionOnTheMainThreadIsReportedThereAndNotPassedToTheWaitingThread) {
  Recorder target({"fail"}, [](const std::string&, rt::Args) -> rt::Value { throw rt::RuntimeError("job failed"); });
  bool caller_saw_exception = false;

  // The main thread reports the failure on stderr, so stderr is captured to check the message.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(on_other_thread([&] {
    try {
      target.object->send(perform, rt::Symbol("fail"), rt::Value(), true);
    } catch (...) {
      caller_saw_exception = true;
    }
  }));
  const std::string reported = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(caller_saw_exception);
  EXPECT_NE(reported.find("job failed"), std::string::npos) << reported;
}

TEST_F(ThreadTest, WaitingOnTheMainThreadRunsAtOnceAndPassesExceptionsOn) {
  Recorder target({"perform_proc:", "fail"}, [](const std::string& selector, rt::Args) -> rt::Value {
    if (selector == "fail") throw rt::RuntimeError("inline failure");
    return {};
  });

  // On the main thread, a waiting perform runs inline, which is why the message is already logged
  // on the next line without turning the loop.
  target.object->send(perform, "perform_proc:", rt::Value(), true);

  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_EQ(target.messages[0].args, std::vector<rt::Value>{rt::Value()}) << "a selector with ':' gets the object";
  EXPECT_THROW(target.object->send(perform, "fail", rt::Value(), true), rt::RuntimeError);
}

TEST_F(ThreadTest, NotWaitingRunsOnALaterTurnEvenOnTheMainThread) {
  Recorder target({"tick"});

  // Even on the main thread, not waiting queues the call, so nothing is logged until
  // run_until_idle turns the loop.
  target.object->send(perform, "tick", "ignored", false);
  EXPECT_TRUE(target.messages.empty());
  env.run_until_idle();

  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_TRUE(target.messages[0].args.empty()) << "a selector without ':' gets no argument";
}

}  // namespace
}  // namespace platform
