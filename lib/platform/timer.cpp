/*
 * Implements NSTimer. A timer clamps its interval on construction and is handed to a RunLoop; as a
 * friend, the loop calls fire() on each due time and detach() when it drops the timer, and also
 * keeps loop_ and source_. invalidate() clears the atomic valid flag from any thread, but removes
 * the timer from its loop only when called on that loop's owning thread. The runtime class exposes
 * the scheduling factory, invalidate and isValid.
 */
#include "platform/timer.hpp"

#include <thread>

#include "platform/dispatch_queue.hpp"
#include "platform/run_loop.hpp"
#include "platform/thread.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// What the platform takes for an interval of 0 or less.
constexpr auto shortest_interval = std::chrono::microseconds(100);

}  // namespace

// A positive interval is kept at least one clock tick long, so a tiny value never becomes zero. An
// interval of zero or less becomes 100 microseconds.
Timer::Timer(double seconds, rt::ObjectRef target, rt::Symbol selector, rt::Value user_info, bool repeats)
    : interval_(seconds > 0 ? std::max<Duration>(from_seconds(seconds), Duration(1)) : shortest_interval),
      repeats_(repeats),
      selector_(selector),
      target_(std::move(target)),
      user_info_(std::move(user_info)) {}

std::shared_ptr<Timer> Timer::scheduled(double seconds, rt::ObjectRef target, rt::Symbol selector, rt::Value user_info,
                                        bool repeats) {
  auto timer = rt::make<Timer>(seconds, std::move(target), selector, std::move(user_info), repeats);
  // Added to the caller's run loop, so the timer fires on the scheduling thread.
  RunLoop::current().add_timer(timer);
  return timer;
}

void Timer::invalidate() {
  // Cleared first, so a loop on another thread sees the timer invalid even when it cannot be
  // removed here.
  valid_ = false;
  RunLoop* const loop = loop_.load();
  // owner_ is the loop's thread. From any other thread the loop drops the timer itself at its next
  // due time.
  if (loop && loop->owner_ == std::this_thread::get_id()) loop->remove_timer(source_);
}

void Timer::fire() {
  // Held for the send: the target may invalidate the timer, which lets go of it.
  const rt::ObjectRef target = target_;
  // The timer's own object is the argument for a selector that takes one.
  if (target) perform_selector(*target, selector_, self_value());
}

void Timer::detach() {
  // A null loop_ means a later invalidate() touches no loop.
  loop_ = nullptr;
  target_.reset();
  user_info_ = rt::Value();
}

void init_timer() {
  rt::Class& cls = rt::define_class<Timer>("NSTimer");
  cls.def_class("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:",
                [](rt::Object&, double seconds, const rt::ObjectRef& target, const rt::Value& selector,
                   const rt::Value& user_info, bool repeats) {
                  // The selector value is converted to a symbol before the timer is made.
                  return Timer::scheduled(seconds, target, rt::to_selector(selector), user_info, repeats);
                });
  cls.def("invalidate", &Timer::invalidate);
  cls.def("isValid", &Timer::is_valid);
}

}  // namespace platform
