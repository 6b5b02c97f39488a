// Launch Services' URL-handler table, answered from the process's current simulated desktop
// (desktop.hpp) as the platform's C functions answer it. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"  // the result codes

namespace platform {

// The bundle identifier of the scheme's default handler; nothing when the scheme has none.
std::optional<std::string> LSCopyDefaultHandlerForURLScheme(std::string_view scheme);
// ls_no_error, or the status with which Launch Services refuses (and nothing changes).
int LSSetDefaultHandlerForURLScheme(std::string_view scheme, std::string_view bundle_id);
// The bundle identifiers of every handler of the scheme, in Launch Services' order; nothing (not
// an empty list) when the scheme has no handler, as the platform answers NULL.
std::optional<std::vector<std::string>> LSCopyAllHandlersForURLScheme(std::string_view scheme);

}  // namespace platform
