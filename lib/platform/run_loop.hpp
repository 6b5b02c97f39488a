// The main thread's run loop.
//
// Contract:
// - There is at most one RunLoop at a time: the main run loop. The thread that constructs it
//   becomes the main thread until it is destroyed. The program's entry point and each
//   test's environment construct one; constructing a second while one lives is an error.
// - Only the main thread runs the loop: run(), run_until_idle() and run_until() throw
//   std::logic_error elsewhere, and when called from a job (the loop is not re-entrant).
// - Jobs reach the loop through its queue (`queue()`, also `DispatchQueue::main()`); that queue's
//   header states the ordering and visibility guarantees.
// - stop() works from any thread and from a job: it ends the run in progress after the current
//   job, or, if none is in progress, the next one as soon as it starts.
// - An exception escaping a job leaves the loop through the run call that was running it; the
//   remaining jobs stay queued and the next run call goes on with them. perform_and_wait()
//   instead hands its job's exception to the waiting caller.
// - The loop owns its pending jobs and timers' waits: destroying it drops them unrun (a thread
//   blocked in perform_and_wait() then gets std::future_error). Other threads must stop posting
//   to it before it is destroyed.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch_queue.hpp"

namespace platform {

class RunLoop {
 public:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The live main run loop; std::logic_error if there is none.
  static RunLoop& main();
  static bool is_main_thread();

  DispatchQueue& queue() { return queue_; }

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

  // Runs `job` on the main thread and returns when it has run, rethrowing what it threw. From the
  // main thread it runs inline; from another thread it waits for the loop to reach it, so the main
  // thread must not be waiting on that thread.
  void perform_and_wait(const DispatchQueue::Job& job);

 private:
  class Running;

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  DispatchQueue queue_;
  std::thread::id owner_;
  bool running_ = false;
  // A stop() that comes while no run is in progress is kept for the next run; the mutex keeps that
  // request and the io_context's stopped state in step.
  std::mutex stop_mutex_;
  bool stop_requested_ = false;
};

}  // namespace platform
