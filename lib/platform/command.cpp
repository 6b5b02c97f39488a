#include "platform/command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count > 0)
      text.append(buffer, std::size_t(count));
    else if (count == 0 || errno != EINTR)
      return text;
  }
}

// Empty, with errno set, when the child's status cannot be had (it was reaped elsewhere).
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

std::filesystem::path osascript_directory() {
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
  std::string program = shell;
  std::string dash_c = "-c";
  std::string script = text;
  char* argv[] = {program.data(), dash_c.data(), script.data(), nullptr};

  int output[2] = {-1, -1};
  const bool capture = output_mode == Output::capture;
  if (capture && ::pipe2(output, O_CLOEXEC) != 0) {
    result.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (capture) ::close(output[1]);

  if (error != 0) {
    if (capture) ::close(output[0]);
    result.failure = shell + ": " + std::strerror(error);
    return result;
  }
  if (capture) {
    result.output = read_all(output[0]);
    ::close(output[0]);
  }
  result.status = wait_for(pid);
  if (!result.ran()) result.failure = shell + ": cannot wait for the command: " + std::strerror(errno);
  return result;
}

}  // namespace platform
