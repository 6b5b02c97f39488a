/*
 * Moves work onto the main thread in two ways. on_main wraps the callable in a ProcRunner and
 * records the runner in the receiver's runners_on_main list under one module-wide mutex. It then
 * has the platform send the runner "perform_proc:" on the main thread; the wrapper takes the
 * runner off the list once the callable returns. on_main_async places the callable, its receiver
 * and a stack trace in recycled memory and posts it to the main dispatch queue, where
 * QueuedJob::run reports any failure. ProcRunner keeps its last result and last exception under
 * its own mutex, and init_main_thread binds all of this into the runtime.
 */
#include "tessarine/core/main_thread.hpp"

#include "platform/dispatch_queue.hpp"
#include "platform/recycled_memory.hpp"
#include "platform/thread.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/core/execution_support.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

using execution_support::callable_of;
using execution_support::required;

constexpr const char* executing = "executing ";
constexpr const char* trace_on_dispatch = " , trace on dispatch: ";
constexpr const char* running_proc = "running proc ";
constexpr const char* on_thread = " on ";
constexpr const char* backtrace_label = ", backtrace: ";
constexpr const char* main_thread_name = "main thread";
constexpr std::size_t debug_frames = 4;
const rt::Symbol runners_field("runners_on_main");
const rt::Symbol perform_proc_selector("perform_proc:");

// Guards every object's runners_on_main: appended to on calling threads, shrunk on the main thread.
std::mutex runners_mutex;

// The list is created lazily inside the lock. Two threads making their first call at once
// therefore cannot each create a list, which would let one overwrite the other and lose a runner.
void add_runner(rt::Object& owner, const std::shared_ptr<ProcRunner>& runner) {
  std::lock_guard lock(runners_mutex);
  rt::Value runners = owner.field(runners_field);
  if (runners.is_nil()) {
    runners = rt::list();
    owner.set_field(runners_field, runners);
  }
  runners.as_list()->push(runner);
}

// Does nothing when the owner never had a list. std::erase removes every entry that compares equal
// to the runner, not only the first.
void remove_runner(const rt::Object& owner, const rt::Value& runner) {
  std::lock_guard lock(runners_mutex);
  if (const rt::Value runners = owner.field(runners_field)) std::erase(runners.as_list()->items, runner);
}

// What a hop to the main queue holds until it has run: the receiver, the callable and the frames
// from on_main_async's caller on, which are made into texts only for a report.
struct QueuedJob {
  rt::Value receiver;
  rt::CallableRef job;
  rt::StackTrace scheduled_from;

  // Only std::exception is caught. Catching it here lets the main queue carry on after a failing
  // job, and the report names both the callable and the stack of the code that scheduled it.
  void run() const {
    try {
      job->call();
    } catch (const std::exception& error) {
      pe_report(
          receiver, exception_value(error),
          executing + rt::Value(job).to_text() + trace_on_dispatch + rt::to_value(scheduled_from.frames()).to_text());
    }
  }
};

// The queued job in one block of memory kept for hops, handed on as a pointer.
struct GiveBackQueuedJob {
  // The object was built with placement new in recycled memory, so it is destroyed by hand. The
  // block then goes back with the same size it was allocated with.
  void operator()(QueuedJob* queued) const {
    queued->~QueuedJob();
    platform::recycled_memory::deallocate(queued, sizeof(QueuedJob));
  }
};
using QueuedJobRef = std::unique_ptr<QueuedJob, GiveBackQueuedJob>;

}  // namespace

ProcRunner::ProcRunner(rt::CallableRef proc, std::optional<rt::Value> desc) : proc_(required(proc)) {
  // A nil description counts as no description, so both fall back to the callable's text.
  desc_ = desc && !desc->is_nil() ? desc->to_text() : rt::Value(proc_).to_text();
}

rt::Value ProcRunner::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

rt::Value ProcRunner::exception() const {
  std::lock_guard lock(mutex_);
  return exception_;
}

// The debug line is built only while debug_switch() is on. It captures from one frame up, which
// skips perform_proc itself, and keeps at most debug_frames (4) frames. A failure leaves result_
// at its previous value, and a success leaves exception_ unchanged.
rt::Value ProcRunner::perform_proc() {
  try {
    if (debug_switch()) {
      const std::string thread =
          platform::Thread::is_main_thread() ? main_thread_name : platform::Thread::current()->description();
      // The frames from perform_proc's caller on.
      const auto frames = format_backtrace(rt::StackTrace::capture(1).frames(debug_frames));
      pe_debug(self_value(),
               running_proc + desc_ + on_thread + thread + backtrace_label + rt::to_value(frames).to_text());
    }
    rt::Value value = proc_->call();
    // The lock is taken only after the call. Readers of result() are then not held up while a long
    // callable runs, and a callable that reads its own runner's result() does not deadlock on the
    // non-recursive mutex.
    std::lock_guard lock(mutex_);
    result_ = value;
    return value;
  } catch (const std::exception& error) {
    // The exception is reported first and then stored, and it is returned rather than rethrown, so
    // perform_proc never lets an exception escape.
    const rt::Value exception = exception_value(error);
    pe_report(self_value(), exception);
    std::lock_guard lock(mutex_);
    exception_ = exception;
    return exception;
  }
}

