// Reading a file's whole content, with every failure an error that names the file (file_content.hpp
// says what is refused and how a file is read).
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_content.hpp"

namespace platform {

// Raises rt::RuntimeError "PATH: cannot be read: REASON".
std::string read_whole_file(const std::filesystem::path& file, std::size_t limit = no_size_limit);
// The same for the file `name` (one path component) in the open folder `folder` (a descriptor),
// without following a symbolic link at `name`; `shown` names the file in errors.
std::string read_whole_file_at(int folder, const std::string& name, const std::filesystem::path& shown);

}  // namespace platform
