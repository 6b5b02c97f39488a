// The build environment and the global debug switch.
//
// - The build environment, "release" or "development", is fixed when the program is linked
//   (each program links exactly one environment library); it never changes at run time.
// - The debug switch is off unless set at launch (set_debug_switch, or HITHERLANE_DEBUG=1 in the
//   environment when the program starts). It is read from any thread.
#pragma once

#include <string_view>

namespace tessarine {

std::string_view build_environment();
inline bool development_build() { return build_environment() == "development"; }

bool debug_switch();
void set_debug_switch(bool on);

}  // namespace tessarine
