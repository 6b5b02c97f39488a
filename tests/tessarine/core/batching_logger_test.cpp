// The batching logger: what reaches its sinks, in which order, and when.
#include "tessarine/core/batching_logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

#include "signal.hpp"

namespace {

using tessarine::BatchingLogger;

struct Written {
  spdlog::level::level_enum level;
  std::string text;
  spdlog::log_clock::time_point time;
  std::size_t thread;
};

// Records what reaches it. While held, the first line that arrives waits in the sink (the worker
// with it) until the test lets it go.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Answers whether the worker came to wait in the sink in time.
  bool worker_arrived() { return arrived_.wait(); }
  void let_go() { released_.raise(); }

  std::vector<Written> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  int flushes() {
    std::lock_guard lock(mutex_);
    return flushes_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (held_) {
      held_ = false;
      arrived_.raise();
      // Leaves the sink's lock to the test's readers while it waits.
      mutex_.unlock();
      const bool released = released_.wait();
      mutex_.lock();
      if (!released) throw std::runtime_error("the test never let the held line go");
    }
    written_.push_back(
        {message.level, std::string(message.payload.data(), message.payload.size()), message.time, message.thread_id});
  }
  void flush_() override { ++flushes_; }

 private:
  bool held_ = false;
  kit_test::Signal arrived_;
  kit_test::Signal released_;
  std::vector<Written> written_;
  int flushes_ = 0;
};

// A logger of its own (not Log) with one recording sink at every level.
struct LoggerWithSink {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<BatchingLogger> logger = [this] {
    auto made = std::make_shared<BatchingLogger>("batching-test");
    made->sinks().push_back(sink);
    made->set_level(spdlog::level::trace);
    return made;
  }();

  void log(const std::string& text, spdlog::level::level_enum level = spdlog::level::info) {
    logger->log(level, spdlog::string_view_t(text));
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& line : sink->written()) out.push_back(line.text);
    return out;
  }
};

std::string numbered(int writer, int line) {
  return "writer " + std::to_string(writer) + " line " + std::to_string(line);
}

// Answers the first fault in `texts`: each writer's lines numbered 0..lines-1, all there, in order.
std::string fault_in(const std::vector<std::string>& texts, int writers, int lines) {
  std::vector<int> next(writers, 0);
  for (const std::string& text : texts) {
    int writer = -1, line = -1;
    std::istringstream in(text);
    std::string word1, word2;
    if (!(in >> word1 >> writer >> word2 >> line) || writer < 0 || writer >= writers)
      return "a line no writer wrote: " + text;
    if (line != next[writer]) return "out of order or lost before: " + text;
    ++next[writer];
  }
  for (int writer = 0; writer < writers; ++writer)
    if (next[writer] != lines) return numbered(writer, next[writer]) + " and later lost";
  return {};
}

TEST(BatchingLogger, ManyThreadsAtOnceLoseNoLineAndKeepEachThreadsOrder) {
  LoggerWithSink log;
  constexpr int writers = 8;
  // Together more than the queue holds, so that writers also wait for room.
  constexpr int lines = 2 * BatchingLogger::queue_capacity / writers;
  std::vector<std::thread> threads;
  for (int writer = 0; writer < writers; ++writer)
    threads.emplace_back([&, writer] {
      for (int line = 0; line < lines; ++line) log.log(numbered(writer, line));
    });
  for (auto& thread : threads) thread.join();
  log.logger->flush();

  const auto texts = log.texts();
  EXPECT_EQ(texts.size(), std::size_t{writers * lines});
  EXPECT_EQ(fault_in(texts, writers, lines), "");
}

