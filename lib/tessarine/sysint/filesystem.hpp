// `FilesystemAccess`: saving and loading whole text files in a standard location named by a
// symbol (only `docs`, the user's documents folder), and `resource_url` on texts, naming a
// resource file of the application bundle as file-URL text.
//
// Contract:
// - A file name is a path inside its location, resolved as platform/confined_folder.hpp says:
//   subfolders work as path components do, but an absolute name, or one that climbs out of the
//   location with "..", raises ArgumentError before any file is touched, and a symbolic link inside
//   the location is never followed.
// - Saving replaces the file's whole content atomically (platform/atomic_file.hpp): a write that
//   fails raises and leaves the old content whole; "wrote …" is logged only once it is written.
// - File-system errors reach the caller as errors naming the file: loading a folder, a name that
//   comes to the location itself ("", "."), a missing or unreadable file.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/object.hpp"

namespace tessarine {

// The folder a location symbol stands for; RuntimeError "unhandled location_sym …" otherwise.
std::filesystem::path parse_location_sym(const rt::Value& location);
void save(const rt::Value& self, const std::string& name, const rt::Value& content, const rt::Value& location);
std::string load(const std::string& name, const rt::Value& location);
std::string resource_url(const std::string& name);

// Defines the mix-in FilesystemAccess and adds resource_url to NSString.
void init_filesystem();

}  // namespace tessarine
