/*
 * Runs callables elsewhere: on the main thread, on the global queue, after a delay on the current
 * run loop or a shared serial queue, periodically on a timer source, or through queuer objects
 * built on serial queues. ProcRunner wraps a callable, runs it through perform_proc and keeps
 * under its mutex the result or the exception it raised; on_main and new_repeating_timer hand
 * runners to the platform by selector. Per-object state lives in runtime fields: runners_on_main
 * lists runners waiting for the main thread and periodically_queue holds one serial queue per
 * object, each guarded by a file-wide mutex. LastOnlyQueuer runs a job only when no later job is
 * waiting, and TicketBasedQueuer only when the job's ticket is still current. init_execution
 * registers all of this and makes the shared queue DelayedExecution needs, so it must run before
 * any DelayedExecution starts.
 */
#include "tessarine/core/execution.hpp"

#include <spdlog/logger.h>

#include "platform/dispatch_queue.hpp"
#include "platform/run_loop.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"
#include "runtime/stack.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

constexpr const char* executing = "executing ";
constexpr const char* trace_on_dispatch = " , trace on dispatch: ";
constexpr const char* running_proc = "running proc ";
constexpr const char* on_thread = " on ";
constexpr const char* backtrace_label = ", backtrace: ";
constexpr const char* main_thread_name = "main thread";
constexpr const char* no_callable = "a callable is required";
// How many frames perform_proc's debug line shows, counted from its caller.
constexpr std::size_t debug_frames = 4;
const rt::Symbol runners_field("runners_on_main");
const rt::Symbol perform_proc_selector("perform_proc:");

constexpr const char* timer_source_fired = "timer source.";
constexpr const char* queuing = "queuing ";
constexpr const char* cancelling_performs = "cancelling all perform requests for target ";
constexpr const char* execute = "execute ";
constexpr const char* after = " after ";
constexpr const char* interval_reached = ": interval reached, yielding to block";
constexpr const char* periodically_label = "periodically";
// The label of the one serial queue every DelayedExecution posts to.
constexpr const char* delayed_execution_label = "Class";
constexpr const char* count_incremented = " queue count incremented to ";
constexpr const char* counter_is = " counter==";
constexpr const char* skipping = ", skipping";
constexpr const char* running = " running ";
constexpr const char* exception_running = " exception running ";
constexpr const char* exception_separator = " : ";
constexpr const char* count_pre_decrement = " queue count pre-decrement: ";
constexpr const char* ticket_expired = "ticket expired (current:";
constexpr const char* ticket_mine = ", mine:";
constexpr const char* ticket_skipping = "), skipping ";
constexpr const char* serialisation_suffix = ".serialisation";
constexpr const char* counter_suffix = ".counter";
constexpr const char* work_suffix = ".work";
constexpr const char* synchronisation_suffix = ".synchronisation";
const rt::Symbol periodically_field("periodically_queue");
const rt::Symbol run_proc_selector("run_proc:");
const rt::Symbol perform_proc_without_sender("perform_proc");

// Guards every object's runners_on_main: appended to on calling threads, shrunk on the main thread.
std::mutex runners_mutex;
// Guards the making of every object's periodically_queue, which threads may race to make.
std::mutex periodically_mutex;

// Made by init_execution; until then DelayedExecution::queue throws logic_error.
std::shared_ptr<platform::DispatchQueue> delayed_execution_queue;

// Writes a debug line, building its text only when debug lines are written at all.
template <class Line>
void debug_line(const rt::Value& self, Line line) {
  // The lambda is called only when the logger keeps debug lines, so no text is concatenated
  // otherwise.
  if (Log().should_log(spdlog::level::debug)) pe_debug(self, line());
}

std::string text_of(const rt::CallableRef& job) { return rt::Value(job).to_text(); }

// The callable of a message whose other arguments come first: its block, or else its last argument.
// `fixed` is how many arguments come before it, of which the last `optional` may be left out.
rt::CallableRef trailing_callable(rt::Args& args, const rt::Value& block, std::size_t fixed, std::size_t optional = 0) {
  if (!block.is_nil()) {
    rt::check_arity(args.size(), fixed - optional, fixed);
    return rt::callable_from(block);
  }
  rt::check_arity(args.size(), fixed - optional + 1, fixed + 1);
  const rt::CallableRef job = rt::callable_from(args[args.size() - 1]);
  // args is narrowed in place, so callers index the remaining numbers from 0 without the callable.
  args = args.subspan(0, args.size() - 1);
  return job;
}

