// The standard folders of the user's domain (NSSearchPathForDirectoriesInDomains with
// NSUserDomainMask), at their Linux places (the XDG base directories).
#pragma once

#include <filesystem>

namespace platform {

// NSApplicationSupportDirectory: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
// Answered whether or not the folder exists.
std::filesystem::path application_support_directory();

}  // namespace platform
