/*
 * Tests the main-thread helpers: is_main? on NSThread, on_main, on_main_async and ProcRunner,
 * which wraps a callable. On the main thread on_main runs the callable at once and lets its
 * exception through. From another thread it hands a runner to the main loop, lists it on the
 * object while it runs, answers nil, and reports a failure in the system log instead of raising.
 * on_main_async always queues for a later turn of the loop and holds the receiver and callable
 * until the job runs or the loop is gone. The fixture's TaskEnvironment drives the main loop, and
 * run_on_threads lets worker threads wait on on_main while that loop serves them.
 */
#include "tessarine/core/main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "platform/thread.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/environment.hpp"

#include "../kit_test_support.hpp"

namespace {

using platform::LogSink;
using rt::Value;

// The callable throws a RuntimeError carrying the given message whenever it is called.
rt::CallableRef raising(const std::string& message) {
  return rt::callable([message]() -> Value { throw rt::RuntimeError(message); });
}

class ExecutionTest : public ::testing::Test {
 protected:
  // Runs `work(i)` on `count` threads of their own while the main loop serves them. A thread that
  // does not finish in time is blocked for good, so the program ends there with the failure.
  void run_on_threads(int count, const std::function<void(int)>& work) {
    // Atomic because the workers increment it while the main thread polls it.
    std::atomic<int> finished = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      // Threads capture locals by reference; every one is joined before returning, so those
      // references stay valid.
      threads.emplace_back([&, i] {
        try {
          // Catching inside the thread keeps an exception from reaching std::thread, which would
          // end the process through std::terminate; the thread still counts as finished.
          work(i);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "thread " << i << " raised " << e.what();
        }
        ++finished;
      });
    }
    // The main thread must run the loop here, because the workers' on_main calls wait for it to
    // run their callables.
    if (!env.run_until([&] { return finished == count; })) {
      ADD_FAILURE() << "the threads did not finish";
      // abort skips normal cleanup, so stdout is flushed first to keep the failure text already
      // printed.
      std::fflush(stdout);
      std::abort();
    }
    for (auto& thread : threads) thread.join();
  }

  std::vector<std::string> warnings() { return capture.texts(LogSink::system_log); }

  platform::TaskEnvironment env;
  platform::LogCapture capture;
  rt::ObjectRef object = rt::root_class().new_instance();
};

TEST_F(ExecutionTest, IsMainAnswersWhetherTheCurrentThreadIsTheMainThread) {
  rt::Class& thread_class = rt::class_named("NSThread");
  Value elsewhere;
  // Asked from a new thread, is_main? answers false.
  std::thread([&] { elsewhere = thread_class.send("is_main?"); }).join();
  EXPECT_EQ(thread_class.send("is_main?"), Value(true));
  EXPECT_EQ(elsewhere, Value(false));
}

TEST_F(ExecutionTest, OnMainOnTheMainThreadRunsAtOnceAndLetsTheExceptionThrough) {
  EXPECT_EQ(tessarine::on_main(*object, rt::callable([] { return 42; })), Value(42));
  // The callable can come as an argument or as a block.
  EXPECT_EQ(object->send("on_main", rt::callable([] { return "as argument"; })), Value("as argument"));
  EXPECT_EQ(object->send_with_block("on_main", rt::callable([] { return "as block"; })), Value("as block"));
  EXPECT_THROW(tessarine::on_main(*object, raising("boom")), rt::RuntimeError);
  // With no callable at all, on_main raises ArgumentError.
  EXPECT_THROW(object->send("on_main"), rt::ArgumentError);
  // The main-thread path never creates the runners_on_main field.
  EXPECT_FALSE(object->has_field("runners_on_main")) << "no runner on the main thread";
}

TEST_F(ExecutionTest, OnMainFromAnotherThreadAnswersNilAfterTheCallableRanOnTheMainThread) {
  bool ran_on_main = false;
  std::size_t listed_while_running = 0;
  Value answer = "unset";
  bool ran_before_answer = false;
  run_on_threads(1, [&](int) {
    // The callable answers 42, yet on_main answers nil from a worker thread; ran_before_answer
    // shows the worker waited until the callable had run.
    answer = tessarine::on_main(*object, rt::callable([&] {
      ran_on_main = platform::Thread::is_main_thread();
      // While the callable runs, its runner is the one listed on the object.
      listed_while_running = tessarine::runners_on_main(*object).size();
      return 42;
    }));
    ran_before_answer = ran_on_main;
  });

  EXPECT_TRUE(ran_before_answer);
  EXPECT_TRUE(answer.is_nil()) << answer.inspect();
  EXPECT_EQ(listed_while_running, 1u);
  EXPECT_TRUE(tessarine::runners_on_main(*object).empty()) << "dropped once its callable returned";
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ExecutionTest, AFailureOfOnMainFromAnotherThreadIsReportedAndItsRunnerStaysListed) {
  Value answer = "unset";
  // The failure is reported with an empty message slot rather than raised; the runner stays listed
  // with the exception and a nil result.
  run_on_threads(1, [&](int) { answer = tessarine::on_main(*object, raising("main failed")); });

  EXPECT_TRUE(answer.is_nil());
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("** Exception **  ** #<RuntimeError: main failed>", 0), 0u) << lines[0];
  const auto runners = tessarine::runners_on_main(*object);
  ASSERT_EQ(runners.size(), 1u);
  EXPECT_EQ(runners[0]->exception().to_text(), "main failed");
  EXPECT_TRUE(runners[0]->result().is_nil());
}

