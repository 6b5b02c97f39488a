// The kit's version: the module `Tessarine` answers `VERSION`.
#pragma once

#include <string_view>

namespace tessarine {

inline constexpr std::string_view version = "0.0.5";

// Defines the module `Tessarine` with its constant.
void init_version();

}  // namespace tessarine
