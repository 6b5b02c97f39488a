/*
 * Gives each OS thread one Thread runtime object, numbered from a process-wide counter, and
 * answers main-thread questions through the main run loop. A mutex-guarded slot keeps the main
 * thread's object whenever that thread calls current(), so other threads can answer main() and
 * is_main() from it. It also runs a selector on the main thread either inline or as a queued job,
 * and registers NSThread together with the root class's performSelectorOnMainThread message.
 */
#include "platform/thread.hpp"

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/exception_handler.hpp"
#include "platform/run_loop.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// Shared by all threads and starting at 1; each Thread takes the next number when it is made.
std::atomic<int> next_number{1};

// The main thread's object, as the main thread last handed it out, for main() on other threads.
std::mutex main_mutex;
// Stays null until the main thread calls current(), and is overwritten on every such call.
std::shared_ptr<Thread> main_object;

std::shared_ptr<Thread> recorded_main() {
  std::lock_guard lock(main_mutex);
  return main_object;
}

}  // namespace

Thread::Thread(std::thread::id id) : id_(id), number_(next_number++) {}

std::shared_ptr<Thread> Thread::current() {
  // Made once per thread on its first call, then the same object for the thread's life.
  thread_local const std::shared_ptr<Thread> mine = rt::make<Thread>(std::this_thread::get_id());
  // Re-recorded on each call, so after a new main run loop the slot follows the new main thread's
  // object.
  if (is_main_thread()) {
    std::lock_guard lock(main_mutex);
    main_object = mine;
  }
  return mine;
}

std::shared_ptr<Thread> Thread::main() { return is_main_thread() ? current() : recorded_main(); }

bool Thread::is_main_thread() { return RunLoop::is_main_thread(); }

bool Thread::is_main() const {
  // For the calling thread's own object, the run loop answers directly. Any other object is
  // compared by id with the recorded main object.
  if (id_ == std::this_thread::get_id()) return is_main_thread();
  const auto main = recorded_main();
  return main && main->id_ == id_;
}

std::string Thread::description() const {
  return "<NSThread: " + rt::address_text(this) + ">{number = " + std::to_string(number_) +
         ", name = " + (is_main() ? "main" : "(null)") + "}";
}

bool Thread::equals(const rt::Object& other) const {
  const auto* thread = dynamic_cast<const Thread*>(&other);
  // Two objects for the same thread id are equal, and hash below uses that same id, so the two
  // agree.
  return thread && thread->id_ == id_;
}

std::size_t Thread::hash() const { return std::hash<std::thread::id>()(id_); }

void perform_selector(rt::Object& receiver, rt::Symbol selector, const rt::Value& object) {
  // For example "timerFired:" gets the object as its argument, while "update" gets none.
  if (!selector.empty() && selector.name().back() == ':') {
    receiver.send(selector, object);
  } else {
    receiver.send(selector);
  }
}

void perform_on_main_thread(rt::Object& receiver, rt::Symbol selector, const rt::Value& object, bool wait) {
  // Capturing self() keeps the receiver alive until a queued job has run.
  auto send = [target = receiver.self(), selector, object] { perform_selector(*target, selector, object); };
  // The main thread sends inline, outside run_platform_callback, so an exception reaches the
  // caller.
  if (wait && Thread::is_main_thread()) {
    send();
    return;
  }
  auto job = [send] { run_platform_callback(send); };
  if (wait) {
    // Blocks until the main loop has run the job.
    RunLoop::main().perform_and_wait(job);
  } else {
    DispatchQueue::main().post(job);
  }
}

void init_thread() {
  rt::Class& cls = rt::define_class<Thread>("NSThread");
  cls.def_class("currentThread", [](rt::Object&) { return Thread::current(); });
  cls.def_class("mainThread", [](rt::Object&) { return Thread::main(); });
  cls.def_class("isMainThread", [](rt::Object&) { return Thread::is_main_thread(); });
  cls.def("isMainThread", &Thread::is_main);
  // Registered on the root class so that every object answers it.
  rt::root_class().def("performSelectorOnMainThread:withObject:waitUntilDone:",
                       [](rt::Object& self, const rt::Value& selector, const rt::Value& object, bool wait) {
                         perform_on_main_thread(self, rt::to_selector(selector), object, wait);
                       });
}

}  // namespace platform
