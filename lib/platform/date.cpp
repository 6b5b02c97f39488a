/*
 * Wraps a system-clock time point as NSDate and registers its constructors and interval accessors.
 * Intervals cross the runtime as seconds in a double.
 */
#include "platform/date.hpp"

#include <ctime>

#include "runtime/class.hpp"

namespace platform {
namespace {

// Converts any clock duration to fractional seconds, so 1500 ms gives 1.5.
double seconds(Date::Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

Date::Date(Clock::time_point time) : time_(time) {}

std::shared_ptr<Date> Date::since_now(double seconds) {
  // The double is cast to the clock's own tick, and duration_cast truncates toward zero any
  // fraction finer than one tick.
  return rt::make<Date>(Clock::now() +
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

double Date::time_interval_since_now() const { return seconds(time_ - Clock::now()); }

double Date::time_interval_since_1970() const { return seconds(time_.time_since_epoch()); }

std::string Date::description() const {
  // to_time_t drops sub-second precision, and gmtime_r renders the time in UTC, which is why the
  // text ends in +0000.
  const std::time_t t = Clock::to_time_t(time_);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  // The formatted text is 25 characters, well within 40.
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

void init_date() {
  rt::Class& cls = rt::define_class<Date>("NSDate");
  cls.def_class("date", [](rt::Object&) { return rt::make<Date>(); });
  cls.def_class("dateWithTimeIntervalSinceNow:", [](rt::Object&, double seconds) { return Date::since_now(seconds); });
  cls.def("timeIntervalSinceNow", &Date::time_interval_since_now);
  cls.def("timeIntervalSince1970", &Date::time_interval_since_1970);
}

}  // namespace platform
