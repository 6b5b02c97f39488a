/*
 * Three serialising queuers built on serial dispatch queues. For LastOnlyQueuer, each submission
 * hops sync queue → counter queue (count up) → work queue. At the work queue a job runs only if no
 * later submission has been counted, and it counts down either way. TicketBasedQueuer records each
 * submission's ticket on its synchronisation queue, and the work queue runs a job only if its
 * ticket is still the latest. FirstOnlyQueuer runs every job on one work queue, flagging working
 * around each. init_queuers registers the three classes and their runtime methods.
 */
#include "tessarine/core/queuers.hpp"

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"
#include "tessarine/core/execution_support.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/main_thread.hpp"

namespace tessarine {
namespace {

using execution_support::callable_of;
using execution_support::debug_line;
using execution_support::required;
using execution_support::serial_queue;
using execution_support::text_of;
using execution_support::trailing_callable;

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
constexpr const char* no_work_queue = "a work queue is required";

// "<queuer> counter==<waiting>, skipping", grown in one string: written for every skipped job.
std::string skip_line(const LastOnlyQueuer& queuer, std::int64_t waiting) {
  std::string line = queuer.description();
  line += counter_is;
  line += std::to_string(waiting);
  line += skipping;
  return line;
}

// For example, class "LastOnlyQueuer", name "net" and suffix ".work" give
// "LastOnlyQueuer.net.work".
std::string label(const std::string& class_name, const std::string& name, const char* suffix) {
  return class_name + "." + name + suffix;
}

// A queuer made with its name, knowing the class it is made as (a subclass's own) for its labels.
template <class Queuer>
rt::Class::Factory queuer_factory() {
  // cls is the class actually being instantiated, so a subclass's own name ends up in the queue
  // labels. Exactly one argument, the name, is accepted, and it is read through its text form.
  return [](rt::Class& cls, rt::Args args) -> rt::ObjectRef {
    rt::check_arity(args.size(), 1, 1);
    return rt::make<Queuer>(args[0].to_text(), cls.name());
  };
}

}  // namespace

// The queue labels read name_. This works because name_ is declared, and so initialised, before
// the queues.
LastOnlyQueuer::LastOnlyQueuer(std::string name, const std::string& class_name)
    : name_(std::move(name)),
      sync_queue_(serial_queue(label(class_name, name_, serialisation_suffix))),
      counter_queue_(serial_queue(label(class_name, name_, counter_suffix))),
      work_queue_(serial_queue(label(class_name, name_, work_suffix))) {}

std::shared_ptr<LastOnlyQueuer> LastOnlyQueuer::make(std::string name) {
  // Uses the name the runtime has registered for LastOnlyQueuer, so the labels match those made
  // through the runtime factory.
  return rt::make<LastOnlyQueuer>(std::move(name), rt::class_for_type(typeid(LastOnlyQueuer))->name());
}

std::shared_ptr<platform::DispatchQueue> LastOnlyQueuer::work_queue() const {
  std::lock_guard lock(work_queue_mutex_);
  return work_queue_;
}

void LastOnlyQueuer::set_work_queue(std::shared_ptr<platform::DispatchQueue> queue) {
  // A null queue is rejected before the lock is taken, so work_queue_ is never null.
  if (!queue) throw rt::ArgumentError(no_work_queue);
  std::lock_guard lock(work_queue_mutex_);
  work_queue_ = std::move(queue);
}

void LastOnlyQueuer::async_last_only(const rt::CallableRef& job) {
  required(job);
  // Each hop hands its references on rather than copying them: their counts are shared with the
  // other queues' threads, so every copy is a contended atomic operation.
  sync_queue_->post([self = std::static_pointer_cast<LastOnlyQueuer>(shared_from_this()), job]() mutable {
    platform::DispatchQueue& counter_queue = *self->counter_queue_;
    counter_queue.post(
        [self = std::move(self), job = std::move(job)]() mutable { count(std::move(self), std::move(job)); });
  });
}

// The count happens on the counter queue before the job reaches the work queue. For example, A, B
// and C arrive while the work queue is busy, so the counter reaches 3. A sees 3 and is skipped
// (down to 2), B sees 2 and is skipped (down to 1), and C sees 1, runs, and leaves 0. A job that
// reaches an idle work queue before the next submission is counted still runs.
void LastOnlyQueuer::count(std::shared_ptr<LastOnlyQueuer> self, rt::CallableRef job) {
  const std::int64_t counted = self->increment();
  debug_line(*self, [&] { return self->self_value().to_text() + count_incremented + std::to_string(counted); });
  // The work queue is read under its lock. A concurrent set_work_queue affects only later jobs;
  // jobs already posted stay on the old queue.
  const std::shared_ptr<platform::DispatchQueue> work_queue = self->work_queue();
  work_queue->post([self = std::move(self), job = std::move(job)]() mutable { work(std::move(self), job); });
}

void LastOnlyQueuer::work(std::shared_ptr<LastOnlyQueuer> queuer, const rt::CallableRef& job) {
  LastOnlyQueuer& self = *queuer;
  // The job's own reference becomes the receiver's value: asking the object for one would count
  // its references up and down again, on counts the other queues' threads share.
  const rt::Value me(std::move(queuer));
  // More than 1 means at least one later submission is already counted and will reach the work
  // queue, so this one is dropped.
  if (const std::int64_t waiting = self.counter(); waiting > 1) {
    pe_log(me, skip_line(self, waiting));
  } else {
    debug_line(me, [&] { return me.to_text() + running + text_of(job); });
    // Only std::exception is caught, and it becomes a debug line, so the decrement below still
    // runs and the counter returns to 0.
    try {
      job->call();
    } catch (const std::exception& error) {
      debug_line(me, [&] {
        return me.to_text() + exception_running + text_of(job) + exception_separator + exception_value(error).to_text();
      });
    }
  }
  debug_line(me, [&] { return me.to_text() + count_pre_decrement + std::to_string(self.counter()); });
  // Reached after both branches, balancing the increment made in count.
  self.decrement();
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
  // The text of the last registered ticket, or nil if none has been registered yet.
  return ticket_ ? rt::Value(*ticket_) : rt::Value();
}

void TicketBasedQueuer::async_with_ticket(const rt::Value& ticket, const rt::CallableRef& job) {
  required(job);
  // The ticket is turned into text at submission, so two tickets are equal when their texts are.
  synchronisation_queue_->post(
      [self = std::static_pointer_cast<TicketBasedQueuer>(shared_from_this()), mine = ticket.to_text(), job] {
        {
          std::lock_guard lock(self->ticket_mutex_);
          // Written on the serial synchronisation queue, in submission order, so the latest
          // submission's ticket is always the one stored last.
          self->ticket_ = mine;
        }
        self->work_queue_->post([self, mine, job] {
          // Compared when the job is about to run. For example, if tickets "a" then "b" are both
          // registered before "a"'s job reaches the work queue, "a" is logged and skipped, and "b"
          // runs.
          const std::string current = self->ticket().to_text();
          if (current != mine) {
            pe_log(self->self_value(),
                   ticket_expired + current + ticket_mine + mine + ticket_skipping + text_of(job) + ".");
            return;
          }
          // Not guarded, so a callable that raises leaves this queue.
          job->call();
        });
      });
}

FirstOnlyQueuer::FirstOnlyQueuer(std::string name)
    : name_(std::move(name)), work_queue_(serial_queue(name_ + work_suffix)) {}

void FirstOnlyQueuer::async_first_only(const rt::CallableRef& job) {
  required(job);
  work_queue_->post([self = std::static_pointer_cast<FirstOnlyQueuer>(shared_from_this()), job] {
    // The flag is set and cleared around each call on the serial work queue, so it is true only
    // while one of this queuer's jobs is running.
    self->working_ = true;
    job->call();
    self->working_ = false;
  });
}

void init_queuers() {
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
  // The ticket is the first argument, and the callable comes as a second argument or as the block.
  // The declared arity allows 1 or 2 arguments.
  ticket_based.define_method(
      "async_with_ticket:",
      [](rt::Object& self, rt::Args args, const rt::Value& block) {
        const rt::CallableRef job = trailing_callable(args, block, 1);
        rt::receiver<TicketBasedQueuer>(self).async_with_ticket(args[0], job);
        return rt::Value();
      },
      rt::Arity::between(1, 2));

  rt::Class& first_only = rt::define_class<FirstOnlyQueuer>("FirstOnlyQueuer");
  first_only.set_factory(rt::factory<FirstOnlyQueuer, std::string>());
  first_only.define_method("async_first_only", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    rt::detail::receiver_as<FirstOnlyQueuer>(self).async_first_only(callable_of(args, block));
    return rt::Value();
  });
}

}  // namespace tessarine
