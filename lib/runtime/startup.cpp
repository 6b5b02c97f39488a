/*
 * Runs each named module initialiser at most once across all calls, after init_runtime, and
 * reports which names have already been claimed.
 */
#include "runtime/startup.hpp"

#include <mutex>
#include <set>
#include <string>

#include "runtime/class.hpp"

namespace rt {
namespace {

std::mutex done_mutex;
std::set<std::string, std::less<>>& done() {
  static std::set<std::string, std::less<>> names;
  return names;
}

}  // namespace

void run_initialisers(std::span<const ModuleInitialiser> modules) {
  init_runtime();
  for (const ModuleInitialiser& module : modules) {
    {
      std::lock_guard lock(done_mutex);
      // The name is claimed before init runs, so a concurrent call skips it while init is still
      // running.
      if (!done().emplace(module.name).second) continue;
    }
    module.init();
  }
}

bool initialised(std::string_view name) {
  std::lock_guard lock(done_mutex);
  return done().contains(name);
}

}  // namespace rt
