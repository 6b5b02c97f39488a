// What the workspace (NSWorkspace) does with applications' bundles: find one by identifier, show
// its icon, and open URLs with it. Answered from the process's current desktop (desktop.hpp), which
// opens as macOS does: it launches an application that is not running, shows the URL in a window
// on the current Space when the application has one there, else in its frontmost window and
// switches the user to that window's Space. Any thread may call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.hpp"
#include "platform/url.hpp"

namespace platform {

// NSWorkspaceLaunchDefault. The desktop starts applications at once and in the background either
// way, so it reads no launch option.
inline constexpr int workspace_launch_default = 0x30000;

// absolutePathForAppBundleWithIdentifier:; nothing when no such application is installed.
std::optional<std::string> absolute_path_for_app_bundle_with_identifier(std::string_view bundle_id);
// iconForFile:; every path has an icon, a missing file the generic one.
std::shared_ptr<Image> icon_for_file(const std::string& path);
// openURLs:withAppBundleIdentifier:options:additionalEventParamDescriptor:launchIdentifiers:
// (options as the launch options, no descriptor, no launch identifiers): opens each URL with the
// application, in order; true when every URL was opened, false when there was none to open or no
// application has that identifier.
bool open_urls(const std::vector<std::shared_ptr<Url>>& urls, std::string_view bundle_id, int options);

// Adds the calls above to NSWorkspace; NSImage must be registered (init_image).
void init_workspace_opening();

}  // namespace platform
