/*
 * Runs a shell command through posix_spawn with "-c". The child's environment has the osascript
 * directory put first on PATH. Standard output is optionally captured through a pipe. wait_within
 * then polls the pipe and a pidfd until the child has been reaped and its output has reached end
 * of file, or until the time limit passes, in which case the child's whole process group is
 * killed. Problems are reported in CommandResult::failure rather than thrown.
 */
#include "platform/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/osascript_journal.hpp"

extern char** environ;

namespace platform {
namespace {

constexpr const char* path_variable = "PATH";
// What a shell searches when the parent has no PATH at all.
constexpr const char* fallback_path = "/usr/local/bin:/usr/bin:/bin";

// Parent entries are copied except PATH and any name that extra overrides; an extra PATH replaces
// the parent's. Example: parent PATH=/usr/bin gives PATH=<osascript dir>:/usr/bin.
std::vector<std::string> child_environment(const Environment& extra) {
  std::vector<std::string> entries;
  std::string path = fallback_path;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto name = std::string(text.substr(0, text.find('=')));
    if (name == path_variable)
      path = std::string(text.substr(name.size() + 1));
    else if (!extra.contains(name))
      entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) {
    if (name == path_variable)
      path = value;
    else
      entries.push_back(name + "=" + value);
  }
  entries.push_back(std::string(path_variable) + "=" + osascript_directory().string() + ":" + path);
  return entries;
}

// The upper bound accepted from the environment; larger values fall back to the default.
constexpr std::chrono::milliseconds longest_time_limit = std::chrono::hours(1);
// How often the child is looked at when the kernel gives no descriptor to wait on.
constexpr std::chrono::milliseconds look_interval{5};

// Example: 2000 gives "2 s" and 1500 gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
}

// Follows the shell convention: death by signal 9 gives 137.
int shell_status(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

// Waits for the child, reading its standard output into `result` when `output` is open (it is
// closed at its end), until the deadline; past it the child's process group is killed.
void wait_within(pid_t pid, int& output, std::chrono::milliseconds limit, const std::string& shell,
                 CommandResult& result) {
  // Readable once the child has ended; -1 on kernels without it. Through syscall: glibc's
  // declaration of pidfd_open lacks C linkage for C++.
  const int exit_watch = int(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<int> status;
  int wait_error = 0;
  for (;;) {
    if (!status && !wait_error) {
      int raw = 0;
      // WNOHANG keeps the loop from blocking here; the only waiting happens in poll.
      const pid_t waited = ::waitpid(pid, &raw, WNOHANG);
      if (waited == pid)
        status = shell_status(raw);
      else if (waited < 0 && errno != EINTR)
        wait_error = errno;
    }
    const bool child_done = status || wait_error;
    // The loop stops only once the child is reaped and the output has reached end of file, so
    // output written just before exit is not lost.
    if (child_done && output < 0) break;
    // Rounding up turns a sub-millisecond remainder into a 1 ms wait instead of a busy spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (output >= 0) watched[count++] = {output, POLLIN, 0};
    if (!child_done && exit_watch >= 0) watched[count++] = {exit_watch, POLLIN, 0};
    // Without a pidfd, poll wakes every 5 ms to call waitpid again; otherwise it waits for the
    // whole remainder.
    const auto wait = !child_done && exit_watch < 0 ? std::min(left, look_interval) : left;
    // A timeout or an interrupted poll loops back to re-check the child and the deadline.
    if (::poll(watched, count, int(wait.count())) <= 0) continue;
    // When output is open it was added first, so it is watched[0].
    if (output >= 0 && watched[0].revents) {
      char buffer[4096];
      const auto got = ::read(output, buffer, sizeof buffer);
      if (got > 0) {
        result.output.append(buffer, std::size_t(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(output);
        output = -1;
      }
    }
  }
  if (exit_watch >= 0) ::close(exit_watch);
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    if (!status) ::waitpid(pid, nullptr, 0);
    result.failure = "it did not end within " + limit_text(limit);
    return;
  }
  // If waiting failed, status stays nullopt and failure holds the error.
  result.status = status;
  if (wait_error) result.failure = shell + ": cannot wait for the command: " + std::strerror(wait_error);
}

}  // namespace

// Example: "2500" gives 2500 ms, while "0", "10s", a non-number or more than an hour gives the
// default.
std::chrono::milliseconds command_time_limit() {
  const char* text = std::getenv(command_time_limit_variable);
  if (!text) return default_command_time_limit;
  long long milliseconds = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, milliseconds);
  if (error != std::errc() || stop != end || milliseconds < 1 || milliseconds > longest_time_limit.count())
    return default_command_time_limit;
  return std::chrono::milliseconds(milliseconds);
}

std::filesystem::path osascript_directory() {
  // Checked in order: the environment variable, then the running program's directory if it holds
  // an executable osascript_program, then the build-time HITHERLANE_BIN_DIR.
  if (const char* folder = std::getenv(osascript_dir_variable); folder && *folder) return folder;
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && ::access((executable.parent_path() / osascript_program).c_str(), X_OK) == 0)
    return executable.parent_path();
  return HITHERLANE_BIN_DIR;
}

CommandResult run_command(const std::string& text, Output output_mode, const Environment& environment,
                          const std::string& shell) {
  CommandResult result;
  auto entries = child_environment(environment);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // argv needs non-const char*, so the strings are copied into modifiable buffers.
  std::string program = shell;
  std::string dash_c = "-c";
  std::string script = text;
  char* argv[] = {program.data(), dash_c.data(), script.data(), nullptr};

  int output[2] = {-1, -1};
  const bool capture = output_mode == Output::capture;
  // O_CLOEXEC stops the pipe's own descriptors from leaking into the child; the dup2 onto stdout
  // creates a descriptor without that flag.
  if (capture && ::pipe2(output, O_CLOEXEC) != 0) {
    result.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without capture, the child inherits this process's standard output.
  if (capture) posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // A process group of its own, so that the time limit ends whatever the shell started; SIGPIPE
  // at its default, as a shell's children expect, even where this process ignores it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so shell must be a path to the program.
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that reads see end of file once the child and its
  // descendants close theirs.
  if (capture) ::close(output[1]);

  if (error != 0) {
    if (capture) ::close(output[0]);
    // A spawn failure leaves status empty and names the shell in failure.
    result.failure = shell + ": " + std::strerror(error);
    return result;
  }
  int output_read = capture ? output[0] : -1;
  wait_within(pid, output_read, command_time_limit(), shell, result);
  // Closes the read end if wait_within returned with it still open, as after a timeout.
  if (output_read >= 0) ::close(output_read);
  return result;
}

}  // namespace platform
