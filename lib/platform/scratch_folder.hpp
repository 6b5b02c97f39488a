// A folder of its own for one child process's files: made fresh, and removed with its files when
// the ScratchFolder ends, or when the program is ended by SIGTERM or SIGINT while it exists.
//
// Guarantees:
// - The folder is on memory-backed storage (/dev/shm) when that can be written, else in the
//   temporary folder: making and removing it never waits for a disk.
// - While any scratch folder exists, SIGTERM and SIGINT (those not ignored) are caught: the
//   handler removes the named files and the folder of every scratch folder, puts back the
//   signal's earlier disposition and raises the signal again, so the program ends as it would
//   have. When the last scratch folder ends, the earlier dispositions are put back.
// - Any thread may make one; at most `max_scratch_folders` at once are removed on a signal (the
//   others only when they end).
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>

namespace platform {

inline constexpr std::size_t max_scratch_folders = 16;
inline constexpr std::size_t max_scratch_files = 4;

class ScratchFolder {
 public:
  // `files`: the names (string literals) of the files the folder may come to hold, which a signal
  // handler can remove without reading the folder. Throws DesktopError when no folder can be made.
  explicit ScratchFolder(std::initializer_list<const char*> files);
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int slot_ = -1;  // where the signal handler finds it; -1 when it has none
};

}  // namespace platform
