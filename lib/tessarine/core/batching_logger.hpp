// A logger that writes its lines on a worker thread of its own, handed over in batches.
//
// Contract:
// - A line is taken on the caller's thread as spdlog makes it (level, time stamp and thread of the
//   call, the text) and written later, on the worker, through the synchronous logger's own path:
//   each sink's level decides whether the line reaches it, and flush_on() is honoured. Lines reach
//   the sinks in the order they were handed over, so each thread's lines keep their order.
// - The caller never waits for a sink, and takes no lock: it claims a slot of a fixed ring, copies
//   the line into it and wakes the worker only when the worker sleeps. The worker writes every line
//   it finds, then naps briefly (no caller wakes it) and writes what came meanwhile; a nap that
//   found nothing ends in a sleep. So lines reach the sinks within a nap's time, a burst costs one
//   wake-up at most, and an idle logger uses no CPU.
// - A full ring (queue_capacity lines) makes the caller wait, so no line is lost. A line the worker
//   itself logs (from a sink) while the ring is full is written at once instead.
// - flush() returns once every line handed over before it has been written and the sinks flushed
//   (on the worker itself, or in a forked child, which has no worker, it flushes the sinks only).
//   The destructor writes every line still queued before the worker ends.
#pragma once

#include <spdlog/logger.h>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessarine {

class BatchingLogger final : public spdlog::logger {
 public:
  static constexpr std::size_t queue_capacity = 8192;

  explicit BatchingLogger(std::string name);
  ~BatchingLogger() override;
  BatchingLogger(const BatchingLogger&) = delete;
  BatchingLogger& operator=(const BatchingLogger&) = delete;

  // How often a caller woke the worker from its sleep.
  std::uint64_t wake_ups() const { return wake_ups_.load(std::memory_order_relaxed); }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override;

 private:
  // One line as the caller made it. `sequence` says whose turn the slot is: position p is free for
  // the caller who claims p while it equals p, and holds p's line while it equals p + 1.
  struct Slot {
    std::atomic<std::uint64_t> sequence;
    spdlog::level::level_enum level;
    spdlog::log_clock::time_point time;
    std::size_t thread_id;
    spdlog::source_loc source;
    spdlog::memory_buf_t text;
    // The caller could not copy its text (out of memory) and raised; nothing is written.
    bool abandoned;
  };

  static std::unique_ptr<Slot[]> make_ring();
  void work();
  void publish(Slot& slot, std::uint64_t position);
  bool published(std::uint64_t position) const;
  bool has_work(std::uint64_t next) const;
  // Waits a little, for a flush or the end only: lines wait for the nap's end.
  void nap();
  void sleep_until_woken(std::uint64_t next);
  // Wakes a sleeping worker; rouse_worker() a napping one too.
  void wake_worker();
  void rouse_worker();
  void wait_for_room(std::uint64_t position);
  void write(Slot& slot);
  bool on_worker() const { return std::this_thread::get_id() == worker_.get_id(); }

  const std::unique_ptr<Slot[]> slots_;
  // The next position a caller claims.
  alignas(64) std::atomic<std::uint64_t> next_write_{0};
  alignas(64) std::atomic<bool> worker_sleeps_{false};
  std::atomic<std::uint64_t> flush_target_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> waiting_for_room_{0};
  std::atomic<std::uint64_t> wake_ups_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
  std::condition_variable room_made_;
  std::condition_variable flushed_;
  // Positions below it had been written when the sinks were last flushed; under mutex_.
  std::uint64_t flushed_through_ = 0;
  const pid_t worker_process_;
  std::thread worker_;
};

}  // namespace tessarine
