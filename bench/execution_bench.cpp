// Deferred execution and the queuers against the Boost.Asio calls beneath them: a last-only
// queuer's submission against a plain post to a strand, and a main-thread delayed perform that fires
// against a steady_timer that fires.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/task_environment.hpp"
#include "tessarine/core/deferred.hpp"
#include "tessarine/core/queuers.hpp"

namespace {

// Submissions between two waits for the background work to drain, so that a backlog never grows
// without bound. The waits are timed, so that each figure covers the work its submissions caused
// (for the strand, the posts and their runs), not only the handing over.
constexpr std::int64_t batch = 1000;

// Waits until a job that `submit` hands to the background has run.
void drain(const std::function<void(std::function<void()>)>& submit) {
  std::mutex mutex;
  std::condition_variable ran_cv;
  bool ran = false;
  submit([&] {
    std::lock_guard lock(mutex);
    ran = true;
    ran_cv.notify_one();
  });
  std::unique_lock lock(mutex);
  ran_cv.wait(lock, [&] { return ran; });
}

// Submits with `submit`, draining through `submit_last` after every batch.
template <class Submit, class SubmitLast>
void submissions(benchmark::State& state, Submit submit, SubmitLast submit_last) {
  std::int64_t count = 0;
  for (auto _ : state) {
    submit();
    if (++count % batch == 0) drain(submit_last);
  }
  drain(submit_last);
}

void last_only_queuer_submission(benchmark::State& state) {
  const auto queuer = tessarine::LastOnlyQueuer::make("bench");
  const auto job = rt::callable([] {});
  // The last of a burst always runs.
  submissions(
      state, [&] { queuer->async_last_only(job); },
      [&](std::function<void()> last) { queuer->async_last_only(rt::callable(std::move(last))); });
}
BENCHMARK(last_only_queuer_submission)->UseRealTime();

void asio_strand_post(benchmark::State& state) {
  boost::asio::thread_pool pool;
  const auto strand = boost::asio::make_strand(pool);
  submissions(
      state, [&] { boost::asio::post(strand, [] {}); },
      [&](std::function<void()> last) { boost::asio::post(strand, std::move(last)); });
}
BENCHMARK(asio_strand_post)->UseRealTime();

void main_thread_delayed_perform(benchmark::State& state) {
  platform::TaskEnvironment environment;
  const auto receiver = rt::make<rt::Object>();
  std::int64_t runs = 0;
  const auto job = rt::callable([&runs] { ++runs; });
  for (auto _ : state) {
    tessarine::delayed(*receiver, 0, job);
    environment.run_until_idle();
  }
  if (runs != state.iterations()) state.SkipWithError("a delayed perform did not fire");
}
BENCHMARK(main_thread_delayed_perform)->UseRealTime();

void asio_steady_timer_fire(benchmark::State& state) {
  boost::asio::io_context io;
  std::int64_t runs = 0;
  for (auto _ : state) {
    boost::asio::steady_timer timer(io, boost::asio::steady_timer::duration::zero());
    timer.async_wait([&runs](const boost::system::error_code& error) {
      if (!error) ++runs;
    });
    io.run();
    io.restart();
  }
  if (runs != state.iterations()) state.SkipWithError("a timer did not fire");
}
BENCHMARK(asio_steady_timer_fire)->UseRealTime();

}  // namespace
