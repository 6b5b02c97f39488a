// Launch Services: bundle registration and the URL-handler table, answered from the process's
// current simulated desktop (desktop.hpp) as the platform's C functions answer them. Safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"  // the result codes
#include "platform/url.hpp"
#include "runtime/value.hpp"

namespace platform {

// Launch Services' result codes beyond the desktop's (desktop.hpp).
inline constexpr int ls_file_not_found = -43;            // fnfErr
inline constexpr int ls_application_not_found = -10814;  // kLSApplicationNotFoundErr

// Registers the bundle at a file URL: the URL schemes it declares (CFBundleURLTypes, each entry's
// CFBundleURLSchemes) become handled by its bundle identifier in the desktop's handler table.
// Answers ls_no_error, or: ls_parameter_error when the URL is no file URL (or not an NSURL),
// ls_file_not_found when no folder is there, ls_application_not_found when the folder has no
// readable Info.plist, and ls_parameter_error when it declares schemes without an identifier.
// Registering is idempotent here, so `update` changes nothing.
int LSRegisterURL(const Url& url, bool update);
int LSRegisterURL(const rt::Value& url, bool update);

// The bundle identifier of the scheme's default handler; nothing when the scheme has none.
std::optional<std::string> LSCopyDefaultHandlerForURLScheme(std::string_view scheme);
// ls_no_error, or the status with which Launch Services refuses (and nothing changes).
int LSSetDefaultHandlerForURLScheme(std::string_view scheme, std::string_view bundle_id);
// The bundle identifiers of every handler of the scheme, in Launch Services' order; nothing (not
// an empty list) when the scheme has no handler, as the platform answers NULL.
std::optional<std::vector<std::string>> LSCopyAllHandlersForURLScheme(std::string_view scheme);

}  // namespace platform
