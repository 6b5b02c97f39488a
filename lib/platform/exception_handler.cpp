/*
 * Keeps one process-wide exception handler, whose mask and delegate sit behind a mutex, and routes
 * every exception escaping a platform callback to it. run_platform_callback catches runtime
 * exceptions and C++ library exceptions, converts the latter into runtime exceptions, and hands
 * each to handle_top_level. That method may ask the delegate whether to log, then writes to
 * standard error. init_exception_handler exposes the shared handler and its accessors to the
 * runtime.
 */
#include "platform/exception_handler.hpp"

#include <iostream>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"

namespace platform {

ExceptionHandler& ExceptionHandler::shared() {
  // The heap-held shared_ptr is never deleted, so the handler is never destroyed, not even during
  // static destruction at exit.
  static auto* handler = new std::shared_ptr<ExceptionHandler>(rt::make<ExceptionHandler>());
  return **handler;
}

std::uint32_t ExceptionHandler::mask() const {
  std::lock_guard lock(mutex_);
  return mask_;
}

void ExceptionHandler::set_mask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  mask_ = mask;
}

rt::ObjectRef ExceptionHandler::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void ExceptionHandler::set_delegate(rt::ObjectRef delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void ExceptionHandler::handle_top_level(const rt::Value& exception) {
  static const rt::Symbol should_log("exceptionHandler:shouldLogException:mask:");
  // delegate() and mask() each lock and unlock on their own, so the delegate is messaged without
  // the mutex held and can itself set the mask or delegate without deadlocking.
  rt::ObjectRef d = delegate();
  bool log = true;
  if (d && (mask() & NSLogTopLevelExceptionMask) && d->responds_to(should_log)) {
    // Without the mask bit, a delegate, or the message, log stays true and the exception is
    // written.
    log = d->send(should_log, self_value(), exception, static_cast<std::int64_t>(NSLogTopLevelExceptionMask)).truthy();
  }
  if (log) std::cerr << "*** uncaught exception: " << exception.to_text() << std::endl;
}

void run_platform_callback(const std::function<void()>& callback) {
  try {
    callback();
  } catch (const rt::Exception& e) {
    ExceptionHandler::shared().handle_top_level(e.to_value());
  } catch (const std::exception& e) {
    // A C++ library's exception reaches the handler as a platform exception, since the delegate
    // expects an exception it can report.
    ExceptionHandler::shared().handle_top_level(rt::Exception(e.what()).to_value());
  }
}

void init_exception_handler() {
  rt::Class& cls = rt::define_class<ExceptionHandler>("NSExceptionHandler");
  cls.def_class("defaultExceptionHandler", [](rt::Object&) { return ExceptionHandler::shared().self(); });
  // The 32-bit mask widens to the runtime's integer; the setter below keeps only the low 32 bits
  // of what it is given.
  cls.def("exceptionHandlingMask", [](ExceptionHandler& self) { return static_cast<std::int64_t>(self.mask()); });
  cls.def("setExceptionHandlingMask:",
          [](ExceptionHandler& self, std::int64_t mask) { self.set_mask(static_cast<std::uint32_t>(mask)); });
  cls.def("delegate", [](ExceptionHandler& self) { return rt::Value(self.delegate()); });
  cls.def("setDelegate:", [](ExceptionHandler& self, rt::Nilable<rt::Object> d) { self.set_delegate(std::move(d)); });
}

}  // namespace platform
