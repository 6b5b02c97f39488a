// Run loops: the main thread's, and one for every other thread (NSRunLoop), with the delayed
// performs and timers that wait on them.
//
// Contract:
// - The main run loop: at most one at a time. The thread that constructs it becomes the main thread
//   until it is destroyed. The program's entry point and each test's environment construct one;
//   constructing a second while one lives is an error.
// - current() is the main loop on the main thread; on any other thread it is that thread's own
//   loop, made on its first current() and kept for the thread's life. A thread's loop runs only
//   when that thread runs it: what waits on the loop of a thread that never runs it (a queue's
//   pool thread, say) never happens, as on the platform.
// - Only a loop's own thread runs it: run(), run_until_idle() and run_until() throw
//   std::logic_error elsewhere, and when called from a job (the loop is not re-entrant).
// - Jobs reach the loop through its queue (`queue()`, for the main loop also
//   `DispatchQueue::main()`); that queue's header states the ordering and visibility guarantees.
// - stop() works from any thread and from a job: it ends the run in progress after the current
//   job, or, if none is in progress, the next one as soon as it starts.
// - An exception escaping a job leaves the loop through the run call that was running it; the
//   remaining jobs stay queued and the next run call goes on with them. perform_and_wait()
//   instead hands its job's exception to the waiting caller.
// - Delayed performs and timers (timer.hpp) are placed on a loop from its own thread and fire
//   there while it runs (one mode, the default one), each once its time has come on the steady
//   clock. On the main loop they run inside run_platform_callback, so an exception goes to the
//   platform's exception handler and the loop goes on; on another thread's loop it leaves
//   through the run call, as a job's does.
// - The loop owns its pending jobs, performs and timers' waits: destroying it drops them unrun (a
//   thread blocked in perform_and_wait() then gets std::future_error). Other threads must stop
//   posting to it before it is destroyed.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch_queue.hpp"

namespace platform {

class Timer;

class RunLoop {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // The main run loop.
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The live main run loop; std::logic_error if there is none.
  static RunLoop& main();
  // currentRunLoop: see the contract.
  static RunLoop& current();
  static bool is_main_thread();

  bool is_main() const { return is_main_; }
  DispatchQueue& queue() { return *queue_; }

  // Runs jobs as they become ready, sleeping in between, until stop().
  void run();
  // Runs every ready job, including those that jobs queue and timers that come due meanwhile,
  // until none is ready. A job that always requeues itself keeps it from returning.
  void run_until_idle();
  // Runs jobs until `done` holds and answers true; answers false once `timeout` has passed or
  // stop() was called first. `done` is checked before the first job, after each, and every few
  // milliseconds while idle, so it may watch what other threads change (synchronised).
  bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);
  void stop();

  // Runs `job` on the loop's thread and returns when it has run, rethrowing what it threw. From
  // that thread it runs inline; from another it waits for the loop to reach it, so the loop's
  // thread must be running it and must not be waiting on the caller.
  void perform_and_wait(const DispatchQueue::Job& job);

  // NSObject's performSelector:withObject:afterDelay: on this loop: sends `selector` to `target`
  // (with `object` when the selector takes an argument) once `delay` has passed. The request
  // holds target and object until it is performed or cancelled. From the loop's thread only.
  void perform_after(Duration delay, rt::ObjectRef target, rt::Symbol selector, rt::Value object);
  // cancelPreviousPerformRequestsWithTarget: on this loop: drops every pending delayed perform
  // whose target is `target` (the same object). From the loop's thread only.
  void cancel_performs(const rt::Object& target);
  // addTimer:forMode: with the default mode: the loop fires the timer until it is invalidated
  // (or once, when it does not repeat). Adding a timer that is already on this loop, or no
  // longer valid, does nothing; one on another loop is an error (std::logic_error). From the
  // loop's thread only.
  void add_timer(const std::shared_ptr<Timer>& timer);

 private:
  class Running;
  struct ThreadLoop {};
  // A delayed perform or a timer, waiting on the loop.
  struct Source {
    explicit Source(boost::asio::io_context& io) : wait(io) {}
    boost::asio::steady_timer wait;
    rt::ObjectRef target;
    rt::Symbol selector;
    rt::Value object;
    std::shared_ptr<Timer> timer;  // set for a timer
  };
  using Sources = std::map<std::uint64_t, Source>;
  friend class Timer;

  explicit RunLoop(ThreadLoop);
  void require_own_thread(const char* what) const;
  Sources::iterator add_source(Duration delay);
  void wait_for(Sources::iterator source);
  void fire(std::uint64_t id);
  void fire_timer(Sources::iterator source);
  void remove_timer(std::uint64_t id);
  // Runs what a perform or timer does: guarded on the main loop (see the contract).
  void callback(const std::function<void()>& what) const;

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::shared_ptr<DispatchQueue> queue_;
  std::thread::id owner_;
  const bool is_main_;
  bool running_ = false;
  // A stop() that comes while no run is in progress is kept for the next run (see Running).
  std::atomic<bool> stop_requested_ = false;
  // Touched on the owner thread only. After io_, so that the timers go before their io_context;
  // found by number, because a wait that came due is not cancelled by dropping its source.
  Sources sources_;
  std::uint64_t next_source_ = 0;
};

// Registers NSObject's performSelector:withObject:afterDelay: and
// +cancelPreviousPerformRequestsWithTarget:, on the current thread's run loop.
void init_run_loop();

}  // namespace platform
