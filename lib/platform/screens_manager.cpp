/*
 * Exposes the process-wide ScreensManager to the runtime: instance() hands out a shared object
 * made on first use, registered as the class operation instance.
 */
#include "platform/screens_manager.hpp"

#include "platform/shared_instance.hpp"
#include "runtime/class.hpp"

namespace platform {

std::shared_ptr<ScreensManager> ScreensManager::instance() {
  static auto* shared = new SharedInstance<ScreensManager>;
  return shared->get();
}

void init_screens_manager() {
  rt::Class& cls = rt::define_class<ScreensManager>("ScreensManager");
  cls.def_class("instance", [](rt::Object&) { return ScreensManager::instance(); });
}

}  // namespace platform
