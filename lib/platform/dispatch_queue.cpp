#include "platform/dispatch_queue.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "platform/run_loop.hpp"

namespace platform {
namespace {

constexpr const char* global_queue_label = "global";

// Serial queues and the global queue share one pool, as dispatch queues share the system's threads.
boost::asio::thread_pool& shared_pool() {
  static boost::asio::thread_pool pool;
  return pool;
}

[[noreturn]] void die_of_uncaught(const std::string& label, const char* what) {
  std::cerr << "uncaught exception in a job on queue '" << label << "': " << what << std::endl;
  std::terminate();
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label)
    : DispatchQueue(std::move(label), boost::asio::make_strand(shared_pool()), OnException::terminate) {}

DispatchQueue::DispatchQueue(std::string label, boost::asio::any_io_executor executor, OnException policy)
    : label_(std::move(label)), executor_(std::move(executor)), on_exception_(policy) {}

DispatchQueue& DispatchQueue::main() { return RunLoop::main().queue(); }

DispatchQueue& DispatchQueue::global() {
  static DispatchQueue queue(global_queue_label, shared_pool().get_executor(), OnException::terminate);
  return queue;
}

DispatchQueue::Job DispatchQueue::guarded(Job job) const {
  if (on_exception_ == OnException::propagate) return job;
  // The label is copied: a serial queue may be gone by the time its job runs.
  return [label = label_, job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& error) {
      die_of_uncaught(label, error.what());
    } catch (...) {
      die_of_uncaught(label, "an exception of unknown type");
    }
  };
}

void DispatchQueue::post(Job job) { boost::asio::post(executor_, guarded(std::move(job))); }

void DispatchQueue::post_after(Duration delay, Job job) {
  auto timer = std::make_shared<boost::asio::steady_timer>(executor_, delay);
  timer->async_wait([timer, job = guarded(std::move(job))](const boost::system::error_code& error) {
    if (!error) job();
  });
}

struct DispatchTimer::State : std::enable_shared_from_this<State> {
  State(const boost::asio::any_io_executor& executor, DispatchQueue::Duration interval, DispatchQueue::Job job)
      : timer(executor, interval), interval(interval), job(std::move(job)) {}

  // Called with the mutex held.
  void wait() {
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->fire();
    });
  }

  void fire() {
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
    }
    // The job runs unlocked so that it may cancel its own timer; a job that throws (on the main
    // queue, where that leaves the run loop) does not end the timer.
    try {
      job();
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
  const DispatchQueue::Job job;
  bool cancelled = false;
};

DispatchTimer::DispatchTimer(DispatchQueue& queue, DispatchQueue::Duration interval, DispatchQueue::Job job) {
  if (interval <= DispatchQueue::Duration::zero()) {
    throw std::invalid_argument("a dispatch timer needs a positive interval");
  }
  state_ = std::make_shared<State>(queue.executor_, interval, queue.guarded(std::move(job)));
  std::lock_guard lock(state_->mutex);
  state_->wait();
}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  state_->timer.cancel();
}

}  // namespace platform