rt::Value exception_value(const std::exception& error) {
  // Runtime exceptions convert themselves. Any other std::exception becomes a new rt::Exception
  // carrying only its what() text.
  if (const auto* exception = dynamic_cast<const rt::Exception*>(&error)) return exception->to_value();
  return rt::Exception(error.what()).to_value();
}

rt::Value on_main(rt::Object& self, const rt::CallableRef& job) {
  required(job);
  // On the main thread there is no hop: the callable's value is returned and its exception reaches
  // the caller.
  if (platform::Thread::is_main_thread()) return job->call();
  // Weak references: the list holds the runner, which must hold neither itself nor its owner.
  auto handed_over = std::make_shared<std::weak_ptr<ProcRunner>>();
  const auto runner = rt::make<ProcRunner>(rt::callable([job, owner = self.weak_from_this(), handed_over](rt::Args) {
    rt::Value value = job->call();
    // Removal happens only after the call returns. A callable that throws skips this line, so its
    // runner stays in the list. If the owner is already gone there is no list to change.
    if (const auto o = owner.lock()) remove_runner(*o, rt::Value(handed_over->lock()));
    return value;
  }));
  *handed_over = runner;
  // The runner is added before it is performed, so it is in the list for the whole wait.
  add_runner(self, runner);
  // The final true is the wait flag. With it, this call returns only after the main thread has
  // performed the runner, as the header's contract states.
  platform::perform_on_main_thread(*runner, perform_proc_selector, {}, true);
  // The callable's value lives in runner->result() but is not passed back; the caller always gets
  // nil here.
  return {};
}

void on_main_async(rt::Value self, rt::CallableRef job) {
  required(job);
  platform::DispatchQueue& main_queue = platform::DispatchQueue::main();
  void* const memory = platform::recycled_memory::allocate(sizeof(QueuedJob));
  QueuedJobRef queued;
  try {
    // Captured here, straight into the job: the stack must start at on_main_async's caller.
    queued.reset(new (memory) QueuedJob{std::move(self), std::move(job), rt::StackTrace::capture(1)});
  } catch (...) {
    platform::recycled_memory::deallocate(memory, sizeof(QueuedJob));
    throw;
  }
  // The posted closure owns the job. When the queue destroys the closure, GiveBackQueuedJob
  // destroys the job and returns its memory.
  main_queue.post([queued = std::move(queued)] { queued->run(); });
}

// Returns a copy so callers can walk it without holding runners_mutex while other threads add or
// remove runners. An object with no list yields an empty vector.
std::vector<std::shared_ptr<ProcRunner>> runners_on_main(const rt::Object& self) {
  std::lock_guard lock(runners_mutex);
  std::vector<std::shared_ptr<ProcRunner>> runners;
  if (const rt::Value list = self.field(runners_field))
    for (const rt::Value& runner : *list.as_list()) runners.push_back(runner.as<ProcRunner>());
  return runners;
}

void init_main_thread() {
  rt::Class& runner = rt::define_class<ProcRunner>("ProcRunner");
  // The runtime constructor takes the callable and an optional description.
  runner.set_factory(rt::factory<ProcRunner, rt::CallableRef, std::optional<rt::Value>>());
  runner.def("proc", [](ProcRunner& self) { return rt::Value(self.proc()); });
  runner.def("desc", &ProcRunner::desc);
  runner.def("result", &ProcRunner::result);
  runner.def("exception", &ProcRunner::exception);
  // The sender, when given, is not read.
  const auto perform = [](ProcRunner& self, std::optional<rt::Value>) { return self.perform_proc(); };
  runner.def("perform_proc:", perform);
  runner.def("perform_proc", perform);

  rt::Class& root = rt::root_class();
  root.define_method("on_main", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    return on_main(self, callable_of(args, block));
  });
  root.define_value_method("on_main_async", [](const rt::Value& self, rt::Args args, const rt::Value& block) {
    on_main_async(self, callable_of(args, block));
    return rt::Value();
  });

  // Defined on the NSThread class itself, so it is called on the class rather than on a thread
  // instance.
  rt::class_named("NSThread").def_class("is_main?", [](rt::Object&) { return platform::Thread::is_main_thread(); });
}

}  // namespace tessarine
