/*
 * Tests DispatchQueue's serial and global queues, its delayed posts, DispatchTimer, and the
 * DispatchSource timer that stays alive with no outside owner, plus the process ending when a job
 * throws. Jobs report back through Mailbox. Its mutex orders each job's writes before the test
 * thread's reads after a successful wait, and its wait is bounded by watchdog_timeout, so a stuck
 * queue fails the test instead of hanging it.
 */
#include "platform/dispatch_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/class.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Bound on every Mailbox wait. The death test also sleeps this long, so the process is still alive
// when the job throws.
constexpr auto watchdog_timeout = 10s;

// What background jobs report back to the test thread, with a bounded wait for it.
class Mailbox {
 public:
  // Notifies under the lock: the waiter may destroy the mailbox as soon as it sees the change.
  template <class Change>
  void update(Change change) {
    std::lock_guard lock(mutex_);
    // The change runs under the lock, so a waiter's condition sees it complete.
    change();
    changed_.notify_all();
  }
  template <class Condition>
  bool wait_until(Condition condition) {
    std::unique_lock lock(mutex_);
    // Returns false if the condition still fails after watchdog_timeout.
    return changed_.wait_for(lock, watchdog_timeout, condition);
  }
  // Lets the test thread read the shared results under the same lock after waiting.
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(SerialQueue, RunsJobsOneAtATimeInFifoOrder) {
  DispatchQueue queue("org.example.serial");
  constexpr int jobs = 300;
  std::atomic<int> running = 0;
  bool overlapped = false;  // written only by the queue's jobs
  std::vector<int> order;   // likewise
  Mailbox done;
  bool finished = false;
  for (int i = 0; i < jobs; ++i) {
    queue.post([&, i] {
      // yield widens the window in which a second, concurrent job would push `running` past 1.
      if (++running > 1) overlapped = true;
      order.push_back(i);
      std::this_thread::yield();
      --running;
      // Only the last job signals; because the queue runs jobs in order, every earlier job's
      // writes come before it.
      if (i == jobs - 1) done.update([&] { finished = true; });
    });
  }
  ASSERT_TRUE(done.wait_until([&] { return finished; }));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(jobs));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(SerialQueue, KeepsEachPostersOrderAcrossThreads) {
  DispatchQueue queue("org.example.shared");
  constexpr int threads = 4;
  constexpr int posts = 300;
  std::vector<std::vector<int>> seen(threads);
  Mailbox done;
  int total = 0;
  std::vector<std::thread> posters;
  // Four posting threads may interleave in any way, but each thread's own 300 jobs must run in the
  // order that thread posted them.
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < posts; ++i) {
        queue.post([&, t, i] {
          // Needs no lock because the serial queue runs only one job at a time.
          seen[t].push_back(i);
          done.update([&] { ++total; });
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(done.wait_until([&] { return total == threads * posts; }));
  for (const auto& from_one : seen) EXPECT_TRUE(std::is_sorted(from_one.begin(), from_one.end()));
}

TEST(SerialQueue, JobsOutliveTheQueueObject) {
  Mailbox done;
  int ran = 0;
  {
    // Destroying the queue object must not drop the jobs already posted to it.
    DispatchQueue queue("org.example.short-lived");
    for (int i = 0; i < 10; ++i) queue.post([&] { done.update([&] { ++ran; }); });
  }
  EXPECT_TRUE(done.wait_until([&] { return ran == 10; }));
}

// Set around post() calls, so a job can tell whether post() ran it inline.
thread_local bool inside_post = false;

TEST(DispatchQueues, PostNeverRunsTheJobInline) {
  DispatchQueue serial("org.example.never-inline");
  for (DispatchQueue* queue : {&serial, &DispatchQueue::global()}) {
    SCOPED_TRACE(queue->label());
    Mailbox done;
    int ran = 0;
    bool ran_inline = false;
    const auto record = [&] {
      // Read before any update, so it records whether this job runs inside a post() call on this
      // same thread.
      const bool was_inline = inside_post;
      done.update([&] {
        ++ran;
        ran_inline = ran_inline || was_inline;
      });
    };
    // Both ways in: any callable, and a ready-made job.
    const auto post_watched = [&] {
      inside_post = true;
      queue->post(record);
      queue->post(DispatchQueue::Job(record));
      inside_post = false;
    };
    post_watched();             // from the test thread
    // Posting from one of the queue's own jobs covers a poster that is already running on the
    // queue. Four runs are expected: two posts from each of the two callers.
    queue->post(post_watched);  // from one of the queue's own jobs
    ASSERT_TRUE(done.wait_until([&] { return ran == 4; }));
    std::lock_guard lock(done.mutex());
    EXPECT_FALSE(ran_inline);
  }
}

TEST(SerialQueue, RunsACallableThatCannotBeCopied) {
  DispatchQueue queue("org.example.move-only");
  Mailbox done;
  std::optional<int> seen;
  // The unique_ptr capture makes the lambda move-only.
  queue.post([value = std::make_unique<int>(42), &done, &seen] { done.update([&] { seen = *value; }); });
  ASSERT_TRUE(done.wait_until([&] { return seen.has_value(); }));
  std::lock_guard lock(done.mutex());
  EXPECT_EQ(seen, 42);
}

TEST(GlobalQueue, RunsJobsConcurrently) {
  // Each job waits for the other to start: only concurrent queues get both through.
  Mailbox meeting;
  int arrived = 0;
  int met = 0;
  for (int i = 0; i < 2; ++i) {
    DispatchQueue::global().post([&] {
      meeting.update([&] { ++arrived; });
      // On a serial queue the first job would wait out watchdog_timeout alone, so met could not
      // reach 2 in time.
      const bool both = meeting.wait_until([&] { return arrived == 2; });
      meeting.update([&] { met += both ? 1 : 0; });
    });
  }
  EXPECT_TRUE(meeting.wait_until([&] { return met == 2; }));
}

TEST(SerialQueue, DelayedJobsRunInDueOrderOnTheQueue) {
  DispatchQueue queue("org.example.delayed");
  Mailbox done;
  std::vector<int> order;
  // Delayed jobs posted before an immediate one, in reverse due order, must still run by due time:
  // 1, 2, 3.
  queue.post_after(300ms, [&] { done.update([&] { order.push_back(3); }); });
  queue.post_after(150ms, [&] { done.update([&] { order.push_back(2); }); });
  queue.post([&] { done.update([&] { order.push_back(1); }); });
  ASSERT_TRUE(done.wait_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchTimerOnSerialQueue, CancelFromItsOwnJobStopsFurtherFires) {
  DispatchQueue queue("org.example.timer");
  Mailbox done;
  int fires = 0;
  bool settled = false;
  std::optional<DispatchTimer> timer;
  // Created on the queue so that the job's use of `timer` is ordered after the emplace.
  queue.post([&] {
    // Fires every 5ms on the queue; the third fire cancels the timer from within its own job.
    timer.emplace(queue, 5ms, [&] {
      if (++fires == 3) timer->cancel();
    });
    // Many intervals later: a timer still running would have fired again by then.
    queue.post_after(200ms, [&] { done.update([&] { settled = true; }); });
  });
  ASSERT_TRUE(done.wait_until([&] { return settled; }));
  EXPECT_EQ(fires, 3);
}

TEST(DispatchTimerOnSerialQueue, CancelFromAnotherThreadAllowsAtMostTheFireUnderWay) {
  DispatchQueue queue("org.example.timer-cancelled-outside");
  Mailbox done;
  int fires = 0;
  // The handler runs on the queue, while cancel below comes from the test thread, possibly during
  // a fire.
  DispatchTimer timer(queue, 2ms, [&] { done.update([&] { ++fires; }); });
  ASSERT_TRUE(done.wait_until([&] { return fires >= 3; }));
  timer.cancel();
  int fires_at_cancel = 0;
  done.update([&] { fires_at_cancel = fires; });
  bool settled = false;
  queue.post_after(100ms, [&] { done.update([&] { settled = true; }); });
  ASSERT_TRUE(done.wait_until([&] { return settled; }));
  std::lock_guard lock(done.mutex());
  // A fire already under way when cancel returned may still finish, but no more than that one.
  EXPECT_LE(fires, fires_at_cancel + 1);
}

TEST(DispatchSource, FiresFirstAfterItsStartThenEveryIntervalUntilCancelledThoughNobodyHoldsIt) {
  const auto queue = rt::make<DispatchQueue>("org.example.source");
  Mailbox done;
  std::vector<std::chrono::steady_clock::time_point> fires;
  const auto started = std::chrono::steady_clock::now();
  // Arguments include the queue, the delay before the first fire (100ms) and the interval (5ms).
  // The returned owner is dropped at once and kept only as a weak_ptr.
  std::weak_ptr<DispatchSource> weak = DispatchSource::start_timer(queue, 100ms, 5ms, 1ms, [&](DispatchSource& source) {
    done.update([&] { fires.push_back(std::chrono::steady_clock::now()); });
    // Cancelling from the handler stops later fires and releases the source's hold on itself.
    if (fires.size() == 3) source.cancel();
  });
  ASSERT_TRUE(done.wait_until([&] { return fires.size() == 3; }));
  EXPECT_GE(fires[0] - started, 100ms) << "the start offset, not one interval";
  bool settled = false;
  queue->post_after(100ms, [&] { done.update([&] { settled = true; }); });
  ASSERT_TRUE(done.wait_until([&] { return settled; }));
  EXPECT_EQ(fires.size(), 3u);
  EXPECT_TRUE(weak.expired()) << "cancelled, it lets go of itself";
}

TEST(DispatchSource, CancelByMessageFromOutsideAndQueuesAnswerTheirLabel) {
  const auto queue = rt::make<DispatchQueue>("org.example.labelled");
  // rt::send dispatches by message name; the queue answers "label" with its label as an rt::Value.
  EXPECT_EQ(rt::send(queue, "label"), rt::Value("org.example.labelled"));
  Mailbox done;
  int fires = 0;
  const auto source =
      DispatchSource::start_timer(queue, 0ms, 2ms, 0ms, [&](DispatchSource&) { done.update([&] { ++fires; }); });
  ASSERT_TRUE(done.wait_until([&] { return fires >= 1; }));
  // The "cancel" message acts like cancel(), and cancelled() reports it at once.
  source->send("cancel");
  EXPECT_TRUE(source->cancelled());
}

TEST(DispatchQueuesDeathTest, ExceptionEscapingABackgroundJobEndsTheProcessNamingTheQueue) {
  // The threadsafe style starts the death statement in a fresh run of the test binary, instead of
  // forking a process that already has queue threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto throw_from = [](DispatchQueue& queue) {
    queue.post([] { throw std::runtime_error("disk on fire"); });
    // Keeps the statement from returning before the background job's exception ends the process.
    std::this_thread::sleep_for(watchdog_timeout);
  };
  // The death message must name the queue's label and then the exception's text; the global queue
  // is named 'global'.
  EXPECT_DEATH(
      {
        DispatchQueue queue("org.example.doomed");
        throw_from(queue);
      },
      "queue 'org.example.doomed'.*disk on fire");
  EXPECT_DEATH(throw_from(DispatchQueue::global()), "queue 'global'.*disk on fire");
}

}  // namespace
}  // namespace platform
