// The standard folders of the user's domain (NSSearchPathForDirectoriesInDomains with
// NSUserDomainMask), at their Linux places (the XDG base directories).
#pragma once

#include <filesystem>

namespace platform {

// NSApplicationSupportDirectory: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
// Answered whether or not the folder exists.
std::filesystem::path application_support_directory();

// NSDocumentDirectory: the user's documents folder as the XDG user directories name it
// (XDG_DOCUMENTS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, ~/.config/user-dirs.dirs without it),
// else ~/Documents. Answered whether or not the folder exists.
std::filesystem::path documents_directory();

}  // namespace platform
