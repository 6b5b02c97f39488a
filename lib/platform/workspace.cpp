#include "platform/workspace.hpp"

#include <errno.h>
#include <unistd.h>

#include "platform/application.hpp"
#include "platform/bundle.hpp"
#include "platform/desktop.hpp"
#include "platform/notification.hpp"
#include "platform/workspace_opening.hpp"
#include "runtime/class.hpp"

namespace platform {

RunningApp::RunningApp(std::optional<std::string> bundle_identifier, int process_identifier, std::string localized_name)
    : bundle_identifier_(std::move(bundle_identifier)),
      process_identifier_(process_identifier),
      localized_name_(std::move(localized_name)) {}

std::shared_ptr<RunningApp> RunningApp::current() {
  const auto bundle = Bundle::main();
  const rt::Value name = bundle->object_for_info_key(bundle_name_key);
  return rt::make<RunningApp>(bundle->identifier(), int(::getpid()),
                              name.if_text() ? *name.if_text() : std::string(program_invocation_short_name));
}

std::shared_ptr<Workspace> Workspace::shared() {
  static const auto workspace = rt::make<Workspace>();
  return workspace;
}

std::vector<std::shared_ptr<RunningApp>> Workspace::running_applications() const {
  std::vector<std::shared_ptr<RunningApp>> running;
  for (const auto& application : current_desktop().running_applications())
    running.push_back(rt::make<RunningApp>(application.bundle_id, application.pid, application.localized_name));
  running.push_back(RunningApp::current());
  return running;
}

rt::ObjectRef application_icon_image() { return icon_for_file(Bundle::main()->path().string()); }

void init_workspace() {
  rt::Class& running = rt::define_class<RunningApp>("NSRunningApplication");
  running.def_class("currentApplication", [](rt::Object&) { return RunningApp::current(); });
  running.def("bundleIdentifier", &RunningApp::bundle_identifier);
  running.def("processIdentifier", &RunningApp::process_identifier);
  running.def("localizedName", &RunningApp::localized_name);

  rt::Class& workspace = rt::define_class<Workspace>("NSWorkspace");
  workspace.def_class("sharedWorkspace", [](rt::Object&) { return Workspace::shared(); });
  workspace.def("runningApplications", &Workspace::running_applications);
  workspace.def("notificationCenter", [](Workspace&) { return NotificationCenter::workspace_center(); });

  rt::class_named("NSApplication").def("applicationIconImage", [](App&) { return application_icon_image(); });
}

}  // namespace platform
