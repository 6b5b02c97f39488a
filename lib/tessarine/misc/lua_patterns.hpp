// The string library's pattern functions (find, match, gmatch, gsub) for the hot loader's Lua
// state, with Lua 5.4's pattern language and results, but with every step of the matcher counted:
// Lua's own matcher backtracks in C, where the instruction hook never fires, so one call could
// run for hours.
//
// Contract:
// - `open_bounded_patterns` replaces the four functions of the string table on top of the stack
//   (and so the string methods, which share it).
// - Matching calls `charge` with the steps it has taken, in batches, so that the caller can count
//   them against its instruction budget and raise (with lua_error) when it is spent. A plain find
//   counts its comparisons the same way.
// - The functions raise only with Lua errors and own nothing a Lua error could leak.
#pragma once

#include <cstdint>

struct lua_State;

namespace tessarine {

// Counts `steps` against the running text's budget; raises a Lua error when it is spent.
struct PatternCharge {
  void (*charge)(lua_State* L, std::int64_t steps);
};

// `charge` must outlive the state.
void open_bounded_patterns(lua_State* L, const PatternCharge& charge);

}  // namespace tessarine
