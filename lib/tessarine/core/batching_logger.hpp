// A logger that writes its lines on a worker thread of its own, handed over in batches.
//
// Contract:
// - A line is made on the caller's thread as spdlog makes it (level, time stamp and thread of the
//   call, the text) and written later, on the worker, through the synchronous logger's own path:
//   each sink's level decides whether the line reaches it, and flush_on() is honoured. Lines reach
//   the sinks in the order they were handed over, so each thread's lines keep their order.
// - The caller never waits for a sink. It appends the line to the queue under a short lock and
//   wakes the worker only when the worker sleeps. The worker takes the whole queue at once, writes
//   it, and keeps looking for new lines for a short while before it sleeps: a burst of lines costs
//   one wake-up at most, and an idle logger uses no CPU.
// - A full queue (queue_capacity lines) makes the caller wait, so no line is lost. A line logged by
//   the worker itself (from a sink) is queued without waiting.
// - flush() returns once every line handed over before it has been written and the sinks flushed
//   (on the worker itself, or in a forked child the worker does not exist in, it flushes the sinks
//   only). The destructor writes every line still queued before the worker ends.
#pragma once

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/logger.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace tessarine {

class BatchingLogger final : public spdlog::logger {
 public:
  static constexpr std::size_t queue_capacity = 8192;

  explicit BatchingLogger(std::string name);
  ~BatchingLogger() override;
  BatchingLogger(const BatchingLogger&) = delete;
  BatchingLogger& operator=(const BatchingLogger&) = delete;

  // How often the worker was woken from its sleep by a caller.
  std::uint64_t wake_ups() const { return wake_ups_.load(std::memory_order_relaxed); }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override;

 private:
  void work();
  // Spins until a line or a flush request comes in or the spin time is over.
  void await_briefly() const;
  bool on_worker() const { return std::this_thread::get_id() == worker_.get_id(); }

  std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::condition_variable room_made_;
  std::condition_variable flushed_;
  std::vector<spdlog::details::log_msg_buffer> pending_;
  // Set under the lock with every change of the queue; read without it while the worker spins.
  std::atomic<bool> has_work_{false};
  bool worker_sleeps_ = false;
  bool flush_requested_ = false;
  bool stopping_ = false;
  std::size_t callers_waiting_for_room_ = 0;
  // Lines handed over so far, and those that had been written when the sinks were last flushed.
  std::uint64_t handed_over_ = 0;
  std::uint64_t flushed_through_ = 0;
  std::atomic<std::uint64_t> wake_ups_{0};
  const pid_t worker_process_;
  std::thread worker_;
};

}  // namespace tessarine
