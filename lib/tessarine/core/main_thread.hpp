// Getting work onto the main thread: `on_main` and `on_main_async` on every object, the runner
// `ProcRunner` that the platform performs by message, and NSThread's `is_main?`.
//
// Contract:
// - on_main on the main thread calls the callable at once and answers its value; its exception
//   reaches the caller. From another thread it hands a ProcRunner to the main thread, blocks until
//   the main thread's run loop has performed it and answers nil: the value is not passed back and
//   an exception is reported by the runner instead of reaching the caller. The main thread must be
//   running its loop and must not wait on the calling thread.
// - runners_on_main (a list in the receiver's field of that name) holds each runner from the moment
//   it is handed over until its callable has returned; a runner whose callable raised stays in it.
//   Several threads may call on_main on one object: the list is only created and changed under one
//   lock of this module, so read it through runners_on_main(), which copies it under that lock.
// - on_main_async never runs the callable synchronously: it posts a job to the main dispatch queue
//   (FIFO) and returns. The job reports whatever the callable raises with the receiver's pe_report,
//   naming the callable and the stack of the code that called on_main_async, and the queue goes on.
// - A ProcRunner may be performed any number of times, from any thread; `result` and `exception`
//   keep the outcome of the last successful and of the last failed run. perform_proc never raises:
//   it reports the exception and answers it.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/object.hpp"

namespace tessarine {

class ProcRunner : public rt::Object {
 public:
  // Without a description (or with nil) the description is the callable's text form.
  explicit ProcRunner(rt::CallableRef proc, std::optional<rt::Value> desc = std::nullopt);

  const rt::CallableRef& proc() const { return proc_; }
  const std::string& desc() const { return desc_; }
  rt::Value result() const;
  rt::Value exception() const;

  // Calls the callable: answers and keeps its value, or reports, keeps and answers its exception.
  rt::Value perform_proc();

 private:
  rt::CallableRef proc_;
  std::string desc_;
  mutable std::mutex mutex_;
  rt::Value result_;
  rt::Value exception_;
};

// An exception as a value of the platform's exceptions: a C++ library's exception becomes an
// NSException carrying its message.
rt::Value exception_value(const std::exception& error);

rt::Value on_main(rt::Object& self, const rt::CallableRef& job);
// By value: the job holds both, so a caller that hands over temporaries has them moved in.
void on_main_async(rt::Value self, rt::CallableRef job);
// A copy of the receiver's runners_on_main, taken under the lock that guards the list.
std::vector<std::shared_ptr<ProcRunner>> runners_on_main(const rt::Object& self);

// Registers ProcRunner, on_main and on_main_async on every object, and NSThread's is_main?.
void init_main_thread();

}  // namespace tessarine
