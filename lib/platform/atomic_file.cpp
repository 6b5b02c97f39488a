#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "runtime/errors.hpp"

namespace platform {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* step, int error) {
  throw rt::RuntimeError("cannot write " + path.string() + ": " + step + ": " + std::strerror(error));
}

// Closes and removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  // Created with `mode` (the kernel applies the umask) under a fresh name beside the target.
  TemporaryFile(const std::filesystem::path& target, unsigned mode) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      // Short, whatever the target's length: a name near the file system's 255-byte limit
      // must still be writable.
      name_ = (target.parent_path() / (".tmp" + std::to_string(random()))).string();
      fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd_ < 0 && errno != EEXIST) break;
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void mark_renamed() { renamed_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool renamed_ = false;
};

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  TemporaryFile temporary(path, mode);
  if (temporary.fd() < 0) fail(path, "creating a temporary file", errno);
  // A file that exists keeps its permissions.
  if (struct stat existing{}; ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(temporary.fd(), existing.st_mode & 07777) != 0) fail(path, "setting permissions", errno);
  }

  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(temporary.fd(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, "writing", errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temporary.fd()) != 0) fail(path, "syncing", errno);
  if (temporary.close() != 0) fail(path, "closing", errno);
  if (::rename(temporary.name().c_str(), path.c_str()) != 0) fail(path, "renaming into place", errno);
  temporary.mark_renamed();

  // The rename itself lasts once the folder is synced.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace platform
