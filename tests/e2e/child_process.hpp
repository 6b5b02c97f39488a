// A program run as a child process with pipes on its standard input, output and error, for tests
// that talk to it. Every wait is bounded: a child that does not answer in time fails the wait
// (and is killed when the Child ends) instead of hanging the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace e2e {

inline constexpr std::chrono::seconds child_timeout{20};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_[0] = out[0];
    output_[1] = err[0];
    if (failed) throw std::runtime_error("cannot run " + program);
  }

  ~Child() {
    close_input();
    for (int& fd : output_)
      if (fd >= 0) ::close(fd);
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(input_, text.data(), text.size());
      if (written <= 0) throw std::runtime_error("the child does not read its input");
      text.remove_prefix(std::size_t(written));
    }
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Reads both outputs until `done` holds; false when the outputs end or time runs out first.
  bool read_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + child_timeout;
    while (!done()) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }

  // Closes the input, reads both outputs to their end and waits for the child: its exit status,
  // or nothing when it did not end in time.
  std::optional<int> finish() {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + child_timeout;
    while (read_some(deadline)) {
    }
    if (output_[0] >= 0 || output_[1] >= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  void signal(int number) { ::kill(pid_, number); }

  // Stops reading standard output, as a reader that has gone (`| head -1`) does.
  void close_output() {
    if (output_[0] >= 0) ::close(output_[0]);
    output_[0] = -1;
  }

  // The child's peak resident memory so far (VmHWM), in KiB; 0 when it cannot be read.
  long peak_memory_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
  }

  // Waits for the child alone, leaving its outputs unread (a grandchild may hold them open): its
  // exit status, or nothing when it did not end in time.
  std::optional<int> wait_for_exit() {
    const auto deadline = std::chrono::steady_clock::now() + child_timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      ::usleep(10000);
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  const std::string& out() const { return text_[0]; }
  const std::string& err() const { return text_[1]; }

 private:
  // One wait for output; false when both outputs have ended or the deadline has passed.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : output_)
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (count == 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds, count, int(left.count())) <= 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      const int which = fds[i].fd == output_[0] ? 0 : 1;
      char buffer[4096];
      const ssize_t got = ::read(output_[which], buffer, sizeof buffer);
      if (got > 0) {
        text_[which].append(buffer, std::size_t(got));
      } else {
        ::close(output_[which]);
        output_[which] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_[2] = {-1, -1};  // standard output, standard error
  std::string text_[2];
  std::optional<int> status_;
};

}  // namespace e2e
