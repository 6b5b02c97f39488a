// Replacing a file's whole content so that a reader, or the file after a crash, sees either the
// old content or the new one, never a mix or nothing: the bytes go to a temporary file in the same
// folder, which is synced and then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Writes `content` to `path` atomically. Raises rt::RuntimeError naming the path and the reason
// when any step fails; the file at `path` is then as it was, and no temporary file is left.
// A new file gets the permissions of `mode` (less the umask).
void write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0666);

}  // namespace platform
