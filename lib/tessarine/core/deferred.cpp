/*
 * Implements the helpers declared alongside it and registers them on the root class, on NSTimer's
 * metaclass and on a new DelayedExecution class. Background work goes to the global concurrent
 * queue. Periodic work goes to a serial queue that each receiver makes lazily and keeps in a
 * field. Delayed work becomes a run-loop perform of `run_proc:` on the calling thread.
 * DelayedExecution posts to one serial queue that init_deferred creates, so init_deferred must run
 * before any `start` or `queue()` call.
 */
#include "tessarine/core/deferred.hpp"

#include <mutex>

#include "platform/run_loop.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/execution_support.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/main_thread.hpp"

namespace tessarine {
namespace {

using execution_support::debug_line;
using execution_support::required;
using execution_support::serial_queue;
using execution_support::text_of;
using execution_support::trailing_callable;

constexpr const char* timer_source_fired = "timer source.";
constexpr const char* queuing = "queuing ";
constexpr const char* cancelling_performs = "cancelling all perform requests for target ";
constexpr const char* execute = "execute ";
constexpr const char* after = " after ";
constexpr const char* interval_reached = ": interval reached, yielding to block";
constexpr const char* periodically_label = "periodically";
constexpr const char* delayed_execution_label = "Class";
// The receiver field holding its queue "periodically"; it stays nil until the receiver's first
// `periodically`.
const rt::Symbol periodically_field("periodically_queue");
const rt::Symbol run_proc_selector("run_proc:");
const rt::Symbol perform_proc_without_sender("perform_proc");

// Guards the making of every object's periodically_queue, which threads may race to make.
std::mutex periodically_mutex;

// Set only by init_deferred; until then queue() throws logic_error instead of dereferencing null.
std::shared_ptr<platform::DispatchQueue> delayed_execution_queue;

// The number argument at `index`, or `otherwise` when it was left out.
double number_or(rt::Args args, std::size_t index, double otherwise) {
  return index < args.size() ? args[index].as_real() : otherwise;
}

}  // namespace

void concurrently(const rt::CallableRef& job, const rt::CallableRef& completion) {
  required(job);
  platform::DispatchQueue::global().post([job, completion] {
    // Completion runs on both paths: before the rethrow when the job raised, and after it
    // otherwise.
    try {
      job->call();
    } catch (...) {
      if (completion) completion->call();
      throw;
    }
    if (completion) completion->call();
  });
}

std::shared_ptr<platform::DispatchQueue> periodically_queue(const rt::Object& self) {
  const rt::Value queue = self.field(periodically_field);
  // A nil field means no queue has been made yet, which callers see as nullptr.
  return queue.is_nil() ? nullptr : queue.as<platform::DispatchQueue>();
}

std::shared_ptr<platform::DispatchSource> periodically(rt::Object& self, const rt::CallableRef& handler,
                                                       double interval, double start, double leeway) {
  required(handler);
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    // Looking up and storing the queue under one lock means that racing first calls on the same
    // object make only one queue. Otherwise a later set_field could replace an earlier queue, and
    // the receiver's timers would fire on different queues.
    std::lock_guard lock(periodically_mutex);
    queue = periodically_queue(self);
    if (!queue) {
      queue = serial_queue(periodically_label);
      self.set_field(periodically_field, queue);
    }
  }
  return platform::DispatchSource::start_timer(
      queue, platform::from_seconds(start), platform::from_seconds(interval), platform::from_seconds(leeway),
      [receiver = self.self_value(), handler](platform::DispatchSource& source) {
        debug_line(receiver, [] { return timer_source_fired; });
        (*handler)(source.self());
      });
}

rt::Value run_proc(const rt::CallableRef& job) { return required(job)->call(); }

void delayed(rt::Object& self, double delay, const rt::CallableRef& job) {
  required(job);
  debug_line(self, [&] { return queuing + text_of(job); });
  // The run loop later sends `run_proc:` with `job` to the receiver, so the job runs through
  // run_proc on this thread's loop.
  platform::RunLoop::current().perform_after(platform::from_seconds(delay), self.self(), run_proc_selector, job);
}

void cancel_procs(rt::Object& self) {
  const rt::Value receiver = self.self_value();
  debug_line(receiver, [&] { return cancelling_performs + receiver.to_text(); });
  platform::RunLoop::current().cancel_performs(self);
}

void delayed_cancelling_previous(rt::Object& self, double delay, const rt::CallableRef& job) {
  // Cancelling comes first so that only the job queued next survives; in the other order the new
  // job would be cancelled too.
  cancel_procs(self);
  delayed(self, delay, job);
}