TEST(BatchingLogger, AFullQueueMakesTheCallerWaitUntilTheWorkerMakesRoom) {
  LoggerWithSink log;
  log.sink->hold();
  log.log(numbered(0, 0));
  ASSERT_TRUE(log.sink->worker_arrived());
  // The worker is held in the sink with the first line: the queue fills, and the next line waits.
  std::atomic<int> handed_over = 0;
  kit_test::Signal all_handed_over;
  std::thread writer([&] {
    for (int line = 1; line <= static_cast<int>(BatchingLogger::queue_capacity) + 1; ++line) {
      log.log(numbered(0, line));
      ++handed_over;
    }
    all_handed_over.raise();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(handed_over.load(), static_cast<int>(BatchingLogger::queue_capacity));
  log.sink->let_go();
  EXPECT_TRUE(all_handed_over.wait());
  writer.join();
  log.logger->flush();
  EXPECT_EQ(fault_in(log.texts(), 1, BatchingLogger::queue_capacity + 2), "");
}

TEST(BatchingLogger, ABurstWakesTheWorkerOnceAndIsWrittenWithTheCallersTimeAndThread) {
  LoggerWithSink log;
  log.sink->hold();
  const auto before = spdlog::log_clock::now();
  log.log("first");
  ASSERT_TRUE(log.sink->worker_arrived());
  const auto after_first = spdlog::log_clock::now();
  for (int line = 0; line < 100; ++line) log.log(numbered(0, line));
  const auto after_burst = spdlog::log_clock::now();
  // Written later, but stamped as of the call.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  log.sink->let_go();
  log.logger->flush();

  const auto written = log.sink->written();
  ASSERT_EQ(written.size(), 101u);
  EXPECT_GE(written[0].time, before);
  EXPECT_LE(written[0].time, after_first);
  EXPECT_LE(written[100].time, after_burst);
  for (const auto& line : written) EXPECT_EQ(line.thread, spdlog::details::os::thread_id()) << line.text;
  // The first line may find the worker still awake; the rest found it busy.
  EXPECT_LE(log.logger->wake_ups(), 1u);
}

TEST(BatchingLogger, AnIdleWorkerSleepsUntilALineWakesIt) {
  LoggerWithSink log;
  log.log("first");
  log.logger->flush();
  const std::uint64_t before = log.logger->wake_ups();
  // Once the worker has found nothing for a while it sleeps, and the next line has to wake it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int line = 0;
  while (log.logger->wake_ups() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log.log(numbered(0, line++));
  }
  EXPECT_GT(log.logger->wake_ups(), before) << "the worker never slept in " << line << " idle spells";
  log.logger->flush();
  EXPECT_EQ(log.texts().size(), std::size_t(line) + 1);
}

TEST(BatchingLogger, EachSinkGetsTheLevelsItAcceptsAndFlushWaitsForTheSinks) {
  LoggerWithSink log;
  auto warnings = std::make_shared<RecordingSink>();
  warnings->set_level(spdlog::level::warn);
  log.logger->sinks().push_back(warnings);
  log.logger->set_level(spdlog::level::info);
  const struct {
    spdlog::level::level_enum level;
    const char* text;
  } cases[] = {
      {spdlog::level::debug, "dropped by the logger"},
      {spdlog::level::info, "info"},
      {spdlog::level::warn, "warn"},
      {spdlog::level::err, "error"},
  };
  for (const auto& c : cases) log.log(c.text, c.level);
  log.logger->flush();
  // Read at once: flush has returned after the lines were written and each sink flushed.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"info", "warn", "error"}));
  std::vector<std::string> warned;
  for (const auto& line : warnings->written()) warned.push_back(line.text);
  EXPECT_EQ(warned, (std::vector<std::string>{"warn", "error"}));
  EXPECT_GE(log.sink->flushes(), 1);
  EXPECT_GE(warnings->flushes(), 1);
}

TEST(BatchingLogger, DestroyingTheLoggerWritesEveryQueuedLineFirst) {
  std::shared_ptr<RecordingSink> sink;
  {
    LoggerWithSink log;
    sink = log.sink;
    sink->hold();
    log.log(numbered(0, 0));
    ASSERT_TRUE(sink->worker_arrived());
    for (int line = 1; line < 1000; ++line) log.log(numbered(0, line));
    sink->let_go();
  }
  std::vector<std::string> texts;
  for (const auto& line : sink->written()) texts.push_back(line.text);
  EXPECT_EQ(fault_in(texts, 1, 1000), "");
}

// Keeps the worker on its first line for a while, so that the lines after it are still queued.
class PausingSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    if (paused_) return;
    paused_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void flush_() override {}

 private:
  bool paused_ = false;
};

// Log itself, in a process of its own that ends by exit() on another thread than main's: every line
// logged before reaches standard error.
TEST(BatchingLoggerExitTest, ExitOnAnyThreadWritesEveryLineLoggedBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int writers = 4;
  constexpr int lines = 1000;
  const auto all_lines_in_order = [](const std::string& err) {
    std::vector<std::string> texts;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("writer ");
      if (at != std::string::npos) texts.push_back(line.substr(at));
    }
    return fault_in(texts, writers, lines).empty();
  };
  EXPECT_EXIT(
      {
        tessarine::Log().flush();
        tessarine::Log().sinks().push_back(std::make_shared<PausingSink>());
        std::vector<std::thread> threads;
        for (int writer = 0; writer < writers; ++writer)
          threads.emplace_back([writer] {
            for (int line = 0; line < lines; ++line) tessarine::pe_log(rt::Value(), numbered(writer, line));
          });
        for (auto& thread : threads) thread.join();
        std::thread([] { std::exit(3); }).join();
      },
      ::testing::ExitedWithCode(3), ::testing::Truly(all_lines_in_order));
}

}  // namespace
