/*
 * write_file_atomically opens the target's folder, or "." for a bare name, and defers to
 * write_file_atomically_at. That function creates a TemporaryFile in the folder, sets its
 * permissions, writes every byte, syncs, closes and renames the file over the target name. Every
 * failed step throws through fail. The TemporaryFile destructor then closes the file and removes
 * it unless mark_renamed was called. Because both names resolve against one folder descriptor,
 * renameat replaces the target in a single step.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* temporary_prefix = ".tmp-";
constexpr int temporary_attempts = 100;

// Example message: "cannot write /a/b: syncing: " followed by the strerror text.
[[noreturn]] void fail(const std::filesystem::path& path, const char* step, int error) {
  throw rt::RuntimeError("cannot write " + path.string() + ": " + step + ": " + std::strerror(error));
}

// Closes and removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  // Created with `mode` (the kernel applies the umask) under a fresh short name in the folder.
  TemporaryFile(int folder, unsigned mode) : folder_(folder) {
    std::random_device random;
    // Only EEXIST leads to another name, up to 100 tries; any other error stops with fd_ below
    // zero and errno left for the caller to report.
    for (int attempt = 0; attempt < temporary_attempts && fd_ < 0; ++attempt) {
      char suffix[17];
      // Two random values as 8 hex digits each fill 16 characters plus the terminating NUL.
      std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
      name_ = std::string(temporary_prefix) + suffix;
      // O_EXCL never opens an existing file, and O_NOFOLLOW refuses a link at the name.
      fd_ = ::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd_ < 0 && errno != EEXIST) break;
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Resetting fd_ stops the destructor from closing the descriptor a second time.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void mark_renamed() { renamed_ = true; }

 private:
  int folder_;
  std::string name_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Closes a descriptor this module opened.
class OpenFolder {
 public:
  explicit OpenFolder(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode,
                           ExistingPermissions existing) {
  const OpenFolder folder(path.has_parent_path() ? path.parent_path() : ".");
  if (folder.fd() < 0) fail(path, "opening its folder", errno);
  write_file_atomically_at(folder.fd(), path.filename().string(), content, path, mode, existing);
}

void write_file_atomically_at(int folder, const std::string& name, std::string_view content,
                              const std::filesystem::path& shown, unsigned mode, ExistingPermissions existing) {
  TemporaryFile temporary(folder, mode);
  if (temporary.fd() < 0) fail(shown, "creating a temporary file", errno);
  // replace forces exactly mode, since fchmod ignores the umask. keep copies the permission bits
  // of an existing regular file, setuid and sticky bits included; with no such file, the mode as
  // reduced by the umask stays.
  if (existing == ExistingPermissions::replace) {
    if (::fchmod(temporary.fd(), mode) != 0) fail(shown, "setting permissions", errno);
  } else if (struct stat old{};
             ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(temporary.fd(), old.st_mode & 07777) != 0) fail(shown, "setting permissions", errno);
  }

  // write may take fewer bytes than asked or be interrupted, so it loops: a 10-byte content
  // written as 6 then 4 ends with written at 10.
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(temporary.fd(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(shown, "writing", errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the target name never points at content still
  // unwritten.
  if (::fsync(temporary.fd()) != 0) fail(shown, "syncing", errno);
  if (temporary.close() != 0) fail(shown, "closing", errno);
  if (::renameat(folder, temporary.name().c_str(), folder, name.c_str()) != 0)
    fail(shown, "renaming into place", errno);
  // After this the destructor leaves the file alone, since it now lives under the target name.
  temporary.mark_renamed();
  // The rename itself lasts once the folder is synced.
  ::fsync(folder);
}

}  // namespace platform
