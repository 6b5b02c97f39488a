// Reading a file's whole content without raising: a folder or anything else that is not a regular
// file (a device, a pipe, which could block for ever) is refused before a byte is read, and a file
// is read for what it holds up to a limit, never for the size it claims (a sparse file can claim a
// terabyte). whole_file.hpp raises instead; this serves callers that answer each failure in their
// own terms, and the stand-in tools, which do without the runtime.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

namespace platform {

inline constexpr std::size_t no_size_limit = std::numeric_limits<std::size_t>::max();

enum class ReadFailure { none, cannot_open, not_a_file, too_large, cannot_read };

struct FileRead {
  std::string content;
  ReadFailure failure = ReadFailure::none;
  std::string reason;  // what went wrong, in words ("No such file or directory", "it is a folder")
  int error = 0;       // errno where the system said why
};

FileRead read_file_content(const std::filesystem::path& file, std::size_t limit = no_size_limit);
// The same for the file `name` (one path component) in the open folder `folder` (a descriptor),
// without following a symbolic link at `name`.
FileRead read_file_content_at(int folder, const std::string& name, std::size_t limit = no_size_limit);

}  // namespace platform