// The number argument at `index`, or `otherwise` when it was left out.
double number_or(rt::Args args, std::size_t index, double otherwise) {
  // Example: periodically given only 2 gets interval 2, start 0 and leeway 0.5.
  return index < args.size() ? args[index].as_real() : otherwise;
}

std::string label(const std::string& class_name, const std::string& name, const char* suffix) {
  // Example: class LastOnlyQueuer, name "net" and suffix ".work" give "LastOnlyQueuer.net.work".
  return class_name + "." + name + suffix;
}

std::shared_ptr<platform::DispatchQueue> serial_queue(std::string label) {
  return rt::make<platform::DispatchQueue>(std::move(label));
}

// A queuer made with its name, knowing the class it is made as (a subclass's own) for its labels.
template <class Queuer>
rt::Class::Factory queuer_factory() {
  // The class passed in is the one actually instantiated, so a subclass's name goes into the queue
  // labels; exactly one argument, the name, is accepted.
  return [](rt::Class& cls, rt::Args args) -> rt::ObjectRef {
    rt::check_arity(args.size(), 1, 1);
    return rt::make<Queuer>(args[0].to_text(), cls.name());
  };
}

const rt::CallableRef& required(const rt::CallableRef& job) {
  // A null callable is rejected here, before anything is queued, so the error surfaces at the call
  // rather than later on another thread.
  if (!job) throw rt::ArgumentError(no_callable);
  return job;
}

// The callable of a message: its one argument, or its block when it has none.
rt::CallableRef callable_of(rt::Args args, const rt::Value& block) {
  // With a block, zero or one argument is allowed; without, exactly one. When both are given the
  // argument wins, since the block is used only when args is empty.
  rt::check_arity(args.size(), block.is_nil() ? 1 : 0, 1);
  return rt::callable_from(args.empty() ? block : args[0]);
}

void add_runner(rt::Object& owner, const std::shared_ptr<ProcRunner>& runner) {
  // The whole read, create and append runs under the lock, so two threads adding the first runner
  // cannot each make a list and lose one.
  std::lock_guard lock(runners_mutex);
  rt::Value runners = owner.field(runners_field);
  if (runners.is_nil()) {
    runners = rt::list();
    owner.set_field(runners_field, runners);
  }
  runners.as_list()->push(runner);
}

void remove_runner(const rt::Object& owner, const rt::Value& runner) {
  std::lock_guard lock(runners_mutex);
  // std::erase removes every entry equal to the runner; an object with no list has nothing to
  // remove.
  if (const rt::Value runners = owner.field(runners_field)) std::erase(runners.as_list()->items, runner);
}

}  // namespace

// required throws before the description is made, so a runner never holds a null callable.
ProcRunner::ProcRunner(rt::CallableRef proc, std::optional<rt::Value> desc) : proc_(required(proc)) {
  // A nil or absent description falls back to the callable's own text.
  desc_ = desc && !desc->is_nil() ? desc->to_text() : rt::Value(proc_).to_text();
}

rt::Value ProcRunner::result() const {
  // result and exception are locked because perform_proc writes them on whichever thread runs it
  // while other threads may read them.
  std::lock_guard lock(mutex_);
  return result_;
}

rt::Value ProcRunner::exception() const {
  std::lock_guard lock(mutex_);
  return exception_;
}

rt::Value ProcRunner::perform_proc() {
  try {
    // The thread name and frames are gathered only while the debug switch is on.
    if (debug_switch()) {
      const std::string thread =
          platform::Thread::is_main_thread() ? main_thread_name : platform::Thread::current()->description();
      // The frames from perform_proc's caller on.
      const auto frames = format_backtrace(rt::StackTrace::capture(1).frames(debug_frames));
      pe_debug(self_value(),
               running_proc + desc_ + on_thread + thread + backtrace_label + rt::to_value(frames).to_text());
    }
    // The callable runs outside the lock, so a long job does not block readers of result or
    // exception.
    rt::Value value = proc_->call();
    std::lock_guard lock(mutex_);
    result_ = value;
    return value;
  } catch (const std::exception& error) {
    const rt::Value exception = exception_value(error);
    pe_report(self_value(), exception);
    std::lock_guard lock(mutex_);
    exception_ = exception;
    return exception;
  }
}

