// Replacing a file's whole content so that a reader, or the file after a crash, sees either the
// old content or the new one, never a mix or nothing: the bytes go to a temporary file in the same
// folder, which is synced and then renamed over the target.
//
// The temporary file has a short name of its own (not the target's name with a suffix), so any
// name the file system allows can be written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

enum class ExistingPermissions {
  keep,     // a file that exists keeps its permissions; a new one gets `mode` less the umask
  replace,  // the file gets exactly `mode`, whatever the old one had
};

// Writes `content` to `path` atomically. Raises rt::RuntimeError naming the path and the reason
// when any step fails; the file at `path` is then as it was, and no temporary file is left.
void write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0666,
                           ExistingPermissions existing = ExistingPermissions::keep);
// The same for the file `name` (one path component) in the open folder `folder` (a descriptor);
// `shown` names the file in errors. A symbolic link at `name` is replaced, never followed.
void write_file_atomically_at(int folder, const std::string& name, std::string_view content,
                              const std::filesystem::path& shown, unsigned mode = 0666,
                              ExistingPermissions existing = ExistingPermissions::keep);

}  // namespace platform
