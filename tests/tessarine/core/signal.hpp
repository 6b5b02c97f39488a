// A flag that one thread raises and others wait for, each wait bounded so that a test fails
// instead of hanging.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/task_environment.hpp"

namespace kit_test {

class Signal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  // Answers whether it was raised in time.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, platform::default_watchdog_timeout, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace kit_test
