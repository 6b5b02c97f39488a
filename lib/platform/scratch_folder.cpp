/*
 * Makes a private scratch folder that is removed by its owner, or by a SIGTERM or SIGINT handler
 * if the program is ended first. The constructor raises a shared count, and the first live folder
 * installs the handlers. It then makes the folder with mkdtemp and publishes its path and file
 * names into a fixed slot array, which the handler walks without allocating. The destructor frees
 * its slot before removing the folder itself, then lowers the count; when the count reaches zero,
 * the earlier handlers are put back.
 */
#include "platform/scratch_folder.hpp"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/desktop_description.hpp"

namespace platform {
namespace {

constexpr const char* folder_pattern = "hitherlane-desktop-XXXXXX";
constexpr const char* memory_folder = "/dev/shm";
constexpr int caught_signals[] = {SIGTERM, SIGINT};

// What the signal handler may touch: fixed storage, no allocation, published by `state`.
struct Slot {
  // A slot goes free, then claimed while publish fills it, then published. The handler reads only
  // published slots, so it never sees half-written data.
  enum State { free, claimed, published };
  std::atomic<int> state{free};
  char folder[PATH_MAX];
  // Only the pointers are kept, so the names must outlive the slot.
  const char* files[max_scratch_files];
  std::size_t file_count;
};

Slot slots[max_scratch_folders];

std::mutex handlers_mutex;
std::size_t live_folders = 0;  // under handlers_mutex
struct sigaction earlier[std::size(caught_signals)];
bool installed[std::size(caught_signals)];

void remove_published() {
  for (Slot& slot : slots) {
    if (slot.state.load() != Slot::published) continue;
    for (std::size_t i = 0; i < slot.file_count; ++i) {
      char file[PATH_MAX];
      const std::size_t folder_length = ::strlen(slot.folder);
      const std::size_t name_length = ::strlen(slot.files[i]);
      // A path that would not fit in the buffer, terminator included, is skipped rather than
      // truncated.
      if (folder_length + 1 + name_length >= sizeof file) continue;
      ::memcpy(file, slot.folder, folder_length);
      file[folder_length] = '/';
      ::memcpy(file + folder_length + 1, slot.files[i], name_length + 1);
      ::unlink(file);
    }
    ::rmdir(slot.folder);
  }
}

void on_signal(int signal) {
  const int saved_errno = errno;
  remove_published();
  for (std::size_t i = 0; i < std::size(caught_signals); ++i)
    if (caught_signals[i] == signal) ::sigaction(signal, &earlier[i], nullptr);
  ::raise(signal);
  errno = saved_errno;
}

void install_handlers() {
  std::lock_guard lock(handlers_mutex);
  // Only the change from 0 to 1 installs the handlers; later folders just count.
  if (live_folders++ != 0) return;
  for (std::size_t i = 0; i < std::size(caught_signals); ++i) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    // A signal counts as installed only if its earlier disposition was read, was not SIG_IGN, and
    // the new one took. An ignored signal stays ignored, and restore_handlers leaves it alone.
    installed[i] = ::sigaction(caught_signals[i], nullptr, &earlier[i]) == 0 && earlier[i].sa_handler != SIG_IGN &&
                   ::sigaction(caught_signals[i], &action, nullptr) == 0;
  }
}

void restore_handlers() {
  std::lock_guard lock(handlers_mutex);
  if (--live_folders != 0) return;
  for (std::size_t i = 0; i < std::size(caught_signals); ++i)
    if (installed[i]) ::sigaction(caught_signals[i], &earlier[i], nullptr);
}

int publish(const std::string& folder, std::initializer_list<const char*> files) {
  if (folder.size() >= PATH_MAX || files.size() > max_scratch_files) return -1;
  for (std::size_t i = 0; i < max_scratch_folders; ++i) {
    int expected = Slot::free;
    // The compare-exchange lets concurrent constructors each claim a different free slot. With all
    // 16 taken, -1 comes back and the folder is removed only by its destructor.
    if (!slots[i].state.compare_exchange_strong(expected, Slot::claimed)) continue;
    ::memcpy(slots[i].folder, folder.c_str(), folder.size() + 1);
    slots[i].file_count = 0;
    for (const char* file : files) slots[i].files[slots[i].file_count++] = file;
    slots[i].state.store(Slot::published);
    return int(i);
  }
  return -1;
}

}  // namespace

ScratchFolder::ScratchFolder(std::initializer_list<const char*> files) {
  const std::filesystem::path parent =
      ::access(memory_folder, W_OK | X_OK) == 0 ? memory_folder : std::filesystem::temp_directory_path();
  auto pattern = (parent / folder_pattern).string();
  install_handlers();
  if (!::mkdtemp(pattern.data())) {
    const int error = errno;
    restore_handlers();
    throw DesktopError(pattern + ": cannot make a temporary folder: " + std::strerror(error));
  }
  path_ = pattern;
  slot_ = publish(pattern, files);
}

ScratchFolder::~ScratchFolder() {
  // Withdrawn from the handler first: from here on the folder is this object's to remove.
  if (slot_ >= 0) slots[slot_].state.store(Slot::free);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  restore_handlers();
}

}  // namespace platform
