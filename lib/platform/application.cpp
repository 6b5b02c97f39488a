/*
 * launched_, active_ and terminated_ are touched only behind require_main_thread, so they need no
 * lock. The delegate and the main menu sit under the mutex, and running_ is atomic because stop:
 * may come from any thread. run and run_until_idle both go through finish_launching, which acts
 * only once, so the launch callbacks come before any job of the run loop. Every callback reads the
 * delegate through the locked getter at the time it is sent.
 */
#include "platform/application.hpp"

#include <stdexcept>

#include "platform/exception_handler.hpp"
#include "platform/notification.hpp"
#include "platform/run_loop.hpp"
#include "platform/shared_instance.hpp"
#include "platform/thread.hpp"
#include "runtime/class.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

SharedInstance<App> shared_application;

void require_main_thread() {
  // Throws std::logic_error off the main thread; most main-thread-only methods call this first.
  if (!Thread::is_main_thread()) throw std::logic_error("the application is driven from the main thread only");
}

// Marks the application running for the length of a run() call.
class RunningFlag {
 public:
  // Being a destructor-cleared guard, it lowers the flag even when the run loop throws.
  explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::shared_ptr<App> App::shared() { return shared_application.get(); }

void App::reset_shared() { shared_application.reset(); }

// A copy is returned, so the caller keeps the delegate alive even if another thread replaces it.
rt::ObjectRef App::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void App::set_delegate(rt::ObjectRef delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

rt::Value App::main_menu() const {
  std::lock_guard lock(mutex_);
  return main_menu_;
}

void App::set_main_menu(rt::Value menu) {
  std::lock_guard lock(mutex_);
  main_menu_ = std::move(menu);
}

void App::finish_launching() {
  require_main_thread();
  if (launched_) return;
  // Set before the callbacks, so a delegate that sends finishLaunching during them returns at
  // once.
  launched_ = true;
  notify("applicationWillFinishLaunching:", will_finish_launching_notification);
  notify("applicationDidFinishLaunching:", did_finish_launching_notification);
  activate();
}

void App::run() {
  require_main_thread();
  // running_ is raised before launching, so isRunning is true inside the launch callbacks.
  RunningFlag running(running_);
  finish_launching();
  RunLoop::main().run();
}

// No RunningFlag here, so stop: during run_until_idle does nothing.
void App::run_until_idle() {
  require_main_thread();
  finish_launching();
  RunLoop::main().run_until_idle();
}

void App::terminate(const rt::Value& sender) {
  require_main_thread();
  // Only the first terminate: sends applicationWillTerminate:, but every call still stops a
  // running loop.
  if (!terminated_) {
    terminated_ = true;
    notify("applicationWillTerminate:", will_terminate_notification);
  }
  stop(sender);
}

void App::stop(const rt::Value&) {
  if (running_) RunLoop::main().stop();
}

void App::activate() {
  require_main_thread();
  // active_ changes between the pair, so the delegate sees isActive false in the Will callback and
  // true in the Did one.
  if (active_) return;
  notify("applicationWillBecomeActive:", will_become_active_notification);
  active_ = true;
  notify("applicationDidBecomeActive:", did_become_active_notification);
}

void App::deactivate() {
  require_main_thread();
  if (!active_) return;
  notify("applicationWillResignActive:", will_resign_active_notification);
  active_ = false;
  notify("applicationDidResignActive:", did_resign_active_notification);
}

void App::change_screen_parameters() {
  require_main_thread();
  notify("applicationDidChangeScreenParameters:", did_change_screen_parameters_notification);
}

void App::open_files(const std::vector<std::string>& paths) {
  require_main_thread();
  auto list = rt::list();
  for (const auto& path : paths) list->push(path);
  // The list is built even when the delegate answers only the per-file callback.
  if (send_callback_if_responds(delegate(), "application:openFiles:", self_value(), list)) return;
  for (const auto& path : paths) send_callback_if_responds(delegate(), "application:openFile:", self_value(), path);
}

void App::notify(rt::Symbol callback, const char* notification_name) {
  send_callback_if_responds(delegate(), callback, rt::make<Notification>(notification_name, self_value()));
}

void init_application() {
  rt::Class& cls = rt::define_class<App>("NSApplication");
  cls.def_class("sharedApplication", [](rt::Object&) { return App::shared(); });
  cls.def("delegate", [](App& self) { return rt::Value(self.delegate()); });
  cls.def("setDelegate:", [](App& self, rt::Nilable<rt::Object> delegate) { self.set_delegate(std::move(delegate)); });
  cls.def("mainMenu", &App::main_menu);
  cls.def("setMainMenu:", &App::set_main_menu);
  cls.def("finishLaunching", &App::finish_launching);
  cls.def("run", &App::run);
  cls.def("terminate:", &App::terminate);
  cls.def("stop:", &App::stop);
  // The bool argument is ignored.
  cls.def("activateIgnoringOtherApps:", [](App& self, bool) { self.activate(); });
  cls.def("deactivate", &App::deactivate);
  cls.def("isActive", &App::is_active);
  cls.def("isRunning", &App::is_running);
}

}  // namespace platform
