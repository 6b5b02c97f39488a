// What the registry of live objects costs each object: making and dropping a plain object with the
// registry on, against the same with it off.
#include <benchmark/benchmark.h>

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

}  // namespace
