// The kit's hot operations against the library calls beneath them: a main-queue hop against a bare
// Boost.Asio post and run, pe_log against spdlog's asynchronous logger, and a dropped pe_debug
// against an empty call.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/main_thread.hpp"

namespace {

constexpr const char* short_text = "request done";

void main_queue_hop(benchmark::State& state) {
  platform::TaskEnvironment environment;
  const rt::Value receiver(rt::make<rt::Object>());
  std::int64_t runs = 0;
  const auto job = rt::callable([&runs] { ++runs; });
  for (auto _ : state) {
    tessarine::on_main_async(receiver, job);
    environment.run_until_idle();
  }
  if (runs != state.iterations()) state.SkipWithError("a hop did not run");
}
BENCHMARK(main_queue_hop)->UseRealTime();

void asio_post_and_run(benchmark::State& state) {
  boost::asio::io_context io;
  std::int64_t runs = 0;
  for (auto _ : state) {
    boost::asio::post(io, [&runs] { ++runs; });
    io.run();
    io.restart();
  }
  if (runs != state.iterations()) state.SkipWithError("a post did not run");
}
BENCHMARK(asio_post_and_run)->UseRealTime();

void spdlog_async_log(benchmark::State& state) {
  // spdlog's own asynchronous logger on its thread pool (one worker, its default queue), with Log's
  // sinks and levels. Shared: the queue's entries keep their logger alive.
  if (!spdlog::thread_pool()) spdlog::init_thread_pool(spdlog::details::default_async_q_size, 1);
  const auto log = std::make_shared<spdlog::async_logger>(
      "bench", spdlog::sinks_init_list{platform::system_log_sink(), platform::terminal_sink()}, spdlog::thread_pool(),
      spdlog::async_overflow_policy::block);
  log->set_level(spdlog::level::info);
  const std::string message(short_text);
  for (auto _ : state) log->log(spdlog::level::info, spdlog::string_view_t(message));
}
BENCHMARK(spdlog_async_log)->UseRealTime();

// A call that the compiler must make, with the logging helpers' signature.
[[gnu::noinline]] void empty_function(const rt::Value& receiver, const rt::Value& message) {
  asm volatile("" : : "r"(&receiver), "r"(&message) : "memory");
}

// A logging helper, or the empty function, called on an object with a short text.
template <void (*helper)(const rt::Value&, const rt::Value&)>
void helper_call(benchmark::State& state) {
  const rt::Value receiver(rt::make<rt::Object>());
  const rt::Value message(short_text);
  for (auto _ : state) helper(receiver, message);
}

// Under the names the comparisons use.
[[maybe_unused]] const bool helpers_registered = [] {
  benchmark::RegisterBenchmark("pe_log_short_text", helper_call<&tessarine::pe_log>)->UseRealTime();
  benchmark::RegisterBenchmark("pe_debug_dropped", helper_call<&tessarine::pe_debug>)->UseRealTime();
  benchmark::RegisterBenchmark("empty_function_call", helper_call<&empty_function>)->UseRealTime();
  return true;
}();

}  // namespace
