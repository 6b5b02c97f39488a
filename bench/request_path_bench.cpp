// The whole request path without a child process: a Get-URL Apple Event delivered to the
// application delegate, through the main queue and the space-aware decision, to the workspace
// opening the desktop records. Safari has a window on the current Space, so no command runs.
#include <benchmark/benchmark.h>

#include <iostream>

#include "platform/apple_event.hpp"
#include "platform/desktop_description.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace {

constexpr const char* url = "https://example.com/page";
constexpr const char* safari_here = R"({"current_space": 1, "spaces": [1, 2], "applications": [
  {"name": "Finder", "bundle_id": "com.apple.finder", "path": "/System/Library/CoreServices/Finder.app",
   "running": true, "pid": 301, "windows": [{"title": "", "space": 1, "desktop_element": true}]},
  {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app", "running": true,
   "pid": 501, "windows": [{"title": "Apple", "space": 1, "url": "https://www.apple.com/"}]}],
  "url_handlers": {"http": ["com.apple.Safari"], "https": ["com.apple.Safari"]},
  "default_handlers": {"http": "com.apple.Safari", "https": "com.apple.Safari"}})";

void request_path_without_child(benchmark::State& state) {
  platform::TaskEnvironment environment(
      {.desktop = platform::read_description_text(safari_here, "benchmark desktop"), .main_bundle = {}});
  const rt::ObjectRef delegate = rt::class_named("AppDelegate").new_instance();
  // The application's own start-up, without its launch line on the comparisons' output.
  std::streambuf* const output = std::cout.rdbuf(nullptr);
  delegate->send("setup");
  std::cout.rdbuf(output);
  std::cout.clear();
  delegate->send("applicationWillFinishLaunching:", rt::Value());

  const auto events = platform::AppleEventManager::shared();
  const std::size_t before = environment.desktop().url_events().size();
  for (auto _ : state) {
    events->post_get_url(url);
    environment.run_until_idle();
  }
  const auto opened = environment.desktop().url_events();
  if (opened.size() - before != static_cast<std::size_t>(state.iterations()) ||
      (!opened.empty() && opened.back().via != platform::via_workspace))
    state.SkipWithError("a request did not reach the workspace opening");
}
BENCHMARK(request_path_without_child)->UseRealTime();

}  // namespace
