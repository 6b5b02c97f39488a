// Run-loop timers (NSTimer).
//
// Contract:
// - A timer sends its selector to its target (with the timer as the argument when the selector
//   takes one) from the run loop it was added to, on that loop's thread, while the loop runs (see
//   run_loop.hpp, also for the guard around main-loop timers). The first fire comes one interval
//   after it was added; a repeating timer then fires every interval, dropping fires it missed, until
//   invalidated; one that does not repeat fires once and invalidates itself.
// - An interval of 0 or less is taken as 0.1 milliseconds, as on the platform.
// - While on its loop the timer is held by the loop, and it holds its target and user info; once
//   it is off its loop (invalidated, or its one fire done) it lets go of them.
// - invalidate() belongs on the thread of the timer's loop: there it takes the timer off the loop
//   at once. From another thread it only marks the timer invalid; it does not fire again, and the
//   loop drops it when its next fire was due. is_valid() may be asked from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/object.hpp"

namespace platform {

class RunLoop;

class Timer : public rt::Object {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // timerWithTimeInterval:target:selector:userInfo:repeats: (not yet on any loop).
  Timer(double seconds, rt::ObjectRef target, rt::Symbol selector, rt::Value user_info, bool repeats);
  // scheduledTimerWithTimeInterval:target:selector:userInfo:repeats: made and added to the current
  // thread's run loop.
  static std::shared_ptr<Timer> scheduled(double seconds, rt::ObjectRef target, rt::Symbol selector,
                                          rt::Value user_info, bool repeats);

  void invalidate();
  bool is_valid() const { return valid_.load(); }

 private:
  friend class RunLoop;
  // Sends the selector to the target; on the loop's thread.
  void fire();
  // Off its loop: lets go of the loop, the target and the user info; on the loop's thread.
  void detach();

  const Duration interval_;
  const bool repeats_;
  const rt::Symbol selector_;
  rt::ObjectRef target_;
  rt::Value user_info_;
  std::atomic<bool> valid_ = true;
  std::atomic<RunLoop*> loop_ = nullptr;
  std::uint64_t source_ = 0;  // its number on its loop
};

// Registers NSTimer: +scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:,
// invalidate, isValid.
void init_timer();

}  // namespace platform
