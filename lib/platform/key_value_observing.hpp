// The key-value observation facility's observer mix-in, "KVO": an object that includes it
// observes other objects (or itself) at key paths with callables.
//
// Contract:
// - The observer keeps, per observed object and key path, its callables in order of registration
//   and one runtime observation (rt::observe) for them all; each change of the value at the key
//   path calls every callable with (old value, new value, changed indexes), on the thread that
//   made the change. Nothing is delivered at registration.
// - The observations live as long as the observer and end with it. Neither the observer nor the
//   observed object is kept alive by them: an object observing itself is freed as any other.
// - Safe from any thread.
#pragma once

#include <string_view>

#include "runtime/object.hpp"

namespace platform {

void kvo_observe(rt::Object& observer, const rt::ObjectRef& target, std::string_view key_path,
                 rt::CallableRef callable);

// Registers the mix-in "KVO" with its operation `observe` (target, key path, and the callable as
// the block).
void init_key_value_observing();

}  // namespace platform
