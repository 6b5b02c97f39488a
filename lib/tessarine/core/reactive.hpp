// The mix-in `Reactive`: an object that includes it reacts to changes of its own attributes.
//
// Contract:
// - `react_to` with key paths P1 … Pn and a handler observes the object itself at each Pi through
//   the platform's observer mix-in "KVO", which `Reactive` includes. After each change of the
//   value at any Pi the handler is called with the current values at P1 … Pn (read with
//   `kvc_get`), one argument each, on the thread that made the change; never at registration.
// - A handler's failure is logged with `pe_warn` and goes no further; a failure while reading the
//   values is not caught.
// - Reactions last as long as the object and end with it; they keep neither the object nor
//   anything else alive (the handler is held by the object's observations only).
#pragma once

#include <vector>

#include "runtime/object.hpp"

namespace tessarine {

void react_to(rt::Object& self, std::vector<rt::Value> key_paths, rt::CallableRef handler);

// Defines the mix-in.
void init_reactive();

}  // namespace tessarine
