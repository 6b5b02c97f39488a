// Launch Services, answered from the process's current simulated desktop (desktop.hpp).
#pragma once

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

}  // namespace platform
