// The platform's environment: the object that owns the whole platform for tests and the command
// line (as a test's task environment does).
//
// Contract:
// - A TaskEnvironment initialises the platform's classes, makes the main run loop (the thread
//   that makes it becomes the main thread), a desktop that it installs as the process's current
//   one (desktop.hpp; the embedded default unless a description is given; read_description_text()
//   and read_description_file() read one from JSON) and, when given a folder, the main bundle's
//   location. When it ends it drops the shared application and Apple Event manager (so that the
//   next environment starts afresh), its bundle location and the run loop with its pending jobs;
//   its desktop stays the current one until another is installed. One at a time, on one thread.
// - run_until_idle() runs the jobs that are ready, and those they queue, until none is; a job
//   delayed into the future is not waited for.
// - run_until() is the watchdog for awaited work: it answers false instead of hanging when the
//   work is not done in time. A Watchdog does the same for run(): it stops the main run loop when
//   it is not dismissed (destroyed) in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/application.hpp"
#include "platform/desktop.hpp"
#include "platform/run_loop.hpp"

namespace platform {

// Long enough never to cut healthy work short; only work that never ends reaches it.
inline constexpr std::chrono::seconds default_watchdog_timeout{10};

class TaskEnvironment {
 public:
  struct Options {
    std::optional<DesktopDescription> desktop;         // unset: the embedded default
    std::optional<std::filesystem::path> main_bundle;  // unset: the main bundle's usual rules
  };

  TaskEnvironment();
  explicit TaskEnvironment(Options options);
  ~TaskEnvironment();
  TaskEnvironment(const TaskEnvironment&) = delete;
  TaskEnvironment& operator=(const TaskEnvironment&) = delete;

  Desktop& desktop() { return *desktop_; }
  RunLoop& loop() { return loop_; }
  std::shared_ptr<App> application() { return App::shared(); }

  // Runs the main run loop until no job is ready.
  void run_until_idle() { loop_.run_until_idle(); }
  // Runs the main run loop until `done` holds; false when it does not within `timeout`.
  [[nodiscard]] bool run_until(const std::function<bool()>& done,
                               std::chrono::steady_clock::duration timeout = default_watchdog_timeout) {
    return loop_.run_until(done, timeout);
  }

 private:
  RunLoop loop_;
  std::shared_ptr<Desktop> desktop_;
  bool sets_main_bundle_;
};

// Stops the main run loop unless destroyed within the timeout; fired() tells whether it did.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::steady_clock::duration timeout = default_watchdog_timeout);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool fired() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable dismissed_cv_;
  bool dismissed_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace platform
