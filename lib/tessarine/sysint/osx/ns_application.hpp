// The application helpers on NSApplication: the application's name, bundle identifier, process id,
// icon and folders, bringing it to the front, and finding or describing its windows.
//
// Contract:
// - Each answers what the platform answers at the moment of the call (nothing is cached), nil
//   included; none fails on its own.
// - Main thread, as the application object is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/application.hpp"
#include "platform/window.hpp"

namespace tessarine::ns_application {

// activateIgnoringOtherApps: with true.
void activate(platform::App& app);
// The current application's localizedName.
std::string name(platform::App& app);
// The main bundle's bundleIdentifier.
std::optional<std::string> bundle_id(platform::App& app);
// The current application's processIdentifier.
int pid(platform::App& app);
// applicationIconImage.
rt::Value icon(platform::App& app);
// The application's own folder ("name") in the user's Application Support folder.
std::string app_support_path(platform::App& app);
// The main bundle's resourcePath.
std::string bundle_resources_path(platform::App& app);
// The first of the application's windows that are NSStatusBarWindows; a warning unless there is
// exactly one.
std::shared_ptr<platform::AppWindow> status_bar_window(platform::App& app);
// One line: the windows as a list of "description:title" texts, then ", keyWindow: " and the key
// window's description, ", mainWindow: " and the main window's (empty when there is none).
std::string windows_report(platform::App& app);

}  // namespace tessarine::ns_application

namespace tessarine {

// Adds the helpers to NSApplication.
void init_ns_application();

}  // namespace tessarine
