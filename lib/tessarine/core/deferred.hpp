// Running work later, repeatedly or in the background: `concurrently`, `periodically`, `delayed`,
// `cancel_procs`, `delayed_cancelling_previous` and `run_proc:` on every object,
// `DelayedExecution`, and NSTimer's `new_repeating_timer:`.
//
// Contract:
// - Unguarded, so that a callable that raises ends the process (the platform's rule for background
//   queues): `concurrently` (after its completion has run), the handler of `periodically` and the
//   job of a DelayedExecution. A `delayed` callable that raises on the main thread goes to the
//   platform's exception handler; on another thread it leaves through that thread's run of its run
//   loop. `new_repeating_timer:` guards its handler through its ProcRunner.
// - `delayed` places a perform of `run_proc:` on the calling thread's run loop: it runs on that
//   thread, and only while that thread runs its loop. `cancel_procs` cancels the receiver's
//   delayed performs on the calling thread's loop (the platform's rule).
// - A timer source answered by `periodically` fires on the receiver's one serial queue
//   "periodically" until it is cancelled (`cancel`), whether or not anyone holds it.
#pragma once

#include <memory>

#include "platform/dispatch_queue.hpp"
#include "platform/timer.hpp"
#include "runtime/object.hpp"

namespace tessarine {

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

// Registers the deferred and periodic helpers on every object, NSTimer's new_repeating_timer:, and
// DelayedExecution with its queue.
void init_deferred();

}  // namespace tessarine