TEST_F(ExecutionTest, OnMainFromSeveralThreadsOnOneObjectRunsEveryCallableAndEmptiesTheList) {
  constexpr int threads = 4;
  constexpr int calls = 100;
  // A plain int is enough because every increment happens on the main thread.
  int runs = 0;  // changed on the main thread only
  run_on_threads(threads, [&](int) {
    // Each call waits until the main thread has run it, so 4 threads by 100 calls give 400 runs.
    for (int i = 0; i < calls; ++i) tessarine::on_main(*object, rt::callable([&] { ++runs; }));
  });
  EXPECT_EQ(runs, threads * calls);
  EXPECT_TRUE(tessarine::runners_on_main(*object).empty());
}

TEST_F(ExecutionTest, OnMainAsyncRunsJobsOnLaterTurnsInTheOrderQueued) {
  std::vector<std::string> ran;
  const auto job = [&](std::string name) { return rt::callable([&ran, name] { ran.push_back(name); }); };
  // The three forms are the free function, an argument and a block, all queued on the same loop.
  tessarine::on_main_async(object, job("first"));
  object->send("on_main_async", job("second"));
  object->send_with_block("on_main_async", job("third"));
  EXPECT_TRUE(ran.empty()) << "never run at once, not even on the main thread";

  // run_until_idle runs the queued jobs, in the order they were queued.
  env.run_until_idle();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(ExecutionTest, OnMainAsyncFromAnotherThreadRunsTheJobOnTheMainThread) {
  std::atomic<bool> ran_on_main = false;
  std::thread([&] {
    // The thread is joined before the loop runs, so the job waits on the main loop's queue.
    tessarine::on_main_async(object, rt::callable([&] { ran_on_main = platform::Thread::is_main_thread(); }));
  }).join();
  EXPECT_TRUE(env.run_until([&] { return ran_on_main.load(); }));
}

TEST(OnMainAsyncLifetimeTest, AQueuedJobHoldsItsReceiverAndCallableUntilItRunsOrItsLoopIsGone) {
  // With run_it true the loop runs the job; with false the loop is destroyed while the job is
  // still queued.
  for (const bool run_it : {true, false}) {
    SCOPED_TRACE(run_it ? "run" : "dropped with the loop");
    // Weak pointers observe the lifetimes without extending them.
    std::weak_ptr<rt::Object> receiver;
    std::weak_ptr<const rt::Callable> callable;
    bool ran = false;
    {
      platform::TaskEnvironment env;
      {
        rt::ObjectRef object = rt::root_class().new_instance();
        rt::CallableRef job = rt::callable([&ran] { ran = true; });
        receiver = object;
        callable = job;
        // Both are moved in, so once this block ends only the queued job holds them.
        tessarine::on_main_async(std::move(object), std::move(job));
      }
      EXPECT_FALSE(receiver.expired() || callable.expired()) << "held while queued";
      if (run_it) {
        env.run_until_idle();
        EXPECT_TRUE(receiver.expired() && callable.expired()) << "let go once run";
      }
    }
    // Leaving env's scope destroyed the loop, and with it any job still queued, so the job ran
    // only when the loop was run.
    EXPECT_EQ(ran, run_it);
    EXPECT_TRUE(receiver.expired() && callable.expired());
  }
}

TEST_F(ExecutionTest, AFailingJobIsReportedWithTheQueueingStackAndTheNextJobStillRuns) {
  struct Case {
    std::function<void()> fail;
    std::string inspection;
  };
  // A runtime error and a standard library exception; the latter is reported as an NSException.
  const Case cases[] = {
      {[] { throw rt::RuntimeError("boom"); }, "#<RuntimeError: boom> boom"},
      {[] { throw std::logic_error("library error"); }, "#<NSException: library error> library error"},
  };
  for (const Case& c : cases) {
    bool next_ran = false;
    // The description "the failing job" reappears in the report line.
    tessarine::on_main_async(object, rt::callable([&c] { c.fail(); }, "the failing job"));
    // Queued behind the failing job, this shows the loop carries on after a failure.
    tessarine::on_main_async(object, rt::callable([&] { next_ran = true; }));
    env.run_until_idle();
    EXPECT_TRUE(next_ran) << c.inspection;
  }

  const auto lines = warnings();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line names the job's description, then the stack captured where the job was queued.
    const std::string prefix = "** Exception ** executing the failing job , trace on dispatch: [\"";
    ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    // The first frame is this test's, where the job was queued.
    const std::string first_frame = lines[i].substr(prefix.size(), lines[i].find('"', prefix.size()) - prefix.size());
    EXPECT_NE(first_frame.find("main_thread_test.cpp:"), std::string::npos) << first_frame;
    // After the queueing trace come the exception's inspection, its message and then the
    // backtrace.
    EXPECT_NE(lines[i].find("\"] ** " + cases[i].inspection + "** backtrace: "), std::string::npos) << lines[i];
  }
}

