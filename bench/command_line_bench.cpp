// The command line delivering many URLs in one process, on the workspace road (Safari has a window
// on the current Space, so no command runs): the time per URL over a long run against a short one.
// Each repetition is one run in a fresh environment, timed by hand and divided by its URLs, so the
// figure is the time per URL of a whole run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <ostream>
#include <streambuf>

#include "app/command_line.hpp"
#include "platform/application.hpp"
#include "platform/desktop_description.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace {

constexpr const char* url = "https://example.com/page";
constexpr const char* safari_here = R"({"current_space": 1, "spaces": [1, 2], "applications": [
  {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app", "running": true,
   "pid": 501, "windows": [{"title": "Apple", "space": 1, "url": "https://www.apple.com/"}]}],
  "url_handlers": {"http": ["com.apple.Safari"], "https": ["com.apple.Safari"]}})";

// Drops what it is given: the report's own cost stays in, the terminal's does not.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void deliver_urls(benchmark::State& state, int count) {
  for (auto _ : state) {
    platform::TaskEnvironment environment(
        {.desktop = platform::read_description_text(safari_here, "benchmark desktop"), .main_bundle = {}});
    const auto application = platform::App::shared();
    NullBuffer dropped;
    std::ostream report(&dropped);
    // The launch line goes to standard output, not to the comparisons'.
    std::streambuf* const output = std::cout.rdbuf(&dropped);
    application->set_delegate(rt::class_named("AppDelegate").new_instance());
    application->run_until_idle();
    std::cout.rdbuf(output);

    hitherlane::UrlDelivery delivery(environment.desktop(), report, report);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) delivery.deliver(url);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count() / count);
    if (delivery.finish() != 0 || environment.desktop().url_event_count() != std::size_t(count))
      state.SkipWithError("a URL was not shown on the workspace road");
    application->terminate(rt::Value());
  }
}

void deliver_1000_urls(benchmark::State& state) { deliver_urls(state, 1000); }
void deliver_20000_urls(benchmark::State& state) { deliver_urls(state, 20000); }
BENCHMARK(deliver_1000_urls)->UseManualTime()->Iterations(1)->Repetitions(5);
BENCHMARK(deliver_20000_urls)->UseManualTime()->Iterations(1)->Repetitions(5);

}  // namespace
