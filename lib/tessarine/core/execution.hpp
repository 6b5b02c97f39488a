// Getting work onto the main thread, and running it later, repeatedly or in the background:
// `on_main` and `on_main_async` on every object, the runner `ProcRunner` that the platform performs
// by message, NSThread's `is_main?`; `concurrently`, `periodically`, `delayed`, `cancel_procs`,
// `delayed_cancelling_previous` and `run_proc:` on every object, `DelayedExecution`, NSTimer's
// `new_repeating_timer:`; and the serialising queuers `LastOnlyQueuer`, `TicketBasedQueuer` and
// `FirstOnlyQueuer`.
//
// Contract:
// - on_main on the main thread calls the callable at once and answers its value; its exception
//   reaches the caller. From another thread it hands a ProcRunner to the main thread, blocks until
//   the main thread's run loop has performed it and answers nil: the value is not passed back and
//   an exception is reported by the runner instead of reaching the caller. The main thread must be
//   running its loop and must not wait on the calling thread.
// - runners_on_main (a list in the receiver's field of that name) holds each runner from the moment
//   it is handed over until its callable has returned; a runner whose callable raised stays in it.
//   Several threads may call on_main on one object: the list is only created and changed under one
//   lock of this module, so read it through runners_on_main(), which copies it under that lock.
// - on_main_async never runs the callable synchronously: it posts a job to the main dispatch queue
//   (FIFO) and returns. The job reports whatever the callable raises with the receiver's pe_report,
//   naming the callable and the stack of the code that called on_main_async, and the queue goes on.
// - A ProcRunner may be performed any number of times, from any thread; `result` and `exception`
//   keep the outcome of the last successful and of the last failed run. perform_proc never raises:
//   it reports the exception and answers it.
// - Unguarded, so that a callable that raises ends the process (the platform's rule for background
//   queues): `concurrently` (after its completion has run), the handler of `periodically`, the job
//   of a DelayedExecution and the jobs of the ticket-based and first-only queuers. A `delayed`
//   callable that raises on the main thread goes to the platform's exception handler; on another
//   thread it leaves through that thread's run of its run loop. Only `new_repeating_timer:`
//   (through its ProcRunner) and the last-only queuer guard their callables.
// - `delayed` places a perform of `run_proc:` on the calling thread's run loop: it runs on that
//   thread, and only while that thread runs its loop. `cancel_procs` cancels the receiver's
//   delayed performs on the calling thread's loop (the platform's rule).
// - A timer source answered by `periodically` fires on the receiver's one serial queue
//   "periodically" until it is cancelled (`cancel`), whether or not anyone holds it.
// - The queuers' queues are serial, so one queuer's callables never overlap; they run off the main
//   thread. A LastOnlyQueuer's `counter` and a TicketBasedQueuer's current ticket are changed from
//   two queues at once: the counter is atomic and the ticket is kept under a lock, so no update is
//   lost and the counter is 0 whenever the queuer is idle.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch_queue.hpp"
#include "platform/timer.hpp"
#include "runtime/object.hpp"

namespace tessarine {

class ProcRunner : public rt::Object {
 public:
  // Without a description (or with nil) the description is the callable's text form.
  explicit ProcRunner(rt::CallableRef proc, std::optional<rt::Value> desc = std::nullopt);

  const rt::CallableRef& proc() const { return proc_; }
  const std::string& desc() const { return desc_; }
  rt::Value result() const;
  rt::Value exception() const;

  // Calls the callable: answers and keeps its value, or reports, keeps and answers its exception.
  rt::Value perform_proc();

