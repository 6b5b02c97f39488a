#include "tessarine/core/batching_logger.hpp"

#include <unistd.h>

#include <chrono>

namespace tessarine {
namespace {

constexpr std::uint64_t slot_mask = BatchingLogger::queue_capacity - 1;
static_assert((BatchingLogger::queue_capacity & slot_mask) == 0, "the ring's size is a power of two");
// While lines keep coming, the worker looks for them this often without being woken; a nap that
// finds none ends in a sleep that only a caller wakes.
constexpr auto nap_time = std::chrono::microseconds(500);
// A caller waiting for room looks again this often, should the worker's notice cross its wait.
constexpr auto room_recheck = std::chrono::milliseconds(1);
// What a slot's text holds without an allocation.
const std::size_t inline_text_room = spdlog::memory_buf_t().capacity();

}  // namespace

std::unique_ptr<BatchingLogger::Slot[]> BatchingLogger::make_ring() {
  std::unique_ptr<Slot[]> slots(new Slot[queue_capacity]);
  for (std::uint64_t position = 0; position < queue_capacity; ++position)
    slots[position].sequence.store(position, std::memory_order_relaxed);
  return slots;
}

BatchingLogger::BatchingLogger(std::string name)
    : spdlog::logger(std::move(name)), slots_(make_ring()), worker_process_(::getpid()), worker_([this] { work(); }) {}

BatchingLogger::~BatchingLogger() {
  stopping_.store(true);
  rouse_worker();
  if (on_worker())
    worker_.detach();
  else if (worker_.joinable())
    worker_.join();
}

void BatchingLogger::sink_it_(const spdlog::details::log_msg& message) {
  std::uint64_t position = next_write_.load(std::memory_order_relaxed);
  Slot* slot;
  for (;;) {
    slot = &slots_[position & slot_mask];
    const auto turn = static_cast<std::int64_t>(slot->sequence.load(std::memory_order_acquire) - position);
    if (turn == 0) {
      if (next_write_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (turn < 0) {
      // The ring is full.
      if (on_worker()) {
        spdlog::logger::sink_it_(message);
        return;
      }
      wait_for_room(position);
      position = next_write_.load(std::memory_order_relaxed);
    } else {
      position = next_write_.load(std::memory_order_relaxed);
    }
  }
  slot->level = message.level;
  slot->time = message.time;
  slot->thread_id = message.thread_id;
  slot->source = message.source;
  slot->text.clear();
  try {
    slot->text.append(message.payload.begin(), message.payload.end());
    slot->abandoned = false;
  } catch (...) {
    // The claimed slot is handed over all the same, or the worker would wait for it for ever.
    slot->abandoned = true;
    publish(*slot, position);
    throw;
  }
  publish(*slot, position);
}

void BatchingLogger::publish(Slot& slot, std::uint64_t position) {
  // Sequentially consistent, as are the worker's announcement of its sleep and its last look for
  // lines: one of the two sees the other.
  slot.sequence.store(position + 1);
  if (worker_sleeps_.load()) wake_worker();
}

void BatchingLogger::flush_() {
  if (on_worker() || ::getpid() != worker_process_) {
    spdlog::logger::flush_();
    return;
  }
  std::unique_lock lock(mutex_);
  const std::uint64_t target = next_write_.load();
  if (flush_target_.load() < target) flush_target_.store(target);
  worker_sleeps_.store(false);
  woken_.notify_one();
  flushed_.wait(lock, [&] { return flushed_through_ >= target; });
}

bool BatchingLogger::published(std::uint64_t position) const {
  return slots_[position & slot_mask].sequence.load() == position + 1;
}

bool BatchingLogger::has_work(std::uint64_t next) const {
  return published(next) || flush_target_.load(std::memory_order_acquire) > flushed_through_ ||
         stopping_.load(std::memory_order_acquire);
}

void BatchingLogger::nap() {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, nap_time, [this] {
    return flush_target_.load(std::memory_order_relaxed) > flushed_through_ ||
           stopping_.load(std::memory_order_relaxed);
  });
}

void BatchingLogger::sleep_until_woken(std::uint64_t next) {
  // A caller publishes its line, then looks whether the worker sleeps; the worker announces its
  // sleep, then looks for lines: one of the two sees the other.
  worker_sleeps_.store(true);
  if (has_work(next)) {
    worker_sleeps_.store(false);
    return;
  }
  std::unique_lock lock(mutex_);
  woken_.wait(lock, [this] { return !worker_sleeps_.load(std::memory_order_relaxed); });
}

void BatchingLogger::wake_worker() {
  std::lock_guard lock(mutex_);
  if (!worker_sleeps_.load(std::memory_order_relaxed)) return;
  worker_sleeps_.store(false, std::memory_order_relaxed);
  wake_ups_.fetch_add(1, std::memory_order_relaxed);
  woken_.notify_one();
}

void BatchingLogger::rouse_worker() {
  std::lock_guard lock(mutex_);
  worker_sleeps_.store(false, std::memory_order_relaxed);
  woken_.notify_one();
}

void BatchingLogger::wait_for_room(std::uint64_t position) {
  std::unique_lock lock(mutex_);
  waiting_for_room_.fetch_add(1);
  const Slot& slot = slots_[position & slot_mask];
  while (static_cast<std::int64_t>(slot.sequence.load(std::memory_order_acquire) - position) < 0)
    room_made_.wait_for(lock, room_recheck);
  waiting_for_room_.fetch_sub(1);
}

void BatchingLogger::write(Slot& slot) {
  if (slot.abandoned) return;
  spdlog::details::log_msg message(slot.time, slot.source, name_, slot.level,
                                   spdlog::string_view_t(slot.text.data(), slot.text.size()));
  message.thread_id = slot.thread_id;
  // The synchronous logger's path: each sink's level, and flush_on.
  spdlog::logger::sink_it_(message);
}

void BatchingLogger::work() {
  std::uint64_t next = 0;
  for (;;) {
    const std::uint64_t first = next;
    for (; published(next); ++next) {
      Slot& slot = slots_[next & slot_mask];
      write(slot);
      // A long line's text goes with it: a slot keeps no more than its inline room.
      if (slot.text.capacity() > inline_text_room) slot.text = spdlog::memory_buf_t();
      slot.sequence.store(next + queue_capacity, std::memory_order_release);
    }
    if (next != first && waiting_for_room_.load() > 0) {
      std::lock_guard lock(mutex_);
      room_made_.notify_all();
    }
    const std::uint64_t target = flush_target_.load(std::memory_order_acquire);
    const bool stopping = stopping_.load(std::memory_order_acquire) && next >= next_write_.load();
    if ((target > flushed_through_ && next >= target) || stopping) {
      spdlog::logger::flush_();
      {
        std::lock_guard lock(mutex_);
        flushed_through_ = next;
      }
      flushed_.notify_all();
    }
    if (stopping) return;
    if (published(next)) continue;
    nap();
    if (!has_work(next)) sleep_until_woken(next);
  }
}

}  // namespace tessarine
