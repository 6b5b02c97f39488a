#include "platform/workspace.hpp"

#include <errno.h>
#include <unistd.h>

#include <mutex>

#include "platform/application.hpp"
#include "platform/bundle.hpp"
#include "platform/desktop.hpp"
#include "platform/notification.hpp"
#include "platform/workspace_opening.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// The objects last answered for running applications. One that stands for the same process with the
// same identifier and name is answered again instead of a new one, as the platform answers one object
// per process: the app lists the running applications several times in one request. Never freed, so
// that no object is left to go during the program's exit.
struct Listed {
  std::mutex mutex;
  std::vector<std::shared_ptr<RunningApp>> apps;
};

Listed& listed() {
  static auto* const known = new Listed;
  return *known;
}

// The object for this snapshot of a process, from `known` when it holds one, else a new one, which
// `known` keeps from then on; the caller holds the mutex. The identifier is a text, or an optional one.
template <class Identifier>
std::shared_ptr<RunningApp> running_app(std::vector<std::shared_ptr<RunningApp>>& known,
                                        const Identifier& bundle_identifier, int process_identifier,
                                        const std::string& localized_name) {
  for (const auto& app : known)
    if (app->process_identifier() == process_identifier && app->bundle_identifier() == bundle_identifier &&
        app->localized_name() == localized_name)
      return app;
  return known.emplace_back(rt::make<RunningApp>(bundle_identifier, process_identifier, localized_name));
}

// This process as it is listed: its main bundle's identifier and name (the program's when the bundle
// has none).
std::shared_ptr<RunningApp> this_process(Listed& known) {
  const std::shared_ptr<Bundle> bundle = Bundle::main();
  return running_app(known.apps, bundle->identifier(), int(::getpid()),
                     bundle->name().value_or(program_invocation_short_name));
}

}  // namespace

RunningApp::RunningApp(std::optional<std::string> bundle_identifier, int process_identifier, std::string localized_name)
    : bundle_identifier_(std::move(bundle_identifier)),
      process_identifier_(process_identifier),
      localized_name_(std::move(localized_name)) {}

std::shared_ptr<RunningApp> RunningApp::current() {
  Listed& known = listed();
  std::lock_guard lock(known.mutex);
  return this_process(known);
}

std::shared_ptr<Workspace> Workspace::shared() {
  static const auto workspace = rt::make<Workspace>();
  return workspace;
}

std::vector<std::shared_ptr<RunningApp>> Workspace::running_applications() const {
  const std::vector<RunningApplication> applications = current_desktop().running_applications();
  std::vector<std::shared_ptr<RunningApp>> running;
  running.reserve(applications.size() + 1);
  Listed& known = listed();
  std::lock_guard lock(known.mutex);
  for (const auto& application : applications)
    running.push_back(running_app(known.apps, application.bundle_id, application.pid, application.localized_name));
  running.push_back(this_process(known));
  // Only what this listing answered is kept: applications that quit are let go.
  known.apps = running;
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
