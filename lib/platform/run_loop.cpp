#include "platform/run_loop.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

constexpr const char* main_queue_label = "main-thread";
// How often run_until() looks at its condition while no job comes.
constexpr auto idle_check_interval = std::chrono::milliseconds(5);

std::mutex main_loop_mutex;
RunLoop* main_loop = nullptr;
std::atomic<std::thread::id> main_thread;

}  // namespace

// Checks that a run may start, and marks the loop running for the run's length.
class RunLoop::Running {
 public:
  explicit Running(RunLoop& loop) : loop_(loop) {
    if (std::this_thread::get_id() != loop.owner_) {
      throw std::logic_error("the main run loop runs only on the main thread");
    }
    if (loop.running_) throw std::logic_error("the main run loop is already running");
    loop.running_ = true;
    std::lock_guard lock(loop.stop_mutex_);
    // Left stopped, the io_context makes this run return at once.
    if (!loop.stop_requested_) loop.io_.restart();
  }
  ~Running() {
    std::lock_guard lock(loop_.stop_mutex_);
    loop_.stop_requested_ = false;
    loop_.running_ = false;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  RunLoop& loop_;
};

RunLoop::RunLoop()
    : keep_running_(io_.get_executor()),
      queue_(main_queue_label, io_.get_executor(), DispatchQueue::OnException::propagate),
      owner_(std::this_thread::get_id()) {
  std::lock_guard lock(main_loop_mutex);
  if (main_loop) throw std::logic_error("there is already a main run loop");
  main_loop = this;
  main_thread = owner_;
}

RunLoop::~RunLoop() {
  std::lock_guard lock(main_loop_mutex);
  main_loop = nullptr;
  main_thread = std::thread::id();
}

RunLoop& RunLoop::main() {
  std::lock_guard lock(main_loop_mutex);
  if (!main_loop) throw std::logic_error("there is no main run loop");
  return *main_loop;
}

bool RunLoop::is_main_thread() { return main_thread.load() == std::this_thread::get_id(); }

void RunLoop::run() {
  Running running(*this);
  io_.run();
}

void RunLoop::run_until_idle() {
  Running running(*this);
  io_.poll();
}

bool RunLoop::run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
  Running running(*this);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (io_.stopped() || std::chrono::steady_clock::now() >= deadline) return false;
    io_.run_one_until(std::min(deadline, std::chrono::steady_clock::now() + idle_check_interval));
  }
  return true;
}

void RunLoop::stop() {
  std::lock_guard lock(stop_mutex_);
  stop_requested_ = true;
  io_.stop();
}

void RunLoop::perform_and_wait(const DispatchQueue::Job& job) {
  if (std::this_thread::get_id() == owner_) {
    job();
    return;
  }
  // Shared so that a job dropped unrun (the loop destroyed) breaks the promise instead of
  // leaving the caller waiting.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  queue_.post([&job, done] {
    try {
      job();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

}  // namespace platform
