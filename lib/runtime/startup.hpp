// Module start-up: each module of the system registers its classes and operations in one
// function, and main() calls them once, in the system's module order. Nothing registers from a
// static initialiser, so the order is exactly the list's.
#pragma once

#include <span>
#include <string_view>

namespace rt {

struct ModuleInitialiser {
  std::string_view name;
  void (*init)();
};

// Initialises the runtime, then calls each initialiser in order; an initialiser that has run
// before (in this process) is not called again.
void run_initialisers(std::span<const ModuleInitialiser> modules);
bool initialised(std::string_view name);

}  // namespace rt
