// Reading a file's whole content, with every failure an error that names the file: a folder or
// anything else that is not a regular file (a device, a pipe, which could block for ever) is
// refused before a byte is read.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Raises rt::RuntimeError "PATH: cannot be read: REASON".
std::string read_whole_file(const std::filesystem::path& file);
// The same for the file `name` (one path component) in the open folder `folder` (a descriptor),
// without following a symbolic link at `name`; `shown` names the file in errors.
std::string read_whole_file_at(int folder, const std::string& name, const std::filesystem::path& shown);

}  // namespace platform