std::shared_ptr<platform::Timer> new_repeating_timer(const rt::Value& timer_class, double interval,
                                                     const rt::CallableRef& handler) {
  required(handler);
  // The runner's callable logs the interval and then answers the handler's result; the timer fires
  // by sending `perform_proc` to the runner.
  const auto runner = rt::make<ProcRunner>(rt::callable([timer_class, handler] {
    debug_line(timer_class, [&] { return timer_class.to_text() + interval_reached; });
    return handler->call();
  }));
  const auto timer = platform::Timer::scheduled(interval, runner, perform_proc_without_sender, {}, true);
  // Already there since it was scheduled; added again in the default mode, which changes nothing.
  platform::RunLoop::current().add_timer(timer);
  return timer;
}

DelayedExecution::DelayedExecution(rt::Value delay) : delay_(std::move(delay)) {}

std::shared_ptr<DelayedExecution> DelayedExecution::start(rt::Value delay, const rt::CallableRef& job, rt::Class* cls) {
  required(job);
  // The seconds are read before `delay` is moved into the execution, which keeps the value as
  // given for `delay()`.
  const double seconds = delay.as_real();
  const auto execution = rt::make<DelayedExecution>(std::move(delay));
  // Set when built through the class factory, so an instance made by a subclass reports that
  // subclass.
  if (cls) execution->set_rt_class(cls);
  pe_log(execution->self_value(), execute + text_of(job) + after + execution->delay().to_text());
  // The closure captures only `job`, so the job runs whether or not the returned object is still
  // held.
  queue().post_after(platform::from_seconds(seconds), [job] { job->call(); });
  return execution;
}

platform::DispatchQueue& DelayedExecution::queue() {
  if (!delayed_execution_queue) throw std::logic_error("DelayedExecution is not defined yet");
  return *delayed_execution_queue;
}

void init_deferred() {
  rt::Class& root = rt::root_class();
  root.define_value_method("concurrently", [](const rt::Value&, rt::Args args, const rt::Value& block) {
    // With a block, the block is the job and args holds at most a completion at index 0. Without
    // one, args[0] is the job and a completion may follow at index 1. A nil completion argument
    // counts as none.
    const rt::CallableRef job = block.is_nil() ? (rt::check_arity(args.size(), 1, 2), rt::callable_from(args[0]))
                                               : (rt::check_arity(args.size(), 0, 1), rt::callable_from(block));
    const std::size_t completion_at = block.is_nil() ? 1 : 0;
    concurrently(job, completion_at < args.size() && !args[completion_at].is_nil()
                          ? rt::callable_from(args[completion_at])
                          : nullptr);
    return rt::Value();
  });
  root.define_method("periodically", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    const rt::CallableRef handler = trailing_callable(args, block, 3, 3);
    // Missing numbers default to interval 5, start 0 and leeway 0.5 seconds.
    return rt::Value(
        periodically(self, handler, number_or(args, 0, 5), number_or(args, 1, 0), number_or(args, 2, 0.5)));
  });
  root.def("run_proc:", [](const rt::Value&, const rt::CallableRef& job) { return run_proc(job); });
  root.define_method("delayed", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    const rt::CallableRef job = trailing_callable(args, block, 1);
    delayed(self, args[0].as_real(), job);
    return rt::Value();
  });
  root.def("cancel_procs", [](rt::Object& self) { cancel_procs(self); });
  root.define_method("delayed_cancelling_previous", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    const rt::CallableRef job = trailing_callable(args, block, 1);
    delayed_cancelling_previous(self, args[0].as_real(), job);
    return rt::Value();
  });

  rt::class_named("NSTimer").metaclass().define_value_method(
      "new_repeating_timer:",
      [](const rt::Value& self, rt::Args args, const rt::Value& block) {
        const rt::CallableRef handler = trailing_callable(args, block, 1);
        return rt::Value(new_repeating_timer(self, args[0].as_real(), handler));
      },
      rt::Arity::between(1, 2));

  // Made before the class is defined, so the factory's `start` can always find its queue.
  delayed_execution_queue = serial_queue(delayed_execution_label);
  rt::Class& delayed_execution = rt::define_class<DelayedExecution>("DelayedExecution");
  delayed_execution.set_factory([](rt::Class& cls, rt::Args args) -> rt::ObjectRef {
    const rt::CallableRef job = trailing_callable(args, {}, 1);
    return DelayedExecution::start(args[0], job, &cls);
  });
  delayed_execution.def("delay", &DelayedExecution::delay);
  delayed_execution.def("cancel", &DelayedExecution::cancel);
}

}  // namespace tessarine
