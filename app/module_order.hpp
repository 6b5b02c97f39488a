// The system's module order: every module's initialiser, the kit's first (the application's
// pre-declaration module among them), the application's own three last. main() runs them once;
// where two modules define the same operation, the later one's definition is the one in force.
#pragma once

#include <span>

#include "runtime/startup.hpp"

namespace hitherlane {

std::span<const rt::ModuleInitialiser> module_order();

}  // namespace hitherlane