TEST_F(ExecutionTest, PerformProcKeepsTheLastResultAndAnswersTheException) {
  int run = 0;
  // The second call throws; the others answer the number of calls so far.
  const rt::ObjectRef runner = rt::class_named("ProcRunner").make_instance(rt::callable([&]() -> Value {
    if (++run == 2) throw rt::RuntimeError("second run fails");
    return run;
  }));
  // Before any run both result and exception are nil.
  EXPECT_TRUE(runner->send("result").is_nil());
  EXPECT_TRUE(runner->send("exception").is_nil());

  // The sender argument is accepted and does not change the result of 1.
  EXPECT_EQ(runner->send("perform_proc:", "the sender"), Value(1));
  EXPECT_TRUE(capture.lines().empty()) << "a run that succeeds writes nothing";

  // A failing run answers the exception instead of raising, records it and writes one system-log
  // line.
  const Value failure = runner->send("perform_proc");
  ASSERT_NE(failure.if_a<rt::Exception>(), nullptr) << failure.inspect();
  EXPECT_EQ(failure.to_text(), "second run fails");
  EXPECT_EQ(runner->send("exception"), failure);
  EXPECT_EQ(runner->send("result"), Value(1)) << "kept from the last run that completed";
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("** Exception **  ** #<RuntimeError: second run fails>", 0), 0u) << lines[0];

  // The failed run still advanced run, so the third call answers 3.
  EXPECT_EQ(runner->send("perform_proc:"), Value(3));
  EXPECT_EQ(runner->send("result"), Value(3));
  EXPECT_EQ(runner->send("exception"), failure) << "kept from the last run that failed";
}

TEST_F(ExecutionTest, TheDebugSwitchChangesNoOutcomeOfPerformProc) {
  tessarine::set_debug_switch(true);
  // Made directly with the callable and the description "traced".
  const auto runner = rt::make<tessarine::ProcRunner>(rt::callable([] { return 7; }), Value("traced"));
  Value answer;
  // One run happens on another thread and one on the main thread, both with the switch on.
  std::thread([&] { answer = runner->perform_proc(); }).join();
  EXPECT_EQ(runner->perform_proc(), Value(7));
  // Switched off here because this fixture has no teardown that resets it.
  tessarine::set_debug_switch(false);
  EXPECT_EQ(answer, Value(7));
  EXPECT_TRUE(capture.lines().empty()) << "the debug line is below the global threshold";
}

TEST_F(ExecutionTest, ARunnerIsDescribedByItsDescriptionOrElseItsCallablesTextForm) {
  const auto proc = rt::callable([] {});
  // The callable's text form is the description used when none is given.
  const std::string callable_text = Value(proc).to_text();
  struct Case {
    std::vector<Value> args;
    std::string desc;
  };
  const Case cases[] = {
      {{proc}, callable_text},
      {{proc, Value()}, callable_text},
      {{proc, "opens the window"}, "opens the window"},
      {{proc, rt::Symbol("job")}, "job"},
  };
  for (const Case& c : cases) {
    const rt::ObjectRef runner = rt::class_named("ProcRunner").new_instance(c.args);
    EXPECT_EQ(runner->send("desc"), Value(c.desc));
    EXPECT_EQ(runner->send("proc"), Value(proc));
  }
  // Nil as the callable raises TypeError.
  EXPECT_THROW(rt::class_named("ProcRunner").make_instance(Value()), rt::TypeError);
}

}  // namespace