rt::Value exception_value(const std::exception& error) {
  // Runtime exceptions keep their own value; any other std::exception becomes a plain
  // rt::Exception carrying what() as its message.
  if (const auto* exception = dynamic_cast<const rt::Exception*>(&error)) return exception->to_value();
  return rt::Exception(error.what()).to_value();
}

rt::Value on_main(rt::Object& self, const rt::CallableRef& job) {
  required(job);
  // On the main thread the job runs at once and its value is answered; from any other thread
  // on_main answers nil and the job's value stays in the runner's result.
  if (platform::Thread::is_main_thread()) return job->call();
  // Weak references: the list holds the runner, which must hold neither itself nor its owner.
  auto handed_over = std::make_shared<std::weak_ptr<ProcRunner>>();
  const auto runner = rt::make<ProcRunner>(rt::callable([job, owner = self.weak_from_this(), handed_over](rt::Args) {
    rt::Value value = job->call();
    // After the job returns the runner takes itself off its owner's list; if the owner is gone
    // there is no list left to change.
    if (const auto o = owner.lock()) remove_runner(*o, rt::Value(handed_over->lock()));
    return value;
  }));
  *handed_over = runner;
  // Listed before it is queued, so runners_on_main shows it from the moment it could run.
  add_runner(self, runner);
  platform::perform_on_main_thread(*runner, perform_proc_selector, {}, true);
  return {};
}

void on_main_async(const rt::Value& self, const rt::CallableRef& job) {
  required(job);
  // The frames from on_main_async's caller on; they are made into texts only for a report.
  const rt::StackTrace scheduled_from = rt::StackTrace::capture(1);
  // Nothing is answered to the caller; a failure is only reported, with the job's text and the
  // scheduling trace as context.
  platform::DispatchQueue::main().post([self, job, scheduled_from] {
    try {
      job->call();
    } catch (const std::exception& error) {
      pe_report(
          self, exception_value(error),
          executing + rt::Value(job).to_text() + trace_on_dispatch + rt::to_value(scheduled_from.frames()).to_text());
    }
  });
}

std::vector<std::shared_ptr<ProcRunner>> runners_on_main(const rt::Object& self) {
  // Answers a snapshot copied under the lock, so callers can walk it while runners remove
  // themselves from the list.
  std::lock_guard lock(runners_mutex);
  std::vector<std::shared_ptr<ProcRunner>> runners;
  if (const rt::Value list = self.field(runners_field))
    for (const rt::Value& runner : *list.as_list()) runners.push_back(runner.as<ProcRunner>());
  return runners;
}

