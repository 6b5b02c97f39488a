// Flattening a nested dictionary against a hand-written recursive walk over the same runtime
// values that builds the same flat dictionary.
#include <benchmark/benchmark.h>

#include "tessarine/legacy/collection_utilities.hpp"

namespace {

// 10,000 leaves: ten levels of ten keys each below the top, four levels deep.
rt::DictRef nested_tree(int depth) {
  auto tree = rt::dict();
  for (int i = 0; i < 10; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (depth == 1)
      tree->set(key, i);
    else
      tree->set(key, nested_tree(depth - 1));
  }
  return tree;
}

const rt::DictRef& tree() {
  static const rt::DictRef tree = nested_tree(4);
  return tree;
}

void walk(const rt::Dict& dict, const std::string& prefix, rt::Dict& out) {
  for (const auto& [key, value] : dict) {
    const std::string flat = prefix.empty() ? key.to_text() : prefix + "." + key.to_text();
    if (const rt::DictRef* nested = value.if_dict())
      walk(**nested, flat, out);
    else
      out.set(flat, value);
  }
}

void flattened_hash_10k(benchmark::State& state) {
  for (auto _ : state) {
    rt::DictRef flat = tessarine::flattened_hash(*tree(), rt::Dict());
    if (flat->size() != 10000) state.SkipWithError("wrong number of leaves");
    benchmark::DoNotOptimize(flat);
  }
}
BENCHMARK(flattened_hash_10k)->UseRealTime();

void hand_written_flatten_10k(benchmark::State& state) {
  for (auto _ : state) {
    auto flat = rt::dict();
    walk(*tree(), "", *flat);
    if (flat->size() != 10000) state.SkipWithError("wrong number of leaves");
    benchmark::DoNotOptimize(flat);
  }
}
BENCHMARK(hand_written_flatten_10k)->UseRealTime();

}  // namespace
