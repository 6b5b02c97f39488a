#include "platform/log_sinks.hpp"

#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace platform {
namespace {

constexpr auto flush_timeout = std::chrono::seconds(10);
// A capture's flush sends a marker line through each logger and waits for it at the sinks: the
// logger's queue is first in, first out, so every line before the marker has arrived by then.
// Markers are never written or recorded.
constexpr std::string_view flush_marker_prefix = "\x01log-capture-flush ";
constexpr const char* terminal_pattern = "[%Y-%m-%d %H:%M:%S.%e] [%P] [%l] %v";

// What the shared sinks record while a capture is alive, and the marker of the flush under way
// with how often it has reached a sink.
struct CaptureState {
  std::mutex mutex;
  std::condition_variable marker_seen;
  bool active = false;
  std::vector<CapturedLine> lines;
  std::uint64_t flushes = 0;
  std::string marker;
  int marker_arrivals = 0;
};

CaptureState& capture_state() {
  // Never destroyed: the logger's worker may still write while the process exits.
  static auto* state = new CaptureState;
  return *state;
}

// A shared sink: writes through the real output unless a capture is alive.
class SharedSink final : public spdlog::sinks::sink {
 public:
  SharedSink(LogSink which, spdlog::sink_ptr output) : which_(which), output_(std::move(output)) {}

  void log(const spdlog::details::log_msg& message) override {
    CaptureState& state = capture_state();
    const std::string_view text(message.payload.data(), message.payload.size());
    if (text.starts_with(flush_marker_prefix)) {
      {
        std::lock_guard lock(state.mutex);
        if (text == state.marker) ++state.marker_arrivals;
      }
      state.marker_seen.notify_all();
      return;
    }
    {
      std::lock_guard lock(state.mutex);
      if (state.active) {
        state.lines.push_back({which_, message.level, std::string(message.payload.data(), message.payload.size())});
        return;
      }
    }
    output_->log(message);
  }

  void flush() override { output_->flush(); }

  void set_pattern(const std::string& pattern) override { output_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    output_->set_formatter(std::move(formatter));
  }

 private:
  LogSink which_;
  spdlog::sink_ptr output_;
};

// How many of the logger's sinks are shared ones whose level lets a critical line through.
int shared_sinks_reached(const spdlog::logger& logger) {
  const auto& sinks = logger.sinks();
  return static_cast<int>(std::count_if(sinks.begin(), sinks.end(), [](const spdlog::sink_ptr& sink) {
    return (sink == system_log_sink() || sink == terminal_sink()) && sink->should_log(spdlog::level::critical);
  }));
}

}  // namespace

spdlog::sink_ptr system_log_sink() {
  // Never destroyed, like the capture state: lines may still arrive while the process exits.
  static auto* sink = new spdlog::sink_ptr(std::make_shared<SharedSink>(
      LogSink::system_log, std::make_shared<spdlog::sinks::syslog_sink_mt>("", LOG_PID, LOG_USER, false)));
  return *sink;
}

spdlog::sink_ptr terminal_sink() {
  static auto* sink = new spdlog::sink_ptr([] {
    auto output = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    output->set_pattern(terminal_pattern);
    return std::make_shared<SharedSink>(LogSink::terminal, std::move(output));
  }());
  return *sink;
}

LogCapture::LogCapture() {
  flush();
  CaptureState& state = capture_state();
  std::lock_guard lock(state.mutex);
  if (state.active) throw std::logic_error("only one LogCapture may be alive at a time");
  state.active = true;
  state.lines.clear();
}

LogCapture::~LogCapture() {
  try {
    flush();
  } catch (const std::exception&) {
    // Lines still queued are then written out instead of recorded; the test has failed already.
  }
  CaptureState& state = capture_state();
  std::lock_guard lock(state.mutex);
  state.active = false;
  state.lines.clear();
}

void LogCapture::flush() {
  // One flush at a time, so that one marker is awaited at a time.
  static std::mutex flushing;
  std::lock_guard one_at_a_time(flushing);
  CaptureState& state = capture_state();
  std::unique_lock lock(state.mutex);
  state.marker = std::string(flush_marker_prefix) + std::to_string(++state.flushes);
  state.marker_arrivals = 0;
  const std::string marker = state.marker;
  lock.unlock();

  int expected = 0;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    const int reached = shared_sinks_reached(*logger);
    if (reached == 0 || !logger->should_log(spdlog::level::critical)) return;
    expected += reached;
    logger->log(spdlog::level::critical, spdlog::string_view_t(marker));
    logger->flush();  // what is written to the real outputs, too
  });
  lock.lock();
  if (!state.marker_seen.wait_for(lock, flush_timeout, [&] { return state.marker_arrivals >= expected; }))
    throw std::runtime_error("the log sinks were not flushed within " + std::to_string(flush_timeout.count()) +
                             " seconds");
}

std::vector<CapturedLine> LogCapture::lines() {
  flush();
  CaptureState& state = capture_state();
  std::lock_guard lock(state.mutex);
  return state.lines;
}

std::vector<std::string> LogCapture::texts(LogSink sink) {
  std::vector<std::string> out;
  for (const CapturedLine& line : lines())
    if (line.sink == sink) out.push_back(line.text);
  return out;
}

}  // namespace platform
