// Dates (NSDate): a point in time, immutable, so any thread may read one.
#pragma once

#include <chrono>
#include <string>

#include "runtime/object.hpp"

namespace platform {

class Date : public rt::Object {
 public:
  using Clock = std::chrono::system_clock;

  explicit Date(Clock::time_point time = Clock::now());
  // dateWithTimeIntervalSinceNow: — seconds after now (negative: before).
  static std::shared_ptr<Date> since_now(double seconds);

  Clock::time_point time() const { return time_; }
  // timeIntervalSinceNow: this date less now, in seconds (negative for a date in the past).
  double time_interval_since_now() const;
  // timeIntervalSince1970
  double time_interval_since_1970() const;
  // "2026-12-12 21:54:56 +0000", as the platform describes dates.
  std::string description() const override;

 private:
  Clock::time_point time_;
};

// Registers NSDate (date, dateWithTimeIntervalSinceNow:, timeIntervalSinceNow, timeIntervalSince1970).
void init_date();

}  // namespace platform
