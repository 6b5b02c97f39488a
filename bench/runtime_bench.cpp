// Messages against the C++ call they stand for: one registered method with an integer argument,
// reached by send and by a direct virtual call; and responds_to of that method.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/class.hpp"

namespace {

class Counter : public rt::Object {
 public:
  // Not inlined, so that the direct call below stays a call.
  [[gnu::noinline]] virtual std::int64_t add(std::int64_t amount) { return total_ += amount; }

 private:
  std::int64_t total_ = 0;
};

// The method is found along the class chain: it is defined on the superclass.
class SubCounter : public Counter {};

const rt::Symbol add_selector("add:");

std::shared_ptr<Counter> make_counter() {
  static const bool registered = [] {
    rt::define_class<Counter>("BenchCounter").def(add_selector, &Counter::add);
    rt::define_class<SubCounter>("BenchSubCounter", &rt::class_named("BenchCounter"));
    return true;
  }();
  (void)registered;
  return rt::make<SubCounter>();
}

void direct_virtual_call(benchmark::State& state) {
  const auto counter = make_counter();
  Counter* receiver = counter.get();
  // The call stays a virtual call: the compiler cannot see the receiver's type.
  benchmark::DoNotOptimize(receiver);
  std::int64_t amount = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(amount);
    benchmark::DoNotOptimize(receiver->add(amount));
  }
}
BENCHMARK(direct_virtual_call)->UseRealTime();

void send_registered_method(benchmark::State& state) {
  const auto counter = make_counter();
  std::int64_t amount = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(amount);
    benchmark::DoNotOptimize(counter->send(add_selector, amount).as_int());
  }
}
BENCHMARK(send_registered_method)->UseRealTime();

void responds_to_chain_method(benchmark::State& state) {
  const auto counter = make_counter();
  for (auto _ : state) benchmark::DoNotOptimize(counter->responds_to(add_selector));
}
BENCHMARK(responds_to_chain_method)->UseRealTime();

}  // namespace