void concurrently(const rt::CallableRef& job, const rt::CallableRef& completion) {
  required(job);
  // Runs on the shared global queue; the completion, when given, runs after the job whether it
  // returned or threw, and a thrown exception is rethrown after the completion.
  platform::DispatchQueue::global().post([job, completion] {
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
  // A nil field means periodically has not yet run on this object.
  const rt::Value queue = self.field(periodically_field);
  return queue.is_nil() ? nullptr : queue.as<platform::DispatchQueue>();
}

std::shared_ptr<platform::DispatchSource> periodically(rt::Object& self, const rt::CallableRef& handler,
                                                       double interval, double start, double leeway) {
  required(handler);
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    std::lock_guard lock(periodically_mutex);
    // Check and creation happen under one lock, so racing first calls on an object share one
    // serial queue and its timer handlers never overlap.
    queue = periodically_queue(self);
    if (!queue) {
      queue = serial_queue(periodically_label);
      self.set_field(periodically_field, queue);
    }
  }
  // start, interval and leeway arrive in seconds and are converted here.
  return platform::DispatchSource::start_timer(
      queue, platform::from_seconds(start), platform::from_seconds(interval), platform::from_seconds(leeway),
      [receiver = self.self_value(), handler](platform::DispatchSource& source) {
        debug_line(receiver, [] { return timer_source_fired; });
        (*handler)(source.self());
      });
}

// The selector delayed schedules; it calls the job and answers its value.
rt::Value run_proc(const rt::CallableRef& job) { return required(job)->call(); }

void delayed(rt::Object& self, double delay, const rt::CallableRef& job) {
  required(job);
  debug_line(self.self_value(), [&] { return queuing + text_of(job); });
  // Scheduled on the current thread's run loop with self as target, which is what lets
  // cancel_procs on that run loop withdraw it.
  platform::RunLoop::current().perform_after(platform::from_seconds(delay), self.self(), run_proc_selector, job);
}

void cancel_procs(rt::Object& self) {
  const rt::Value receiver = self.self_value();
  debug_line(receiver, [&] { return cancelling_performs + receiver.to_text(); });
  // Withdraws every pending perform targeting self on the current run loop, including those queued
  // by delayed.
  platform::RunLoop::current().cancel_performs(self);
}

void delayed_cancelling_previous(rt::Object& self, double delay, const rt::CallableRef& job) {
  // Cancelling first means repeated calls leave only the latest job pending for self on this run
  // loop.
  cancel_procs(self);
  delayed(self, delay, job);
}

std::shared_ptr<platform::Timer> new_repeating_timer(const rt::Value& timer_class, double interval,
                                                     const rt::CallableRef& handler) {
  required(handler);
  // The handler is wrapped in a ProcRunner so the timer fires perform_proc, which reports and
  // stores a failure instead of letting it escape.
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
  const double seconds = delay.as_real();
  const auto execution = rt::make<DelayedExecution>(std::move(delay));
  // The class the factory was called on, so a subclass instance keeps its own class; a call from
  // C++ without one keeps the default.
  if (cls) execution->set_rt_class(cls);
  pe_log(execution->self_value(), execute + text_of(job) + after + execution->delay().to_text());
  // The delay value is kept as given for delay(), while its number decides the wait; every
  // execution shares one serial queue, so due jobs run one after another.
  queue().post_after(platform::from_seconds(seconds), [job] { job->call(); });
  return execution;
}

platform::DispatchQueue& DelayedExecution::queue() {
  if (!delayed_execution_queue) throw std::logic_error("DelayedExecution is not defined yet");
  return *delayed_execution_queue;
}

LastOnlyQueuer::LastOnlyQueuer(std::string name, const std::string& class_name)
    : name_(std::move(name)),
      sync_queue_(serial_queue(label(class_name, name_, serialisation_suffix))),
      counter_queue_(serial_queue(label(class_name, name_, counter_suffix))),
      work_queue_(serial_queue(label(class_name, name_, work_suffix))) {}

std::shared_ptr<LastOnlyQueuer> LastOnlyQueuer::make(std::string name) {
  // Labels use the registered runtime class's name, so init_execution must have defined
  // LastOnlyQueuer first.
  return rt::make<LastOnlyQueuer>(std::move(name), rt::class_for_type(typeid(LastOnlyQueuer))->name());
}

std::shared_ptr<platform::DispatchQueue> LastOnlyQueuer::work_queue() const {
  // Locked because count reads the queue on the counter queue while work_queue= may replace it
  // from another thread.
  std::lock_guard lock(work_queue_mutex_);
  return work_queue_;
}

void LastOnlyQueuer::set_work_queue(std::shared_ptr<platform::DispatchQueue> queue) {
  if (!queue) throw rt::ArgumentError("a work queue is required");
  std::lock_guard lock(work_queue_mutex_);
  work_queue_ = std::move(queue);
}

void LastOnlyQueuer::async_last_only(const rt::CallableRef& job) {
  required(job);
  // Two hops: the serialisation queue fixes the order of calls, then the counter queue counts each
  // job in that order; the captured shared pointer keeps the queuer alive until its jobs have run.
  sync_queue_->post([self = std::static_pointer_cast<LastOnlyQueuer>(shared_from_this()), job] {
    self->counter_queue_->post([self, job] { self->count(job); });
  });
}

void LastOnlyQueuer::count(const rt::CallableRef& job) {
  // Each job raises the counter before its work is posted, so the counter is the number of jobs
  // counted and not yet finished.
  const std::int64_t counted = increment();
  debug_line(self_value(), [&] { return self_value().to_text() + count_incremented + std::to_string(counted); });
  work_queue()->post([self = std::static_pointer_cast<LastOnlyQueuer>(shared_from_this()), job] { self->work(job); });
}

void LastOnlyQueuer::work(const rt::CallableRef& job) {
  const rt::Value self = self_value();
  // Example: jobs A, B and C all counted before A's work starts give counter 3, so A is skipped
  // (then 2), B is skipped (then 1) and only C runs.
  if (const std::int64_t waiting = counter(); waiting > 1) {
    pe_log(self, self.to_text() + counter_is + std::to_string(waiting) + skipping);
  } else {
    debug_line(self, [&] { return self.to_text() + running + text_of(job); });
    try {
      job->call();
    } catch (const std::exception& error) {
      debug_line(self, [&] {
        return self.to_text() + exception_running + text_of(job) + exception_separator +
               exception_value(error).to_text();
      });
    }
  }
  debug_line(self, [&] { return self.to_text() + count_pre_decrement + std::to_string(counter()); });
  // Decrementing after the job, whether skipped or run, means a later job sees this one as gone
  // only once it has finished.
  decrement();
}

TicketBasedQueuer::TicketBasedQueuer(std::string name, const std::string& class_name)
    : name_(std::move(name)),
      synchronisation_queue_(serial_queue(label(class_name, name_, synchronisation_suffix))),
      work_queue_(serial_queue(label(class_name, name_, work_suffix))) {}

std::shared_ptr<TicketBasedQueuer> TicketBasedQueuer::make(std::string name) {
  return rt::make<TicketBasedQueuer>(std::move(name), rt::class_for_type(typeid(TicketBasedQueuer))->name());
}

rt::Value TicketBasedQueuer::ticket() const {
  std::lock_guard lock(ticket_mutex_);
  // Nil until the first async_with_ticket has reached the synchronisation queue.
  return ticket_ ? rt::Value(*ticket_) : rt::Value();
}

void TicketBasedQueuer::async_with_ticket(const rt::Value& ticket, const rt::CallableRef& job) {
  required(job);
  // The ticket is kept as text, so tickets compare by their text.
  synchronisation_queue_->post(
      [self = std::static_pointer_cast<TicketBasedQueuer>(shared_from_this()), mine = ticket.to_text(), job] {
        {
          std::lock_guard lock(self->ticket_mutex_);
          // Each call replaces the current ticket in call order, so a job queued earlier under
          // another ticket finds it changed by the time it runs.
          self->ticket_ = mine;
        }
        self->work_queue_->post([self, mine, job] {
          const std::string current = self->ticket().to_text();
          if (current != mine) {
            pe_log(self->self_value(),
                   ticket_expired + current + ticket_mine + mine + ticket_skipping + text_of(job) + ".");
            return;
          }
          // Example: calls with tickets a then b, while the a job still waits, leave b current, so
          // the a job is logged and skipped and only b's job runs.
          job->call();
        });
      });
}

FirstOnlyQueuer::FirstOnlyQueuer(std::string name)
    : name_(std::move(name)), work_queue_(serial_queue(name_ + work_suffix)) {}

void FirstOnlyQueuer::async_first_only(const rt::CallableRef& job) {
  required(job);
  work_queue_->post([self = std::static_pointer_cast<FirstOnlyQueuer>(shared_from_this()), job] {
    self->working_ = true;
    job->call();
    self->working_ = false;
  });
}

void init_execution() {
  rt::Class& runner = rt::define_class<ProcRunner>("ProcRunner");
  // ProcRunner.new takes a callable and an optional description.
  runner.set_factory(rt::factory<ProcRunner, rt::CallableRef, std::optional<rt::Value>>());
  runner.def("proc", [](ProcRunner& self) { return rt::Value(self.proc()); });
  runner.def("desc", &ProcRunner::desc);
  runner.def("result", &ProcRunner::result);
  runner.def("exception", &ProcRunner::exception);
  // The sender, when given, is not read.
  const auto perform = [](ProcRunner& self, std::optional<rt::Value>) { return self.perform_proc(); };
  runner.def("perform_proc:", perform);
  // Both selectors, with and without a sender, run the same perform_proc: on_main performs the
  // first and timers the second.
  runner.def("perform_proc", perform);

  rt::Class& root = rt::root_class();
  // Defined on the root class, so every object answers on_main with either a callable argument or
  // a block.
  root.define_method("on_main", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    return on_main(self, callable_of(args, block));
  });
  // Defined as a value method, taking the receiver as a value rather than an object, unlike
  // on_main.
  root.define_value_method("on_main_async", [](const rt::Value& self, rt::Args args, const rt::Value& block) {
    on_main_async(self, callable_of(args, block));
    return rt::Value();
  });

  rt::class_named("NSThread").def_class("is_main?", [](rt::Object&) { return platform::Thread::is_main_thread(); });

  root.define_value_method("concurrently", [](const rt::Value&, rt::Args args, const rt::Value& block) {
    // Without a block, the job comes first and an optional completion second; with a block, the
    // block is the job and the one optional argument the completion.
    const rt::CallableRef job = block.is_nil() ? (rt::check_arity(args.size(), 1, 2), rt::callable_from(args[0]))
                                               : (rt::check_arity(args.size(), 0, 1), rt::callable_from(block));
    const std::size_t completion_at = block.is_nil() ? 1 : 0;
    // A nil completion counts as none.
    concurrently(job, completion_at < args.size() && !args[completion_at].is_nil()
                          ? rt::callable_from(args[completion_at])
                          : nullptr);
    return rt::Value();
  });
  root.define_method("periodically", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    // All three numbers may be left out, giving an interval of 5, a start of 0 and a leeway of 0.5
    // seconds.
    const rt::CallableRef handler = trailing_callable(args, block, 3, 3);
    return rt::Value(
        periodically(self, handler, number_or(args, 0, 5), number_or(args, 1, 0), number_or(args, 2, 0.5)));
  });
  root.def("run_proc:", [](const rt::Value&, const rt::CallableRef& job) { return run_proc(job); });
  root.define_method("delayed", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    const rt::CallableRef job = trailing_callable(args, block, 1);
    // trailing_callable left exactly one argument, so args[0] is the delay in seconds.
    delayed(self, args[0].as_real(), job);
    return rt::Value();
  });
  root.def("cancel_procs", [](rt::Object& self) { cancel_procs(self); });
  root.define_method("delayed_cancelling_previous", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    const rt::CallableRef job = trailing_callable(args, block, 1);
    delayed_cancelling_previous(self, args[0].as_real(), job);
    return rt::Value();
  });

  // On the metaclass, so NSTimer itself answers new_repeating_timer:; self, the class, labels the
  // timer's debug lines.
  rt::class_named("NSTimer").metaclass().define_value_method(
      "new_repeating_timer:",
      [](const rt::Value& self, rt::Args args, const rt::Value& block) {
        const rt::CallableRef handler = trailing_callable(args, block, 1);
        return rt::Value(new_repeating_timer(self, args[0].as_real(), handler));
      },
      rt::Arity::between(1, 2));

  // Made before the class is defined, so every DelayedExecution.new finds its queue.
  delayed_execution_queue = serial_queue(delayed_execution_label);
  rt::Class& delayed_execution = rt::define_class<DelayedExecution>("DelayedExecution");
  delayed_execution.set_factory([](rt::Class& cls, rt::Args args) -> rt::ObjectRef {
    // No block reaches the factory, so the callable must be the last argument, after the delay.
    const rt::CallableRef job = trailing_callable(args, {}, 1);
    return DelayedExecution::start(args[0], job, &cls);
  });
  delayed_execution.def("delay", &DelayedExecution::delay);
  delayed_execution.def("cancel", &DelayedExecution::cancel);

  rt::Class& last_only = rt::define_class<LastOnlyQueuer>("LastOnlyQueuer");
  last_only.set_factory(queuer_factory<LastOnlyQueuer>());
  last_only.define_method("async_last_only", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    rt::detail::receiver_as<LastOnlyQueuer>(self).async_last_only(callable_of(args, block));
    return rt::Value();
  });
  last_only.def("increment", &LastOnlyQueuer::increment);
  last_only.def("decrement", &LastOnlyQueuer::decrement);
  last_only.def("counter", &LastOnlyQueuer::counter);
  last_only.def("counter=", &LastOnlyQueuer::set_counter);
  last_only.def("work_queue", &LastOnlyQueuer::work_queue);
  last_only.def("work_queue=", rt::nil_allowed(&LastOnlyQueuer::set_work_queue));

  rt::Class& ticket_based = rt::define_class<TicketBasedQueuer>("TicketBasedQueuer");
  ticket_based.set_factory(queuer_factory<TicketBasedQueuer>());
  ticket_based.define_method(
      "async_with_ticket:",
      [](rt::Object& self, rt::Args args, const rt::Value& block) {
        const rt::CallableRef job = trailing_callable(args, block, 1);
        rt::receiver<TicketBasedQueuer>(self).async_with_ticket(args[0], job);
        return rt::Value();
      },
      rt::Arity::between(1, 2));

  rt::Class& first_only = rt::define_class<FirstOnlyQueuer>("FirstOnlyQueuer");
  // FirstOnlyQueuer.new takes only its name; no class name is passed, matching its label.
  first_only.set_factory(rt::factory<FirstOnlyQueuer, std::string>());
  first_only.define_method("async_first_only", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    rt::detail::receiver_as<FirstOnlyQueuer>(self).async_first_only(callable_of(args, block));
    return rt::Value();
  });
}

}  // namespace tessarine