 private:
  rt::CallableRef proc_;
  std::string desc_;
  mutable std::mutex mutex_;
  rt::Value result_;
  rt::Value exception_;
};

// An exception as a value of the platform's exceptions: a C++ library's exception becomes an
// NSException carrying its message.
rt::Value exception_value(const std::exception& error);

rt::Value on_main(rt::Object& self, const rt::CallableRef& job);
void on_main_async(const rt::Value& self, const rt::CallableRef& job);
// A copy of the receiver's runners_on_main, taken under the lock that guards the list.
std::vector<std::shared_ptr<ProcRunner>> runners_on_main(const rt::Object& self);

// Runs `job` on the global concurrent queue, then `completion` (when given) whether or not `job`
// raised; an exception of `job` then ends the process.
void concurrently(const rt::CallableRef& job, const rt::CallableRef& completion = nullptr);
// Starts a timer source on the receiver's queue "periodically" (made on its first call) that calls
// `handler` with the source `start` seconds from now and then every `interval` seconds.
std::shared_ptr<platform::DispatchSource> periodically(rt::Object& self, const rt::CallableRef& handler,
                                                       double interval = 5, double start = 0, double leeway = 0.5);
// The receiver's queue "periodically", or nullptr before its first `periodically`.
std::shared_ptr<platform::DispatchQueue> periodically_queue(const rt::Object& self);
rt::Value run_proc(const rt::CallableRef& job);
void delayed(rt::Object& self, double delay, const rt::CallableRef& job);
void cancel_procs(rt::Object& self);
void delayed_cancelling_previous(rt::Object& self, double delay, const rt::CallableRef& job);
// NSTimer's new_repeating_timer: on the current thread's run loop; `timer_class` is the receiver.
std::shared_ptr<platform::Timer> new_repeating_timer(const rt::Value& timer_class, double interval,
                                                     const rt::CallableRef& handler);

// Runs a callable once after a delay on one serial queue shared by all instances ("Class").
class DelayedExecution : public rt::Object {
 public:
  // Logs and schedules the execution; `delay` is a number of seconds, kept as given.
  static std::shared_ptr<DelayedExecution> start(rt::Value delay, const rt::CallableRef& job, rt::Class* cls = nullptr);
  static platform::DispatchQueue& queue();

  const rt::Value& delay() const { return delay_; }
  // Has no effect: a scheduled execution always runs.
  void cancel() {}

  explicit DelayedExecution(rt::Value delay);  // for start()

 private:
  const rt::Value delay_;
};

// Of a burst of submissions faster than its work queue drains them, runs only the last.
class LastOnlyQueuer : public rt::Object {
 public:
  // `class_name` goes into the queues' labels: a subclass's own name.
  LastOnlyQueuer(std::string name, const std::string& class_name);
  static std::shared_ptr<LastOnlyQueuer> make(std::string name);

  void async_last_only(const rt::CallableRef& job);
  std::int64_t increment() { return ++counter_; }
  std::int64_t decrement() { return --counter_; }
  std::int64_t counter() const { return counter_.load(); }
  void set_counter(std::int64_t counter) { counter_ = counter; }
  std::shared_ptr<platform::DispatchQueue> work_queue() const;
  void set_work_queue(std::shared_ptr<platform::DispatchQueue> queue);
  const std::string& name() const { return name_; }
  platform::DispatchQueue& last_only_sync_queue() const { return *sync_queue_; }
  platform::DispatchQueue& counter_queue() const { return *counter_queue_; }

 private:
  void count(const rt::CallableRef& job);
  void work(const rt::CallableRef& job);

  const std::string name_;
  const std::shared_ptr<platform::DispatchQueue> sync_queue_;
  const std::shared_ptr<platform::DispatchQueue> counter_queue_;
  mutable std::mutex work_queue_mutex_;
  std::shared_ptr<platform::DispatchQueue> work_queue_;
  std::atomic<std::int64_t> counter_ = 0;
};

// Runs a submission only while its ticket is still the latest registered one.
class TicketBasedQueuer : public rt::Object {
 public:
  TicketBasedQueuer(std::string name, const std::string& class_name);
  static std::shared_ptr<TicketBasedQueuer> make(std::string name);

  // Tickets are compared by their text form.
  void async_with_ticket(const rt::Value& ticket, const rt::CallableRef& job);
  // The current ticket's text, or nil before the first submission was registered.
  rt::Value ticket() const;
  const std::string& name() const { return name_; }
  platform::DispatchQueue& synchronisation_queue() const { return *synchronisation_queue_; }
  platform::DispatchQueue& work_queue() const { return *work_queue_; }

 private:
  const std::string name_;
  const std::shared_ptr<platform::DispatchQueue> synchronisation_queue_;
  const std::shared_ptr<platform::DispatchQueue> work_queue_;
  mutable std::mutex ticket_mutex_;
  std::optional<std::string> ticket_;
};

// Runs its submissions one after another, marking itself `working` while one runs.
class FirstOnlyQueuer : public rt::Object {
 public:
  explicit FirstOnlyQueuer(std::string name);

  void async_first_only(const rt::CallableRef& job);
  bool working() const { return working_.load(); }
  const std::string& name() const { return name_; }
  platform::DispatchQueue& work_queue() const { return *work_queue_; }

 private:
  const std::string name_;
  const std::shared_ptr<platform::DispatchQueue> work_queue_;
  std::atomic<bool> working_ = false;
};

// Registers ProcRunner, on_main and on_main_async on every object, NSThread's is_main?, the
// deferred and periodic helpers, DelayedExecution with its queue, and the queuers.
void init_execution();

}  // namespace tessarine
