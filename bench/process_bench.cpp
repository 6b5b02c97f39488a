// Child processes: the smallest one a command can cost (a shell that runs `true`) and Safari's
// new-window command, which runs the osascript stand-in through the desktop's shell.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>

#include "app/browsers.hpp"
#include "platform/desktop.hpp"
#include "tessarine/ui/osx/spaces.hpp"

extern char** environ;

namespace {

constexpr const char* url = "https://example.com/page";

void spawn_shell_true(benchmark::State& state) {
  char shell[] = "/bin/sh";
  char dash_c[] = "-c";
  char command[] = "true";
  char* argv[] = {shell, dash_c, command, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("/bin/sh -c true failed");
      break;
    }
  }
}
BENCHMARK(spawn_shell_true)->UseRealTime();

void new_window_command(benchmark::State& state) {
  const auto safari = rt::make<hitherlane::SafariProcess>(rt::make<tessarine::SpacesManager>());
  const rt::Value page(url);
  for (auto _ : state) {
    // Each run gives Safari a window; a fresh desktop keeps every run's snapshot the same size.
    state.PauseTiming();
    platform::install_desktop(std::make_shared<platform::Desktop>());
    state.ResumeTiming();
    if (safari->new_window(page) != rt::Value(true)) {
      state.SkipWithError("the new-window command failed");
      break;
    }
  }
}
BENCHMARK(new_window_command)->UseRealTime();

}  // namespace
