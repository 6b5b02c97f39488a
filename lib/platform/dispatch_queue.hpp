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
// - Queues are runtime objects ("OS_dispatch_queue", answering `label`), so the kit can keep them
//   in fields; one that is to be sent messages is made with rt::make.
// - Exceptions: one escaping a main-queue job leaves through the run loop's run call (see
//   run_loop.hpp). One escaping a job on the global or a serial queue is reported on standard
//   error with the queue's label and ends the process (std::terminate), as an uncaught exception
//   on a background thread does: it is never swallowed.
// - A DispatchTimer fires its job on its queue first after its start offset (one interval unless
//   given), then every interval, until cancelled or destroyed; fires never overlap, and missed
//   fires are not made up (it goes on at the next one due). It fires on time, which is within any
//   leeway it is given. Cancelling from the queue itself (from one of its jobs, or the main thread
//   for the main queue) means no fire starts after cancel(); from elsewhere, a fire already
//   starting may still run. Cancelling drops the job and what it holds. A timer must not outlive
//   the main run loop when it is on the main queue.
// - A DispatchSource is the platform's timer source as a runtime object ("OS_dispatch_source"):
//   once started it stays alive and fires, whether or not anyone holds it, until it is cancelled.
//   All times are on the steady clock, so a change of the wall clock moves no timer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/recycled_memory.hpp"
#include "runtime/object.hpp"

namespace platform {

class DispatchQueue : public rt::Object {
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

  const std::string& label() const { return *label_; }
  // "<OS_dispatch_queue: label>"
  std::string description() const override;
  void post(Job job);
  // The same for any callable: on a run loop's queue (the main queue among them), which lets
  // exceptions through, the callable goes to the loop's io_context as it is, with neither a
  // std::function nor the type-erased executor around it, and its operation in recycled memory,
  // since hops to the main thread are frequent.
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Job> && std::is_invocable_v<std::decay_t<F>&>) void post(F&& job) {
    if (loop_)
      loop_posting_executor().execute(std::forward<F>(job));
    else
      execute_on_pool(ending_the_process_on_exception(label_, std::forward<F>(job)));
  }
  void post_after(Duration delay, Job job);

 private:
  friend class RunLoop;
  friend class DispatchTimer;

  using PoolStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
  using PostingStrand = decltype(boost::asio::require(
      std::declval<PoolStrand>(), boost::asio::execution::blocking.never, boost::asio::execution::relationship.fork));

  DispatchQueue(std::string label, PoolStrand strand);
  // A queue on the shared pool, whose jobs end the process when they raise.
  DispatchQueue(std::string label, boost::asio::any_io_executor executor);
  // A run loop's queue, whose jobs' exceptions leave through the loop's run call.
  DispatchQueue(std::string label, boost::asio::io_context& loop);
  Job guarded(Job job) const;
  // The loop's executor as a post uses it (never inline, a new unit of work), with the jobs'
  // operations in recycled memory. Named, not deduced: post() above uses it.
  using LoopPostingExecutor =
      decltype(boost::asio::require(std::declval<boost::asio::io_context::executor_type>(),
                                    boost::asio::execution::blocking.never, boost::asio::execution::relationship.fork,
                                    boost::asio::execution::allocator(recycled_memory::RecyclingAllocator<void>())));
  LoopPostingExecutor loop_posting_executor() const {
    return boost::asio::require(loop_->get_executor(), boost::asio::execution::blocking.never,
                                boost::asio::execution::relationship.fork,
                                boost::asio::execution::allocator(recycled_memory::RecyclingAllocator<void>()));
  }
  template <class G>
  void execute_on_pool(G&& guarded) {
    if (serial_)
      serial_->execute(std::forward<G>(guarded));
    else
      posting_executor_.execute(std::forward<G>(guarded));
  }
  [[noreturn]] static void die_of_uncaught(const std::string& label, const char* what);
  // `job`, ending the process when an exception escapes it. The label is shared: a serial queue may
  // be gone by the time its job runs.
  template <class F>
  static auto ending_the_process_on_exception(std::shared_ptr<const std::string> label, F&& job) {
    return [label = std::move(label), job = std::forward<F>(job)]() mutable {
      try {
        job();
      } catch (const std::exception& error) {
        die_of_uncaught(*label, error.what());
      } catch (...) {
        die_of_uncaught(*label, "an exception of unknown type");
      }
    };
  }

  // Shared with the queue's jobs, which may outlive a serial queue and report by its label.
  std::shared_ptr<const std::string> label_;
  boost::asio::any_io_executor executor_;
  // The run loop's io_context, for a run loop's queue; none for the pool's queues.
  boost::asio::io_context* loop_ = nullptr;
  // The executor with the properties of a post chosen once (never inline, a new unit of work), since
  // choosing them copies the type-erased executor on every post.
  boost::asio::any_io_executor posting_executor_ =
      boost::asio::prefer(executor_, boost::asio::execution::blocking.never, boost::asio::execution::relationship.fork);
  // A serial queue's strand with those properties, posted to as it is: through the type-erased
  // executor each job would be wrapped and allocated once more.
  std::optional<PostingStrand> serial_;
};

class DispatchTimer {
 public:
  // Starts at once: the first fire comes one interval from now. The interval must be positive.
  DispatchTimer(DispatchQueue& queue, DispatchQueue::Duration interval, DispatchQueue::Job job);
  // Starts at once: the first fire comes `start` from now (at once for zero or less).
  DispatchTimer(DispatchQueue& queue, DispatchQueue::Duration start, DispatchQueue::Duration interval,
                DispatchQueue::Job job);
  ~DispatchTimer();
  DispatchTimer(const DispatchTimer&) = delete;
  DispatchTimer& operator=(const DispatchTimer&) = delete;

  void cancel();
  bool cancelled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class DispatchSource : public rt::Object {
 public:
  using Handler = std::function<void(DispatchSource& source)>;

  // A timer source on `queue` (dispatch_source_create, dispatch_source_set_timer,
  // dispatch_source_set_event_handler, dispatch_resume): `handler` gets the source on each fire,
  // the first `start` from now, then every `interval` (positive); `leeway` is how late a fire may
  // come.
  static std::shared_ptr<DispatchSource> start_timer(std::shared_ptr<DispatchQueue> queue,
                                                     DispatchQueue::Duration start, DispatchQueue::Duration interval,
                                                     DispatchQueue::Duration leeway, Handler handler);

  // dispatch_source_cancel: no fire starts afterwards (see DispatchTimer); answers at once.
  void cancel();
  bool cancelled() const;  // dispatch_source_testcancel
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  // Made by start_timer only; public for rt::make.
  explicit DispatchSource(std::shared_ptr<DispatchQueue> queue);

 private:
  std::shared_ptr<DispatchQueue> queue_;
  std::optional<DispatchTimer> timer_;
  mutable std::mutex mutex_;
  // Itself, until cancelled: a started source lives on without its holders.
  std::shared_ptr<DispatchSource> alive_until_cancelled_;
};

// Seconds, as the platform's calls take them, as a steady-clock duration: none for less than 0
// (or not a number), and at most a century.
DispatchQueue::Duration from_seconds(double seconds);

// Registers OS_dispatch_queue (`label`) and OS_dispatch_source (`cancel`).
void init_dispatch();

}  // namespace platform
