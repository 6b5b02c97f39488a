#include "tessarine/core/batching_logger.hpp"

#include <unistd.h>

#include <chrono>

namespace tessarine {
namespace {

// Long enough to catch the next line of a burst (a request writes several within microseconds),
// short enough that an idle logger sleeps at once.
constexpr auto spin_time = std::chrono::microseconds(50);
constexpr int spins_between_clock_reads = 64;

}  // namespace

BatchingLogger::BatchingLogger(std::string name)
    : spdlog::logger(std::move(name)), worker_process_(::getpid()), worker_([this] { work(); }) {}

BatchingLogger::~BatchingLogger() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    has_work_.store(true, std::memory_order_relaxed);
  }
  work_arrived_.notify_one();
  if (on_worker())
    worker_.detach();
  else if (worker_.joinable())
    worker_.join();
}

void BatchingLogger::sink_it_(const spdlog::details::log_msg& message) {
  std::unique_lock lock(mutex_);
  if (pending_.size() >= queue_capacity && !on_worker()) {
    ++callers_waiting_for_room_;
    room_made_.wait(lock, [this] { return pending_.size() < queue_capacity; });
    --callers_waiting_for_room_;
  }
  pending_.emplace_back(message);
  ++handed_over_;
  has_work_.store(true, std::memory_order_relaxed);
  const bool wake = worker_sleeps_;
  worker_sleeps_ = false;
  lock.unlock();
  if (wake) {
    wake_ups_.fetch_add(1, std::memory_order_relaxed);
    work_arrived_.notify_one();
  }
}

void BatchingLogger::flush_() {
  if (on_worker() || ::getpid() != worker_process_) {
    spdlog::logger::flush_();
    return;
  }
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handed_over_;
  flush_requested_ = true;
  has_work_.store(true, std::memory_order_relaxed);
  const bool wake = worker_sleeps_;
  worker_sleeps_ = false;
  if (wake) work_arrived_.notify_one();
  flushed_.wait(lock, [&] { return flushed_through_ >= target; });
}

void BatchingLogger::await_briefly() const {
  const auto until = std::chrono::steady_clock::now() + spin_time;
  do {
    for (int i = 0; i < spins_between_clock_reads; ++i) {
      if (has_work_.load(std::memory_order_relaxed)) return;
      __builtin_ia32_pause();
    }
  } while (std::chrono::steady_clock::now() < until);
}

void BatchingLogger::work() {
  std::vector<spdlog::details::log_msg_buffer> batch;
  for (;;) {
    bool flush = false;
    std::uint64_t through = 0;
    {
      std::unique_lock lock(mutex_);
      const auto idle = [this] { return pending_.empty() && !flush_requested_ && !stopping_; };
      if (idle()) {
        lock.unlock();
        await_briefly();
        lock.lock();
        while (idle()) {
          worker_sleeps_ = true;
          work_arrived_.wait(lock);
        }
        worker_sleeps_ = false;
      }
      if (pending_.empty() && stopping_ && !flush_requested_) return;
      batch.swap(pending_);
      has_work_.store(false, std::memory_order_relaxed);
      if (callers_waiting_for_room_ > 0) room_made_.notify_all();
      flush = flush_requested_ || stopping_;
      flush_requested_ = false;
      through = handed_over_;
    }
    // The synchronous logger's path: each sink's level, and flush_on.
    for (const auto& message : batch) spdlog::logger::sink_it_(message);
    batch.clear();
    if (flush) {
      spdlog::logger::flush_();
      {
        std::lock_guard lock(mutex_);
        flushed_through_ = through;
      }
      flushed_.notify_all();
    }
  }
}

}  // namespace tessarine
