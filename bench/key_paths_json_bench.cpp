// Key paths and JSON against what they stand on: kvc_get of a three-key path against three direct
// value_for_key calls, and the JSON helpers on a 1 MB document against nlohmann's own parse into
// its own tree and its dump.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "runtime/class.hpp"
#include "runtime/kvc.hpp"
#include "tessarine/misc/json.hpp"

namespace {

// About 1 MB of records with texts to escape, non-ASCII letters, numbers and nesting.
const std::string& document() {
  static const std::string text = [] {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (int i = 0; records.dump().size() < (1 << 20); ++i) {
      for (int j = 0; j < 100; ++j, ++i) {
        records.push_back({{"id", i},
                           {"name", "user \"" + std::to_string(i) + "\" caf\xc3\xa9\n"},
                           {"score", i * 0.25 + 0.1},
                           {"active", i % 2 == 0},
                           {"tags", {"alpha", "beta", nullptr}},
                           {"address", {{"street", "Main St. " + std::to_string(i)}, {"zip", 10000 + i}}}});
      }
    }
    return records.dump();
  }();
  return text;
}

void from_json_1mb(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) benchmark::DoNotOptimize(tessarine::from_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(from_json_1mb)->UseRealTime();

void nlohmann_parse_1mb(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(nlohmann_parse_1mb)->UseRealTime();

void to_json_1mb(benchmark::State& state) {
  const rt::Value value = tessarine::from_json(document());
  for (auto _ : state) benchmark::DoNotOptimize(tessarine::to_json(value));
}
BENCHMARK(to_json_1mb)->UseRealTime();

void nlohmann_dump_1mb(benchmark::State& state) {
  const nlohmann::json tree = nlohmann::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
}
BENCHMARK(nlohmann_dump_1mb)->UseRealTime();

// Three objects linked by `child`, the last with a `value`.
rt::Value chain() {
  rt::Class* cls = rt::find_class("KeyPathBenchNode");
  if (!cls) {
    cls = &rt::define_class("KeyPathBenchNode");
    cls->def("child", [](rt::Object& self) { return self.field("child"); });
    cls->def("value", [](rt::Object&) { return 42; });
  }
  rt::ObjectRef first = cls->new_instance(), second = cls->new_instance(), third = cls->new_instance();
  first->set_field("child", second);
  second->set_field("child", third);
  return rt::Value(first);
}

void kvc_get_three_keys(benchmark::State& state) {
  const rt::Value root = chain();
  const rt::Value path("child.child.value");
  for (auto _ : state) benchmark::DoNotOptimize(rt::send(root, "kvc_get", path));
}
BENCHMARK(kvc_get_three_keys)->UseRealTime();

void value_for_key_three_calls(benchmark::State& state) {
  const rt::Value root = chain();
  for (auto _ : state) {
    const rt::Value second = rt::value_for_key(root, "child");
    const rt::Value third = rt::value_for_key(second, "child");
    benchmark::DoNotOptimize(rt::value_for_key(third, "value"));
  }
}
BENCHMARK(value_for_key_three_calls)->UseRealTime();

}  // namespace
