// The platform's exception handler (NSExceptionHandler) and the guard around platform callbacks.
//
// Contract:
// - One shared handler per process, registered in the runtime as "NSExceptionHandler", with a
//   handling mask (the ten platform masks below; none set at start) and an optional delegate.
// - run_platform_callback() runs a callback the platform makes (an Apple Event handler, an
//   application-delegate callback, a menu action). An exception escaping it is a top-level
//   exception: the handler asks its delegate "exceptionHandler:shouldLogException:mask:" when
//   the mask has NSLogTopLevelExceptionMask and the delegate answers that message; unless the
//   delegate answers false, the exception is written to standard error. Either way the caller
//   carries on, as the platform's run loop does.
// - Called on the thread of the callback; the mask and delegate may be set from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "runtime/object.hpp"

namespace platform {

enum ExceptionMask : std::uint32_t {
  NSLogUncaughtExceptionMask = 1 << 0,
  NSHandleUncaughtExceptionMask = 1 << 1,
  NSLogUncaughtSystemExceptionMask = 1 << 2,
  NSHandleUncaughtSystemExceptionMask = 1 << 3,
  NSLogUncaughtRuntimeErrorMask = 1 << 4,
  NSHandleUncaughtRuntimeErrorMask = 1 << 5,
  NSLogTopLevelExceptionMask = 1 << 6,
  NSHandleTopLevelExceptionMask = 1 << 7,
  NSLogOtherExceptionMask = 1 << 8,
  NSHandleOtherExceptionMask = 1 << 9,
};

class ExceptionHandler : public rt::Object {
 public:
  // defaultExceptionHandler
  static ExceptionHandler& shared();

  std::uint32_t mask() const;
  void set_mask(std::uint32_t mask);  // setExceptionHandlingMask:
  rt::ObjectRef delegate() const;
  void set_delegate(rt::ObjectRef delegate);  // setDelegate:

  // Hands an exception that escaped a callback to the handler (see the contract).
  void handle_top_level(const rt::Value& exception);

 private:
  mutable std::mutex mutex_;
  std::uint32_t mask_ = 0;
  rt::ObjectRef delegate_;
};

void run_platform_callback(const std::function<void()>& callback);

// Sends a callback to `receiver` through run_platform_callback, only when it responds to it (a
// delegate answers the callbacks it chooses); answers whether it was sent.
template <class... A>
bool send_callback_if_responds(const rt::ObjectRef& receiver, rt::Symbol callback, const A&... args) {
  if (!receiver || !receiver->responds_to(callback)) return false;
  run_platform_callback([&] { receiver->send(callback, args...); });
  return true;
}

// Registers the handler's runtime class and its messages.
void init_exception_handler();

}  // namespace platform
