#include "platform/dispatch_queue.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "platform/run_loop.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

constexpr const char* global_queue_label = "global";

// Serial queues and the global queue share one pool, as dispatch queues share the system's threads.
// It lives until the process ends: queues kept by objects that static destruction frees later
// (class-wide queues, named queuers) would otherwise outlive the pool their strands belong to.
boost::asio::thread_pool& shared_pool() {
  static auto* pool = new boost::asio::thread_pool;
  return *pool;
}

}  // namespace

void DispatchQueue::die_of_uncaught(const std::string& label, const char* what) {
  std::cerr << "uncaught exception in a job on queue '" << label << "': " << what << std::endl;
  std::terminate();
}

DispatchQueue::DispatchQueue(std::string label)
    : DispatchQueue(std::move(label), boost::asio::make_strand(shared_pool())) {}

DispatchQueue::DispatchQueue(std::string label, PoolStrand strand)
    : DispatchQueue(std::move(label), boost::asio::any_io_executor(strand)) {
  serial_.emplace(
      boost::asio::require(strand, boost::asio::execution::blocking.never, boost::asio::execution::relationship.fork));
}

DispatchQueue::DispatchQueue(std::string label, boost::asio::any_io_executor executor)
    : label_(std::make_shared<const std::string>(std::move(label))), executor_(std::move(executor)) {}

DispatchQueue::DispatchQueue(std::string label, boost::asio::io_context& loop)
    : label_(std::make_shared<const std::string>(std::move(label))), executor_(loop.get_executor()), loop_(&loop) {}

DispatchQueue& DispatchQueue::main() { return RunLoop::main().queue(); }

DispatchQueue& DispatchQueue::global() {
  static const std::shared_ptr<DispatchQueue> queue(
      new DispatchQueue(global_queue_label, shared_pool().get_executor()));
  return *queue;
}

std::string DispatchQueue::description() const { return "<OS_dispatch_queue: " + label() + ">"; }

DispatchQueue::Job DispatchQueue::guarded(Job job) const {
  if (loop_) return job;
  return ending_the_process_on_exception(label_, std::move(job));
}

void DispatchQueue::post(Job job) {
  if (loop_) {
    loop_posting_executor().execute(std::move(job));
    return;
  }
  // Wrapped once, not as a std::function around a std::function: a post is on every queuer's hot path.
  execute_on_pool(ending_the_process_on_exception(label_, std::move(job)));
}

void DispatchQueue::post_after(Duration delay, Job job) {
  auto timer = std::make_shared<boost::asio::steady_timer>(executor_, delay);
  timer->async_wait([timer, job = guarded(std::move(job))](const boost::system::error_code& error) {
    if (!error) job();
  });
}

struct DispatchTimer::State : std::enable_shared_from_this<State> {
  State(const boost::asio::any_io_executor& executor, DispatchQueue::Duration start, DispatchQueue::Duration interval,
        DispatchQueue::Job job)
      : timer(executor, start), interval(interval), job(std::make_shared<const DispatchQueue::Job>(std::move(job))) {}

  // Called with the mutex held.
  void wait() {
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->fire();
    });
  }

  void fire() {
    std::shared_ptr<const DispatchQueue::Job> current;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      current = job;
    }
    // The job runs unlocked so that it may cancel its own timer; a job that throws (on the main
    // queue, where that leaves the run loop) does not end the timer.
    try {
      (*current)();
    } catch (...) {
      wait_for_next();
      throw;
    }
    wait_for_next();
  }

  void wait_for_next() {
    std::lock_guard lock(mutex);
    if (cancelled) return;
    // Keeps to the first schedule, dropping the fires that were missed.
    auto next = timer.expiry() + interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next += ((now - next) / interval + 1) * interval;
    timer.expires_at(next);
    wait();
  }

  std::mutex mutex;
  boost::asio::steady_timer timer;
  const DispatchQueue::Duration interval;
  std::shared_ptr<const DispatchQueue::Job> job;
  bool cancelled = false;
};

DispatchTimer::DispatchTimer(DispatchQueue& queue, DispatchQueue::Duration interval, DispatchQueue::Job job)
    : DispatchTimer(queue, interval, interval, std::move(job)) {}

DispatchTimer::DispatchTimer(DispatchQueue& queue, DispatchQueue::Duration start, DispatchQueue::Duration interval,
                             DispatchQueue::Job job) {
  if (interval <= DispatchQueue::Duration::zero()) {
    throw std::invalid_argument("a dispatch timer needs a positive interval");
  }
  state_ = std::make_shared<State>(queue.executor_, std::max(start, DispatchQueue::Duration::zero()), interval,
                                   queue.guarded(std::move(job)));
  std::lock_guard lock(state_->mutex);
  state_->wait();
}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::cancel() {
  std::shared_ptr<const DispatchQueue::Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->timer.cancel();
    dropped = std::move(state_->job);
  }
  // Released unlocked: what the job holds may cancel or destroy timers of its own.
}

bool DispatchTimer::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

DispatchSource::DispatchSource(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

std::shared_ptr<DispatchSource> DispatchSource::start_timer(std::shared_ptr<DispatchQueue> queue,
                                                            DispatchQueue::Duration start,
                                                            DispatchQueue::Duration interval, DispatchQueue::Duration,
                                                            Handler handler) {
  auto source = rt::make<DispatchSource>(std::move(queue));
  std::lock_guard lock(source->mutex_);
  source->alive_until_cancelled_ = source;
  // Weak: the source holds the timer, whose job must not hold the source.
  source->timer_.emplace(*source->queue_, start, interval,
                         [weak = std::weak_ptr<DispatchSource>(source), handler = std::move(handler)] {
                           if (const auto source = weak.lock()) handler(*source);
                         });
  return source;
}

void DispatchSource::cancel() {
  std::shared_ptr<DispatchSource> last_hold;
  std::lock_guard lock(mutex_);
  if (timer_) timer_->cancel();
  last_hold = std::move(alive_until_cancelled_);
  // `last_hold` may be the last reference: it goes after the lock, at the end of this call.
}

bool DispatchSource::cancelled() const {
  std::lock_guard lock(mutex_);
  return !alive_until_cancelled_;
}

DispatchQueue::Duration from_seconds(double seconds) {
  constexpr double century = 100 * 365.25 * 24 * 3600;
  if (!(seconds > 0)) return DispatchQueue::Duration::zero();
  return std::chrono::duration_cast<DispatchQueue::Duration>(std::chrono::duration<double>(std::min(seconds, century)));
}

void init_dispatch() {
  rt::Class& queue = rt::define_class<DispatchQueue>("OS_dispatch_queue");
  queue.def("label", &DispatchQueue::label);
  rt::Class& source = rt::define_class<DispatchSource>("OS_dispatch_source");
  source.def("cancel", &DispatchSource::cancel);
}

}  // namespace platform
