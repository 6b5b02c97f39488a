#include "platform/file_content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

constexpr const char* folder_reason = "it is a folder";
constexpr const char* not_regular_reason = "not a regular file";
constexpr const char* larger_than = "larger than ";
constexpr std::size_t read_chunk = 64 * 1024;
// How much of a file's claimed size is allocated, and zero-filled, before a byte has come.
constexpr std::size_t max_claimed = 16 * 1024 * 1024;

std::string size_words(std::size_t bytes) {
  constexpr std::size_t mib = 1024 * 1024;
  return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

FileRead failed(ReadFailure failure, std::string reason, int error = 0) {
  FileRead read;
  read.failure = failure;
  read.reason = std::move(reason);
  read.error = error;
  return read;
}

FileRead read_open(int folder, const char* name, int follow, std::size_t limit) {
  // Non-blocking, so that opening a pipe returns at once; the check below refuses it then.
  const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow);
  if (fd < 0) return failed(ReadFailure::cannot_open, std::strerror(errno), errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failed(ReadFailure::cannot_read, std::strerror(errno), errno);
  if (S_ISDIR(status.st_mode)) return failed(ReadFailure::not_a_file, folder_reason);
  if (!S_ISREG(status.st_mode)) return failed(ReadFailure::not_a_file, not_regular_reason);

  // What the file claims to hold, and one byte more, is read into place: that byte's read finds the
  // end of a file that holds what it claims. Anything past it (a file that grew) comes a chunk at a
  // time. A file that holds less than it claims ends early.
  FileRead read;
  std::string& content = read.content;
  const std::size_t room = std::min({static_cast<std::size_t>(status.st_size), limit, max_claimed}) + 1;
  content.resize(room);
  std::unique_ptr<char[]> chunk;
  for (std::size_t size = 0;;) {
    if (size > limit) return failed(ReadFailure::too_large, larger_than + size_words(limit));
    const bool in_place = size < room;
    if (!in_place && !chunk) chunk = std::make_unique_for_overwrite<char[]>(read_chunk);
    const ssize_t n = ::read(fd, in_place ? content.data() + size : chunk.get(), in_place ? room - size : read_chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ReadFailure::cannot_read, std::strerror(errno), errno);
    if (n == 0) {
      content.resize(size);
      return read;
    }
    if (!in_place) content.append(chunk.get(), static_cast<std::size_t>(n));
    size += static_cast<std::size_t>(n);
  }
}

}  // namespace

FileRead read_file_content(const std::filesystem::path& file, std::size_t limit) {
  return read_open(AT_FDCWD, file.c_str(), 0, limit);
}

FileRead read_file_content_at(int folder, const std::string& name, std::size_t limit) {
  return read_open(folder, name.c_str(), O_NOFOLLOW, limit);
}

}  // namespace platform
