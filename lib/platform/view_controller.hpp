// The platform's view-controller class (NSViewController).
//
// Contract:
// - Registered in the runtime as "NSViewController", deriving from the root class; the kit's view
//   controllers derive from it.
// - It carries no operations yet: nothing in the system calls one on it. Its view and loading
//   come with the platform's views.
#pragma once

#include "runtime/object.hpp"

namespace platform {

class ViewController : public rt::Object {};

// Registers the class.
void init_view_controller();

}  // namespace platform
