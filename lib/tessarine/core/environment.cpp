/*
 * Answers the build environment fixed at link time and keeps the debug switch in one process-wide
 * atomic, seeded once from the launch environment when it is first read or set.
 */
#include "tessarine/core/environment.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tessarine {
namespace {

bool debug_from_launch_environment() {
  const char* value = std::getenv("HITHERLANE_DEBUG");
  // Only the exact text "1" turns it on; an unset variable leaves it off.
  return value && std::strcmp(value, "1") == 0;
}

std::atomic<bool>& debug_flag() {
  static std::atomic<bool> flag{debug_from_launch_environment()};
  return flag;
}

}  // namespace

std::string_view build_environment() { return TESSARINE_BUILD_ENVIRONMENT; }

bool debug_switch() { return debug_flag().load(std::memory_order_relaxed); }
void set_debug_switch(bool on) { debug_flag().store(on, std::memory_order_relaxed); }

}  // namespace tessarine
