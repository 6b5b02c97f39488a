// The serialising queuers: last-only, ticket-based and first-only.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "platform/thread.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/queuers.hpp"

#include "signal.hpp"

namespace {

using platform::LogSink;
using rt::Value;

// Holds a callable on its queue until the test raises it.
using Gate = kit_test::Signal;

// What the queuers' callables did, in the order they did it.
class Journal {
 public:
  // The name is recorded when the callable runs and also serves as its description.
  rt::CallableRef entry(std::string name) {
    return rt::callable([this, name] { add(name); }, name);
  }
  void add(const std::string& name) {
    // The lock is needed because callables add names on the queuers' threads while the test reads
    // them on the main thread.
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  // Copies the names under the lock, then counts the copy.
  std::size_t size() const { return names().size(); }

 private:
  // Mutable so the const readers can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

class QueuerTest : public ::testing::Test {
 protected:
  // Runs the main loop until done holds, and answers whether it did.
  bool wait_for(const std::function<bool()>& done) { return env.run_until(done); }

  platform::TaskEnvironment env;
  platform::LogCapture capture;
  Journal journal;
  Gate gate;
};

TEST_F(QueuerTest, ALastOnlyQueuerSkipsAllButTheLastOfTheSubmissionsThatArriveWhileOneRuns) {
  const rt::ObjectRef queuer = rt::class_named("LastOnlyQueuer").make_instance("updates");
  auto& last_only = dynamic_cast<tessarine::LastOnlyQueuer&>(*queuer);
  // The first job blocks on the gate, so later submissions arrive while it runs.
  queuer->send("async_last_only", rt::callable([&] {
                 journal.add("running");
                 gate.wait();
               }));
  // Waits until the first job is running before submitting more.
  ASSERT_TRUE(wait_for([&] { return journal.size() == 1; }));
  for (int i = 1; i <= 5; ++i)
    queuer->send_with_block("async_last_only", journal.entry("submission " + std::to_string(i)));
  // Each submission increments the counter: the running job plus five pending gives 6.
  ASSERT_TRUE(wait_for([&] { return last_only.counter() == 6; })) << "all five counted while the first runs";
  // Trace: the first job finishes and the counter drops to 5; submissions 1 to 4 see 5, 4, 3 and
  // 2, skip and decrement; submission 5 sees 1, runs, and leaves 0.
  gate.raise();

  ASSERT_TRUE(wait_for([&] { return journal.size() == 2 && last_only.counter() == 0; }));
  EXPECT_EQ(journal.names(), (std::vector<std::string>{"running", "submission 5"}));
  EXPECT_EQ(queuer->send("counter"), Value(0));
  const std::string me = Value(queuer).to_text();
  // Each skip writes a terminal line with the queuer's text form and the counter it saw.
  EXPECT_EQ(capture.texts(LogSink::terminal),
            (std::vector<std::string>{me + " counter==5, skipping", me + " counter==4, skipping",
                                      me + " counter==3, skipping", me + " counter==2, skipping"}));
}

TEST_F(QueuerTest, ALastOnlyQueuerRunsASingleSubmissionOffTheMainThread) {
  const auto queuer = tessarine::LastOnlyQueuer::make("single");
  std::atomic<bool> off_main = false;
  // A single submission runs on a background queue, not on the main thread.
  queuer->async_last_only(rt::callable([&] { off_main = !platform::Thread::is_main_thread(); }));
  ASSERT_TRUE(wait_for([&] { return off_main.load() && queuer->counter() == 0; }));
}

TEST_F(QueuerTest, ALastOnlyQueuerSwallowsAFailureWithoutALineAndCarriesOn) {
  const auto queuer = tessarine::LastOnlyQueuer::make("failing");
  // The exception is swallowed and the counter still returns to 0.
  queuer->async_last_only(rt::callable([]() -> Value { throw rt::RuntimeError("swallowed"); }));
  ASSERT_TRUE(wait_for([&] { return queuer->counter() == 0; }));
  // After the failure the queuer goes on running new submissions.
  queuer->async_last_only(journal.entry("next"));
  ASSERT_TRUE(wait_for([&] { return journal.size() == 1; }));
  // Lines of other tests' leftover background work may arrive meanwhile; none may be this failure.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.text.find("swallowed"), std::string::npos) << line.text;
}

TEST_F(QueuerTest, ALastOnlyQueuerUnderConcurrentSubmissionAlwaysComesBackToZeroAndRunsTheNextSubmission) {
  const auto queuer = tessarine::LastOnlyQueuer::make("contended");
  constexpr int threads = 4;
  constexpr int submissions = 300;
  std::atomic<int> runs = 0;
  std::vector<std::thread> submitters;
  for (int t = 0; t < threads; ++t) {
    submitters.emplace_back([&] {
      // 4 threads submit 300 times each, 1200 submissions in all.
      for (int i = 0; i < submissions; ++i) queuer->async_last_only(rt::callable([&] { ++runs; }));
    });
  }
  for (auto& submitter : submitters) submitter.join();
  // The last of the burst always runs; a lost update of the counter would skip it, and every later one.
  ASSERT_TRUE(wait_for([&] { return runs > 0 && queuer->counter() == 0; }));
  queuer->async_last_only(journal.entry("after the burst"));
  ASSERT_TRUE(wait_for([&] { return journal.size() == 1; }));
  EXPECT_EQ(queuer->counter(), 0);
  // Many submissions are skipped, so runs is at most the number submitted.
  EXPECT_LE(runs, threads * submissions);
}

TEST_F(QueuerTest, ALastOnlyQueuerTakesANewWorkQueue) {
  const auto queuer = tessarine::LastOnlyQueuer::make("moved");
  const auto replacement = rt::make<platform::DispatchQueue>("replacement");
  // The work queue can be replaced through its setter.
  queuer->send("work_queue=", replacement);
  EXPECT_EQ(queuer->send("work_queue"), Value(replacement));
  queuer->send("counter=", 0);
  // increment and decrement answer the new counter: 0 becomes 1, then 0 again.
  EXPECT_EQ(queuer->send("increment"), Value(1));
  EXPECT_EQ(queuer->send("decrement"), Value(0));
  // The next submission runs on the replacement queue.
  queuer->async_last_only(journal.entry("on the new queue"));
  ASSERT_TRUE(wait_for([&] { return journal.size() == 1; }));
}

TEST_F(QueuerTest, ATicketBasedQueuerRunsOnlySubmissionsWhoseTicketIsStillCurrent) {
  struct Case {
    std::vector<Value> tickets;
    std::vector<std::string> ran;
    std::size_t expired_lines;
  };
  const Case cases[] = {
      {{"t1", "t1", "t2"}, {"t2 #3"}, 2},
      {{"t1", "t1", "t1"}, {"t1 #1", "t1 #2", "t1 #3"}, 0},
      // Compared by text form: the number and the text of its digits are one ticket.
      {{1, "1"}, {"1 #1", "1 #2"}, 0},
  };
  // Offset into the captured lines, so each case checks only the lines it wrote.
  std::size_t earlier_lines = 0;
  for (const Case& c : cases) {
    Journal ran;
    Gate held;
    const rt::ObjectRef queuer = rt::class_named("TicketBasedQueuer").make_instance("tickets");
    auto& ticket_based = dynamic_cast<tessarine::TicketBasedQueuer&>(*queuer);
    std::atomic<bool> holding = false;
    // This job holds the work queue until its gate is raised, so the case's submissions queue
    // behind it.
    ticket_based.async_with_ticket("first", rt::callable([&] {
                                     holding = true;
                                     held.wait();
                                   }));
    ASSERT_TRUE(wait_for([&] { return holding.load(); }));
    for (std::size_t i = 0; i < c.tickets.size(); ++i) {
      queuer->send("async_with_ticket:", c.tickets[i],
                   ran.entry(c.tickets[i].to_text() + " #" + std::to_string(i + 1)));
    }
    // Registered in order on the synchronisation queue: a job after them sees them all.
    std::atomic<bool> registered = false;
    ticket_based.synchronisation_queue().post([&] { registered = true; });
    ASSERT_TRUE(wait_for([&] { return registered.load(); }));
    // The current ticket is kept as the text form of the latest ticket.
    EXPECT_EQ(ticket_based.ticket(), Value(c.tickets.back().to_text()));
    // Trace of the first case: the current ticket is already t2, so #1 and #2, holding t1, are
    // skipped with one line each and #3 runs.
    held.raise();
    std::atomic<bool> drained = false;
    // A job posted to the work queue after the submissions marks them drained once it runs.
    ticket_based.work_queue().post([&] { drained = true; });
    ASSERT_TRUE(wait_for([&] { return drained.load(); }));
    EXPECT_EQ(ran.names(), c.ran);

    const auto all_lines = capture.texts(LogSink::terminal);
    const std::vector<std::string> lines(all_lines.begin() + static_cast<std::ptrdiff_t>(earlier_lines),
                                         all_lines.end());
    earlier_lines = all_lines.size();
    ASSERT_EQ(lines.size(), c.expired_lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Expired lines name the current ticket, the submission's own ticket and its description.
      EXPECT_EQ(lines[i], "ticket expired (current:t2, mine:t1), skipping t1 #" + std::to_string(i + 1) + ".");
    }
  }
}

TEST_F(QueuerTest, AFirstOnlyQueuerRunsEverySubmissionInOrderMarkedWorking) {
  const rt::ObjectRef queuer = rt::class_named("FirstOnlyQueuer").make_instance("first");
  auto& first_only = dynamic_cast<tessarine::FirstOnlyQueuer&>(*queuer);
  std::atomic<int> working_seen = 0;
  for (int i = 1; i <= 3; ++i) {
    queuer->send_with_block("async_first_only", rt::callable([&, i] {
                              // Each job sees working set while it runs.
                              if (first_only.working()) ++working_seen;
                              journal.add("job " + std::to_string(i));
                            }));
  }
  ASSERT_TRUE(wait_for([&] { return journal.size() == 3; }));
  EXPECT_EQ(journal.names(), (std::vector<std::string>{"job 1", "job 2", "job 3"}));
  EXPECT_EQ(working_seen, 3);
  std::atomic<bool> drained = false;
  first_only.work_queue().post([&] { drained = true; });
  ASSERT_TRUE(wait_for([&] { return drained.load(); }));
  // Once the queue is drained, working is clear again.
  EXPECT_FALSE(first_only.working());
}

TEST_F(QueuerTest, QueueLabelsCarryTheQueuersOwnClassNameExceptTheFirstOnlyWorkQueue) {
  // A subclass of LastOnlyQueuer; its labels carry its own class name.
  rt::Class& subclass = rt::define_class("NightlyQueuer", &rt::class_named("LastOnlyQueuer"));
  const auto last_only = rt::class_named("LastOnlyQueuer").make_instance("sync");
  const auto nightly = subclass.make_instance("sync");
  const auto ticket_based = rt::class_named("TicketBasedQueuer").make_instance("sync");
  const auto first_only = rt::class_named("FirstOnlyQueuer").make_instance("sync");
  // Picks each queuer's queues by dynamic_cast; a reference cast to FirstOnlyQueuer is the
  // fallback and throws std::bad_cast for anything else.
  const auto labels = [](const rt::ObjectRef& queuer) {
    if (auto* q = dynamic_cast<tessarine::LastOnlyQueuer*>(queuer.get()))
      return std::vector<std::string>{q->last_only_sync_queue().label(), q->counter_queue().label(),
                                      q->work_queue()->label()};
    if (auto* q = dynamic_cast<tessarine::TicketBasedQueuer*>(queuer.get()))
      return std::vector<std::string>{q->synchronisation_queue().label(), q->work_queue().label()};
    return std::vector<std::string>{dynamic_cast<tessarine::FirstOnlyQueuer&>(*queuer).work_queue().label()};
  };
  // Labels take the form class.name.role.
  EXPECT_EQ(labels(last_only), (std::vector<std::string>{"LastOnlyQueuer.sync.serialisation",
                                                         "LastOnlyQueuer.sync.counter", "LastOnlyQueuer.sync.work"}));
  EXPECT_EQ(labels(nightly), (std::vector<std::string>{"NightlyQueuer.sync.serialisation", "NightlyQueuer.sync.counter",
                                                       "NightlyQueuer.sync.work"}));
  EXPECT_EQ(labels(ticket_based),
            (std::vector<std::string>{"TicketBasedQueuer.sync.synchronisation", "TicketBasedQueuer.sync.work"}));
  // The first-only work queue label has no class name in front.
  EXPECT_EQ(labels(first_only), (std::vector<std::string>{"sync.work"}));
}

using QueuerDeathTest = QueuerTest;

TEST_F(QueuerDeathTest, ARaisingCallableOfATicketBasedOrFirstOnlyQueuerEndsTheProcess) {
  // The threadsafe style runs the death statement in a freshly started copy of the test program,
  // which suits code that starts queue threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto raising = rt::callable([]() -> Value { throw rt::RuntimeError("queuer failure"); });
  // The predicate never holds, so the child keeps serving the loop until the failure ends the
  // process.
  const auto wait_forever = [this] { (void)env.run_until([] { return false; }); };
  EXPECT_DEATH(
      {
        tessarine::TicketBasedQueuer::make("doomed")->async_with_ticket("t", raising);
        wait_forever();
      },
      "queue 'TicketBasedQueuer.doomed.work'.*queuer failure");
  // The death message names the work queue's label and the exception's message.
  EXPECT_DEATH(
      {
        rt::make<tessarine::FirstOnlyQueuer>("doomed")->async_first_only(raising);
        wait_forever();
      },
      "queue 'doomed.work'.*queuer failure");
}

}  // namespace
