#include "platform/run_loop.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>

#include "platform/exception_handler.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

constexpr const char* main_queue_label = "main-thread";
constexpr const char* thread_queue_label = "run-loop";
// How often run_until() looks at its condition while no job comes.
constexpr auto idle_check_interval = std::chrono::milliseconds(5);

// Guards the making and going of the main loop; a look-up reads the pointer alone, since every main
// queue hop asks for it.
std::mutex main_loop_mutex;
std::atomic<RunLoop*> main_loop = nullptr;
std::atomic<std::thread::id> main_thread;

}  // namespace

// Checks that a run may start, and marks the loop running for the run's length. A run asks whether
// stop() came first without a lock, since the main queue's hops each make one: stop() sets its flag
// before it stops the io_context, so a stop that comes between the look at the flag and the restart
// shows in the second look, which stops the io_context again.
class RunLoop::Running {
 public:
  explicit Running(RunLoop& loop) : loop_(loop) {
    loop.require_own_thread("runs");
    if (loop.running_) throw std::logic_error("the run loop is already running");
    loop.running_ = true;
    // Left stopped, the io_context makes this run return at once.
    if (loop.stop_requested_.load()) return;
    loop.io_.restart();
    if (loop.stop_requested_.load()) loop.io_.stop();
  }
  ~Running() {
    loop_.stop_requested_.store(false, std::memory_order_release);
    loop_.running_ = false;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  RunLoop& loop_;
};

RunLoop::RunLoop()
    : keep_running_(io_.get_executor()),
      queue_(new DispatchQueue(main_queue_label, io_)),
      owner_(std::this_thread::get_id()),
      is_main_(true) {
  std::lock_guard lock(main_loop_mutex);
  if (main_loop) throw std::logic_error("there is already a main run loop");
  main_loop = this;
  main_thread = owner_;
}

RunLoop::RunLoop(ThreadLoop)
    : keep_running_(io_.get_executor()),
      queue_(new DispatchQueue(thread_queue_label, io_)),
      owner_(std::this_thread::get_id()),
      is_main_(false) {}

RunLoop::~RunLoop() {
  // Timers that others still hold are no longer on any loop.
  for (auto& [id, source] : sources_) {
    if (source.timer) source.timer->detach();
  }
  if (!is_main_) return;
  std::lock_guard lock(main_loop_mutex);
  main_loop = nullptr;
  main_thread = std::thread::id();
}

RunLoop& RunLoop::main() {
  RunLoop* const loop = main_loop.load(std::memory_order_acquire);
  if (!loop) throw std::logic_error("there is no main run loop");
  return *loop;
}

RunLoop& RunLoop::current() {
  if (is_main_thread()) return main();
  thread_local const std::unique_ptr<RunLoop> mine(new RunLoop(ThreadLoop{}));
  return *mine;
}

bool RunLoop::is_main_thread() { return main_thread.load() == std::this_thread::get_id(); }

void RunLoop::require_own_thread(const char* what) const {
  if (std::this_thread::get_id() != owner_) {
    throw std::logic_error(std::string("a run loop ") + what + " only on its own thread");
  }
}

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
  stop_requested_.store(true);
  io_.stop();
}

void RunLoop::perform_and_wait(const DispatchQueue::Job& job) {
  if (std::this_thread::get_id() == owner_) {
    job();
    return;
  }
  // Shared so that a job dropped unrun (the loop destroyed) breaks the promise instead of
  // leaving the caller waiting. The job's exception is handed over as a value the caller takes out
  // of the promise, so the main thread keeps no hold on it and it is released on the caller's
  // thread, after the caller has read it.
  auto done = std::make_shared<std::promise<std::exception_ptr>>();
  auto finished = done->get_future();
  queue_->post([&job, done] {
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    done->set_value(std::move(error));
  });
  if (std::exception_ptr error = finished.get()) std::rethrow_exception(std::move(error));
}

RunLoop::Sources::iterator RunLoop::add_source(Duration delay) {
  // Numbers only grow: each new source goes at the end.
  const auto source = sources_.try_emplace(sources_.end(), next_source_++, io_);
  source->second.wait.expires_after(delay);
  return source;
}

void RunLoop::wait_for(Sources::iterator source) {
  source->second.wait.async_wait([this, id = source->first](const boost::system::error_code& error) {
    if (!error) fire(id);
  });
}

void RunLoop::perform_after(Duration delay, rt::ObjectRef target, rt::Symbol selector, rt::Value object) {
  require_own_thread("takes delayed performs");
  const auto source = add_source(delay);
  Source& perform = source->second;
  perform.target = std::move(target);
  perform.selector = selector;
  perform.object = std::move(object);
  wait_for(source);
}

void RunLoop::cancel_performs(const rt::Object& target) {
  require_own_thread("cancels delayed performs");
  std::erase_if(sources_, [&target](const auto& entry) { return entry.second.target.get() == &target; });
}

void RunLoop::add_timer(const std::shared_ptr<Timer>& timer) {
  require_own_thread("takes timers");
  if (timer->loop_ == this || !timer->is_valid()) return;
  if (timer->loop_) throw std::logic_error("a timer is on one run loop at a time");
  const auto source = add_source(timer->interval_);
  source->second.timer = timer;
  timer->loop_ = this;
  timer->source_ = source->first;
  wait_for(source);
}

void RunLoop::fire(std::uint64_t id) {
  const auto source = sources_.find(id);
  // Cancelled after it came due.
  if (source == sources_.end()) return;
  if (source->second.timer) {
    fire_timer(source);
    return;
  }
  const rt::ObjectRef target = std::move(source->second.target);
  const rt::Symbol selector = source->second.selector;
  const rt::Value object = std::move(source->second.object);
  sources_.erase(source);
  callback([&] { perform_selector(*target, selector, object); });
}

void RunLoop::fire_timer(Sources::iterator source) {
  const std::shared_ptr<Timer> timer = source->second.timer;
  if (!timer->is_valid()) {
    remove_timer(source->first);
    return;
  }
  if (!timer->repeats_) {
    // Off the loop but still holding its target, which it fires once before letting go.
    sources_.erase(source);
    callback([&] { timer->fire(); });
    timer->invalidate();
    timer->detach();
    return;
  }
  // Waits for the next fire before this one, so that the target may invalidate the timer; fires
  // that were missed are dropped, keeping to the first schedule.
  boost::asio::steady_timer& wait = source->second.wait;
  auto next = wait.expiry() + timer->interval_;
  const auto now = std::chrono::steady_clock::now();
  if (next < now) next += ((now - next) / timer->interval_ + 1) * timer->interval_;
  wait.expires_at(next);
  wait_for(source);
  callback([&] { timer->fire(); });
}

void RunLoop::remove_timer(std::uint64_t id) {
  const auto source = sources_.find(id);
  if (source == sources_.end()) return;
  const std::shared_ptr<Timer> timer = std::move(source->second.timer);
  sources_.erase(source);
  timer->detach();
}

void RunLoop::callback(const std::function<void()>& what) const {
  if (is_main_) {
    run_platform_callback(what);
  } else {
    what();
  }
}

void init_run_loop() {
  rt::Class& root = rt::root_class();
  root.def("performSelector:withObject:afterDelay:",
           [](rt::Object& self, const rt::Value& selector, const rt::Value& object, double delay) {
             RunLoop::current().perform_after(from_seconds(delay), self.self(), rt::to_selector(selector), object);
           });
  root.def_class("cancelPreviousPerformRequestsWithTarget:", [](rt::Object&, const rt::ObjectRef& target) {
    if (target) RunLoop::current().cancel_performs(*target);
  });
}

}  // namespace platform
