#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* cannot_read = ": cannot be read: ";
constexpr const char* folder_reason = "it is a folder";
constexpr const char* not_regular_reason = "not a regular file";
constexpr std::size_t read_chunk = 64 * 1024;

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& reason) {
  throw rt::RuntimeError(file.string() + cannot_read + reason);
}

std::string read_open(int folder, const char* name, int follow, const std::filesystem::path& shown) {
  // Non-blocking, so that opening a pipe returns at once; the check below refuses it then.
  const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow);
  if (fd < 0) fail(shown, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail(shown, std::strerror(errno));
  if (S_ISDIR(status.st_mode)) fail(shown, folder_reason);
  if (!S_ISREG(status.st_mode)) fail(shown, not_regular_reason);

  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size) + read_chunk);
  for (;;) {
    const std::size_t size = content.size();
    content.resize(size + read_chunk);
    const ssize_t n = ::read(fd, content.data() + size, read_chunk);
    if (n < 0 && errno == EINTR) {
      content.resize(size);
      continue;
    }
    if (n < 0) fail(shown, std::strerror(errno));
    content.resize(size + static_cast<std::size_t>(n));
    if (n == 0) return content;
  }
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& file) { return read_open(AT_FDCWD, file.c_str(), 0, file); }

std::string read_whole_file_at(int folder, const std::string& name, const std::filesystem::path& shown) {
  return read_open(folder, name.c_str(), O_NOFOLLOW, shown);
}

}  // namespace platform
