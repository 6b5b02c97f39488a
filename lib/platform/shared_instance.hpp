// A process-wide object made on first use that can be dropped, so that the next use makes a fresh
// one (the shared application, the shared Apple Event manager). Any thread may use it.
#pragma once

#include <memory>
#include <mutex>

#include "runtime/object.hpp"

namespace platform {

template <class T>
class SharedInstance {
 public:
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = rt::make<T>();
    return instance_;
  }

  void reset() {
    std::lock_guard lock(mutex_);
    instance_.reset();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace platform
