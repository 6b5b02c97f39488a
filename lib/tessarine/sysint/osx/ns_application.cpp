/*
 * Adds application helpers to NSApplication, each a direct call into the platform made fresh at
 * every call. Most ignore the application argument and ask the current running application or the
 * main bundle. activate is the only one that acts on the application object, and status_bar_window
 * uses it only as the log source. status_bar_window filters the window list by class and warns
 * unless it finds exactly one. windows_report formats every window and then adds the key and main
 * windows.
 */
#include "tessarine/sysint/osx/ns_application.hpp"

#include "platform/bundle.hpp"
#include "platform/search_paths.hpp"
#include "platform/workspace.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine::ns_application {
namespace {

constexpr const char* status_bar_window_class = "NSStatusBarWindow";
constexpr const char* unexpected_status_bar_windows = "unexpected results for #status_bar_window: ";
constexpr const char* key_window_label = ", keyWindow: ";
constexpr const char* main_window_label = ", mainWindow: ";

// A missing key or main window gives the empty text, so the report still ends in ", keyWindow: ,
// mainWindow: ".
std::string description_of(const std::shared_ptr<platform::AppWindow>& window) {
  return window ? window->description() : std::string();
}

}  // namespace

void activate(platform::App& app) { app.activate(); }

std::string name(platform::App&) { return platform::RunningApp::current()->localized_name(); }

std::optional<std::string> bundle_id(platform::App&) { return platform::Bundle::main()->identifier(); }

int pid(platform::App&) { return platform::RunningApp::current()->process_identifier(); }

rt::Value icon(platform::App&) { return platform::application_icon_image(); }

std::string app_support_path(platform::App& app) {
  // The folder takes its name from what name answers, the localized application name.
  return (platform::application_support_directory() / name(app)).string();
}

std::string bundle_resources_path(platform::App&) { return platform::Bundle::main()->resource_path().string(); }

std::shared_ptr<platform::AppWindow> status_bar_window(platform::App& app) {
  auto windows = platform::application_windows();
  // Keeps only the windows that report being of the status-bar window class.
  std::erase_if(windows, [](const auto& window) { return !window->is_a(status_bar_window_class); });
  // Warns on zero matches as well as on several, listing what was matched.
  if (windows.size() != 1) pe_warn(app.self_value(), unexpected_status_bar_windows + rt::to_value(windows).to_text());
  // With several matches this is the first in application_windows order; with none it is nullptr.
  return windows.empty() ? nullptr : windows.front();
}

std::string windows_report(platform::App&) {
  std::vector<std::string> windows;
  for (const auto& window : platform::application_windows())
    windows.push_back(window->description() + ":" + window->title());
  return rt::to_value(windows).to_text() + key_window_label + description_of(platform::key_window()) +
         main_window_label + description_of(platform::main_window());
}

}  // namespace tessarine::ns_application

namespace tessarine {

void init_ns_application() {
  using namespace ns_application;
  rt::Class& application = rt::class_named("NSApplication");
  application.def("activate", &activate);
  application.def("name", &name);
  application.def("bundle_id", &bundle_id);
  application.def("pid", &pid);
  application.def("icon", &icon);
  application.def("app_support_path", &app_support_path);
  application.def("bundle_resources_path", &bundle_resources_path);
  application.def("status_bar_window", &status_bar_window);
  application.def("windows_report", &windows_report);
}

}  // namespace tessarine
