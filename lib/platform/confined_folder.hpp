// A folder in which relative names are resolved without ever leaving it.
//
// Contract:
// - The folder itself is opened as its path says (links in that path are followed); names inside
//   it are then resolved one component at a time relative to the open folder, and a symbolic link
//   met on the way is refused, never followed, so no name reaches a file outside the folder
//   however its subfolders are linked.
// - A name is relative: an absolute name or one that climbs out with ".." (after "a/.." steps are
//   folded) raises ArgumentError before any file is touched. A name that comes to the folder
//   itself ("", ".", "a/..") names no file.
// - Every other failure raises RuntimeError naming the file and the reason.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class ConfinedFolder {
 public:
  // Raises RuntimeError when the folder cannot be opened.
  explicit ConfinedFolder(std::filesystem::path folder);
  ~ConfinedFolder();
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;

  // The whole content of the regular file at `name` (whole_file.hpp).
  std::string read(const std::string& name) const;
  // Replaces the file at `name` atomically (atomic_file.hpp); its folder must exist.
  void write(const std::string& name, std::string_view content) const;

 private:
  struct Resolved;
  // Opens the folders of `name` and answers the last one with the final component.
  Resolved resolve(const std::string& name, const char* failure) const;

  std::filesystem::path path_;
  int fd_;
};

}  // namespace platform
