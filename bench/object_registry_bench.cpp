// What the registry of live objects costs each object: making and dropping a plain object with the
// registry on, against the same with it off; and what a look-up by identifier costs among many live
// objects, the oldest being the one asked for.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/class.hpp"
#include "runtime/object_registry.hpp"

namespace {

void make_objects(benchmark::State& state, bool registry) {
  rt::init_runtime();
  rt::set_live_object_registry(registry);
  for (auto _ : state) {
    auto object = rt::make<rt::Object>();
    benchmark::DoNotOptimize(object.get());
  }
  rt::set_live_object_registry(true);
}

void make_object_registered(benchmark::State& state) { make_objects(state, true); }
BENCHMARK(make_object_registered)->UseRealTime();

void make_object_unregistered(benchmark::State& state) { make_objects(state, false); }
BENCHMARK(make_object_unregistered)->UseRealTime();

void find_live_object_among_10000(benchmark::State& state) {
  rt::init_runtime();
  std::vector<rt::ObjectRef> live;
  for (int i = 0; i < 10000; ++i) live.push_back(rt::make<rt::Object>());
  const auto id = live.front()->object_id();
  for (auto _ : state) benchmark::DoNotOptimize(rt::find_live_object(id));
}
BENCHMARK(find_live_object_among_10000)->UseRealTime();

}  // namespace
