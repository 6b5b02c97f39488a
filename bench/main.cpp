// The benchmark program: runs every benchmark, repetitions of all of them randomly interleaved so
// that a measured operation and its baseline share the machine's state, then prints one line per
// comparison on standard output (the benchmarks' own report goes to standard error). A figure is
// the median over the repetitions of the wall-clock time per operation. Missed targets do not
// change the exit status: the figures are for reading, not for gating.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/module_order.hpp"
#include "platform/log_sinks.hpp"
#include "platform/platform.hpp"
#include "runtime/startup.hpp"

namespace {

// Defaults placed before the caller's arguments, so that the caller's flags win.
const char* const default_flags[] = {
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_repetitions=9",
    "--benchmark_display_aggregates_only=true",
};
constexpr const char* median_name = "median";

struct Comparison {
  const char* title;
  const char* measured;  // benchmark names, as registered
  const char* baseline;
  double target;  // the highest acceptable ratio measured / baseline
};

const Comparison comparisons[] = {
    {"send vs direct virtual call", "send_registered_method", "direct_virtual_call", 3},
    {"responds_to vs send", "responds_to_chain_method", "send_registered_method", 1},
    {"main-queue hop vs asio post + run", "main_queue_hop", "asio_post_and_run", 2},
    {"pe_log at info vs spdlog async call", "pe_log_short_text", "spdlog_async_log", 1.5},
    {"pe_debug dropped vs empty call", "pe_debug_dropped", "empty_function_call", 10},
    {"request path vs posix_spawn sh", "request_path_without_child", "spawn_shell_true", 0.01},
    {"new-window command vs posix_spawn sh", "new_window_command", "spawn_shell_true", 3},
    {"last-only queuer submission vs asio strand post", "last_only_queuer_submission", "asio_strand_post", 3},
    {"main-thread delayed perform vs asio steady_timer", "main_thread_delayed_perform", "asio_steady_timer_fire", 2},
    {"per URL: 20,000 URLs vs 1,000 in one run", "deliver_20000_urls", "deliver_1000_urls", 1.2},
    {"from_json 1 MB vs nlohmann parse", "from_json_1mb", "nlohmann_parse_1mb", 1.5},
    {"to_json 1 MB vs nlohmann dump", "to_json_1mb", "nlohmann_dump_1mb", 1.5},
    {"kvc_get 3 keys vs 3 value_for_key", "kvc_get_three_keys", "value_for_key_three_calls", 2},
    {"flattened_hash vs hand-written walk", "flattened_hash_10k", "hand_written_flatten_10k", 2},
    {"web view load vs DOM library parse (200 KB page)", "web_view_load_200kb_page", "dom_library_parse_200kb_page", 2},
    {"arrange_tiled 1,000 views vs plain rectangles", "arrange_tiled_1000_views", "tile_1000_plain_rectangles", 5},
    {"hitTest: 10 deep x 10 wide vs plain loop", "hit_test_tree_10_deep_10_wide", "hit_test_plain_loop_100_rectangles", 5},
    {"object creation with vs without the live-object registry", "make_object_registered", "make_object_unregistered", 1.3},
    {"hot-load PUT round trip vs bare httplib empty PUT", "hotload_put_round_trip", "bare_httplib_empty_put", 3},
};

// Shows the usual report and keeps each benchmark's median time per operation, in nanoseconds.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  MedianCollector() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      const std::string& name = run.run_name.function_name;
      // A single repetition has no aggregates: its own figure stands.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == median_name)
        medians_[name] = ns;
      else if (run.run_type == Run::RT_Iteration && !medians_.contains(name))
        medians_[name] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  std::map<std::string, double> medians_;
};

std::string duration_text(double ns) {
  char text[32];
  if (ns >= 1e6)
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  else if (ns >= 1e3)
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f ns", ns);
  return text;
}

void print_comparisons(const MedianCollector& figures) {
  for (const Comparison& c : comparisons) {
    const auto measured = figures.median(c.measured);
    const auto baseline = figures.median(c.baseline);
    if (!measured || !baseline) {
      std::printf("%-38s not measured (filtered out, or the benchmark failed)\n", c.title);
      continue;
    }
    const double ratio = *measured / *baseline;
    std::printf("%-38s %10s vs %10s  ratio %7.3fx  target <= %gx  %s\n", c.title, duration_text(*measured).c_str(),
                duration_text(*baseline).c_str(), ratio, c.target, ratio <= c.target ? "ok" : "MISS");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args{argv[0]};
  for (const char* flag : default_flags) args.push_back(const_cast<char*>(flag));
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  platform::init_platform();
  rt::run_initialisers(hitherlane::module_order());
  // The operations' own cost is measured, not the terminal's or the system log's: every line still
  // goes through the loggers and their queue, and the sinks drop it.
  platform::system_log_sink()->set_level(spdlog::level::off);
  platform::terminal_sink()->set_level(spdlog::level::off);

  MedianCollector figures;
  figures.SetOutputStream(&std::cerr);
  figures.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&figures);
  benchmark::Shutdown();
  std::fflush(stderr);
  print_comparisons(figures);
  return 0;
}
