// Dispatch queues: the main queue, the global concurrent queue, serial queues, and timer sources
// on any of them.
//
// Contract:
// - post() never runs the job synchronously, not even when called from the queue's own thread;
//   the job runs on a later turn. Jobs may be posted from any thread, and a job may post again.
// - The main queue runs its jobs on the main thread, through the main run loop (RunLoop), in FIFO
//   order. A serial queue runs its jobs one at a time in FIFO order on the shared thread pool, not
//   always on the same thread. The global queue runs its jobs concurrently on that pool, in no
//   promised order.
// - FIFO means: of two posts ordered by happens-before (say, from one thread), the first runs
//   first. post_after() jobs are not in that order: each runs once its delay has passed, one with
//   an earlier due time before one with a later (equal due times in no promised order).
// - Visibility: what a thread wrote before post() is visible to the job; what a job on the main
//   or a serial queue wrote is visible to the jobs that run after it on that queue.
// - A queue's jobs hold what they capture until they have run. A serial queue may be destroyed
//   with jobs pending; they still run. The main queue belongs to the main run loop and goes with it.
// - Exceptions: one escaping a main-queue job leaves through the run loop's run call (see
//   run_loop.hpp). One escaping a job on the global or a serial queue is reported on standard
//   error with the queue's label and ends the process (std::terminate), as an uncaught exception
//   on a background thread does: it is never swallowed.
// - A DispatchTimer fires its job on its queue every interval until cancelled or destroyed; fires
//   never overlap, and missed fires are not made up (it goes on at the next one due). Cancelling
//   from the queue itself (from one of its jobs, or the main thread for the main queue) means no
//   fire starts after cancel(); from elsewhere, a fire already starting may still run. A timer
//   must not outlive the main run loop when it is on the main queue.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue {
 public:
  using Job = std::function<void()>;
  using Duration = std::chrono::steady_clock::duration;

  // A new serial queue.
  explicit DispatchQueue(std::string label);
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // The main run loop's queue; std::logic_error if there is no main run loop.
  static DispatchQueue& main();
  static DispatchQueue& global();

  const std::string& label() const { return label_; }
  void post(Job job);
  void post_after(Duration delay, Job job);

 private:
  friend class RunLoop;
  friend class DispatchTimer;

  enum class OnException { propagate, terminate };

  DispatchQueue(std::string label, boost::asio::any_io_executor executor, OnException policy);
  Job guarded(Job job) const;

  std::string label_;
  boost::asio::any_io_executor executor_;
  OnException on_exception_;
};

class DispatchTimer {
 public:
  // Starts at once: the first fire comes one interval from now. The interval must be positive.
  DispatchTimer(DispatchQueue& queue, DispatchQueue::Duration interval, DispatchQueue::Job job);
  ~DispatchTimer();
  DispatchTimer(const DispatchTimer&) = delete;
  DispatchTimer& operator=(const DispatchTimer&) = delete;

  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
