/*
 * Reads and writes files named relative to one open folder without leaving it. The constructor
 * opens the folder once and keeps its descriptor. resolve normalises a name, refuses absolute or
 * climbing names, then opens each intermediate folder with openat relative to the previous one,
 * closing each as the next opens. It returns a Resolved holding the last folder's descriptor and
 * the final component. read and write hand these to the *_at helpers, so the last step is also
 * taken from an already-open folder.
 */
#include "platform/confined_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* cannot_read = ": cannot be read: ";
constexpr const char* cannot_write = ": cannot be written: ";
constexpr const char* no_file_reason = "names no file in its folder";
constexpr const char* link_reason = "a symbolic link, which is not followed";
// O_NOFOLLOW makes a link at a subfolder step fail the open instead of being followed, and
// O_DIRECTORY makes a plain file fail it too.
constexpr int subfolder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// True only when the entry exists and is itself a link; AT_SYMLINK_NOFOLLOW inspects the entry,
// never its target.
bool is_link(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

// The open folder holding the named file (owned unless it is the confined folder itself).
struct ConfinedFolder::Resolved {
  int fd;
  // False when fd is the confined folder's own descriptor, which the ConfinedFolder closes, so
  // this destructor must leave it open.
  bool owned;
  // The final name component, opened by the caller relative to fd.
  std::string last;
  // path_ joined with the normalised name, used only in messages.
  std::filesystem::path shown;

  Resolved(int f, bool o, std::string l, std::filesystem::path s)
      : fd(f), owned(o), last(std::move(l)), shown(std::move(s)) {}
  // A copy would close fd a second time.
  Resolved(const Resolved&) = delete;
  Resolved& operator=(const Resolved&) = delete;
  ~Resolved() {
    if (owned) ::close(fd);
  }
};

ConfinedFolder::ConfinedFolder(std::filesystem::path folder)
    : path_(std::move(folder)), fd_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) throw rt::RuntimeError("cannot open " + path_.string() + ": " + std::strerror(errno));
}

ConfinedFolder::~ConfinedFolder() { ::close(fd_); }

ConfinedFolder::Resolved ConfinedFolder::resolve(const std::string& name, const char* failure) const {
  // Normalising folds "a/.." steps first, so "a/../b" becomes "b" and "a/../../b" becomes "../b",
  // which the check below refuses.
  const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
  if (relative.is_absolute() || (!relative.empty() && *relative.begin() == ".."))
    throw rt::ArgumentError("file name '" + name + "' leaves its folder " + path_.string());
  std::vector<std::string> parts;
  // Normalising can leave an empty trailing element, and "." names the folder itself; both are
  // dropped, so "a/" gives ["a"] and "." gives nothing.
  for (const auto& part : relative)
    if (!part.empty() && part != ".") parts.push_back(part.string());
  const std::filesystem::path shown = path_ / relative;
  if (parts.empty()) throw rt::RuntimeError(shown.string() + failure + no_file_reason);

  // Walks every part but the last: for ["a","b","f"] it opens a, then b, leaving fd on b and "f"
  // for the caller.
  int fd = fd_;
  std::filesystem::path reached = path_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    reached /= parts[i];
    const int next = ::openat(fd, parts[i].c_str(), subfolder_flags);
    // A link fails the open as ELOOP or ENOTDIR, whose own words would mislead.
    const int error = errno;
    const std::string reason = next >= 0 ? "" : is_link(fd, parts[i]) ? link_reason : std::strerror(error);
    // The previous step's descriptor is no longer needed, but the confined folder's own is never
    // closed here.
    if (fd != fd_) ::close(fd);
    if (next < 0) {
      throw rt::RuntimeError(shown.string() + failure + reached.string() + ": " + reason);
    }
    fd = next;
  }
  // A name with one component opens no subfolder, so fd is still fd_ and is marked as not owned.
  return Resolved(fd, fd != fd_, parts.back(), shown);
}

std::string ConfinedFolder::read(const std::string& name) const {
  const Resolved file = resolve(name, cannot_read);
  try {
    return read_whole_file_at(file.fd, file.last, file.shown);
  } catch (const rt::RuntimeError&) {
    // A failed read whose final component is a link reports the link instead of the helper's
    // message; any other failure is rethrown unchanged.
    if (is_link(file.fd, file.last)) throw rt::RuntimeError(file.shown.string() + cannot_read + link_reason);
    throw;
  }
}

void ConfinedFolder::write(const std::string& name, std::string_view content) const {
  const Resolved file = resolve(name, cannot_write);
  write_file_atomically_at(file.fd, file.last, content, file.shown);
}

}  // namespace platform
