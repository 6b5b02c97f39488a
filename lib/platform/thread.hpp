// Threads as the platform shows them (NSThread), and NSObject's performing of a message on the
// main thread.
//
// Contract:
// - The main thread is the thread of the live main run loop (RunLoop). Thread::is_main_thread()
//   asks exactly that; with no main run loop no thread is the main thread.
// - Every thread has one Thread object, made on its first current() and kept for the thread's
//   life. Thread objects are equal exactly when they stand for the same thread.
// - main() from the main thread is its current(). From another thread it answers the object that
//   the main thread last made or asked for with current() (the environment does so when it makes
//   the main run loop), or nullptr when the main thread never did.
// - "performSelectorOnMainThread:withObject:waitUntilDone:" sends the selector to the receiver on
//   the main thread, with the object as its one argument when the selector takes one (ends in
//   ':'), else with none. Waiting from the main thread sends it at once, and an exception reaches
//   the caller. Otherwise the send runs as a main-queue job through run_platform_callback (an
//   exception is reported, never passed back); waiting blocks the caller until that job has run,
//   so the main thread must be running its loop and must not be waiting on the caller. Not
//   waiting posts the job and returns, also on the main thread. It answers nil. Without a main
//   run loop it fails (std::logic_error).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "runtime/object.hpp"

namespace platform {

class Thread : public rt::Object {
 public:
  explicit Thread(std::thread::id id);

  static std::shared_ptr<Thread> current();  // currentThread
  static std::shared_ptr<Thread> main();     // mainThread
  static bool is_main_thread();              // +isMainThread

  bool is_main() const;  // -isMainThread
  // "<NSThread: 0x…>{number = N, name = main}"; other threads have the name "(null)".
  std::string description() const override;
  bool equals(const rt::Object& other) const override;
  std::size_t hash() const override;

 private:
  std::thread::id id_;
  int number_;
};

// Sends `selector` to `receiver` as the platform's performs do: with `object` as the one argument
// when the selector takes one (ends in ':'), else with none.
void perform_selector(rt::Object& receiver, rt::Symbol selector, const rt::Value& object);

// Performs `selector` on `receiver` on the main thread as described above.
void perform_on_main_thread(rt::Object& receiver, rt::Symbol selector, const rt::Value& object, bool wait);

// Registers NSThread and NSObject's performSelectorOnMainThread:withObject:waitUntilDone:.
void init_thread();

}  // namespace platform
