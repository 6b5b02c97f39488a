/*
 * Sets up the platform for tests and tools. TaskEnvironment builds the main run loop first as a
 * member, then installs its desktop, sets the bundle path and records the main Thread. Its
 * destructor drops the shared singletons before the members, the loop among them, are destroyed.
 * Watchdog runs a helper thread that waits on a condition variable and stops the main run loop if
 * it is not dismissed in time.
 */
#include "platform/task_environment.hpp"

#include "platform/apple_event.hpp"
#include "platform/bundle.hpp"
#include "platform/platform.hpp"
#include "platform/thread.hpp"

namespace platform {

TaskEnvironment::TaskEnvironment() : TaskEnvironment(Options{}) {}

// loop_ is declared before desktop_, so the main run loop already exists when the body runs.
TaskEnvironment::TaskEnvironment(Options options)
    : desktop_(options.desktop ? std::make_shared<Desktop>(std::move(*options.desktop)) : std::make_shared<Desktop>()),
      sets_main_bundle_(options.main_bundle.has_value()) {
  init_platform();
  install_desktop(desktop_);
  if (sets_main_bundle_) set_main_bundle_path(std::move(options.main_bundle));
  // This runs after loop_ is made, so is_main_thread() is true here and the object is recorded.
  Thread::current();  // so that other threads can find the main thread's object
}

TaskEnvironment::~TaskEnvironment() {
  App::reset_shared();
  AppleEventManager::reset_shared();
  // Clears only a bundle path this environment set itself.
  if (sets_main_bundle_) set_main_bundle_path(std::nullopt);
}

Watchdog::Watchdog(std::chrono::steady_clock::duration timeout)
    : thread_([this, timeout, &loop = RunLoop::main()] {
        std::unique_lock lock(mutex_);
        // The predicate also covers a dismissal that happened before the wait and any spurious
        // wakeups.
        if (!dismissed_cv_.wait_for(lock, timeout, [this] { return dismissed_; })) {
          fired_ = true;
          loop.stop();
        }
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the waiting thread cannot miss it between checking and sleeping.
    dismissed_ = true;
  }
  dismissed_cv_.notify_one();
  // Destruction blocks until the helper thread has returned, whether or not it fired.
  thread_.join();
}

bool Watchdog::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace platform
