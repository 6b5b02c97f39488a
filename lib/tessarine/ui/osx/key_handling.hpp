// The mix-in `ArrowKeyHandler`: a responder that includes it logs the down-arrow key.
//
// Contract:
// - `moveDown:` (the action the platform sends for the down-arrow key) logs at info level
//   "down arrow: " followed by the sender's description.
// - No state; main thread, as responder actions are.
#pragma once

#include "runtime/value.hpp"

namespace tessarine {

inline constexpr const char* down_arrow_log_prefix = "down arrow: ";

void move_down(const rt::Value& self, const rt::Value& sender);

// Defines `ArrowKeyHandler`.
void init_key_handling();

}  // namespace tessarine
