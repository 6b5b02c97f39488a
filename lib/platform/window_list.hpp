// The window server's window list (CGWindowListCopyWindowInfo), answered from the process's
// desktop and this process's own windows (window.hpp).
//
// Contract:
// - Each entry is a dictionary with the text keys below: owner name (text), owner pid (integer),
//   window number (integer), layer (integer), and the window's name (text), absent when the window
//   has none.
// - Order: front to back. The desktop's windows in its stacking order; this process's windows,
//   the newest first, come in front of them while the application is active, behind them
//   otherwise.
// - Options: kCGWindowListOptionOnScreenOnly keeps the windows on screen (the visible ones on the
//   current Space); without it every window is listed, those on other Spaces and this process's
//   hidden ones included. kCGWindowListExcludeDesktopElements leaves out desktop elements (like
//   Finder's desktop). The relative window is not consulted: only the options that list from the
//   whole stack are supported, as kCGNullWindowID asks.
// - A fresh list at every call; any thread may call.
#pragma once

#include <cstdint>

#include "runtime/value.hpp"

namespace platform {

using CGWindowListOption = std::uint32_t;
using CGWindowID = std::uint32_t;

inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;
inline constexpr CGWindowID kCGNullWindowID = 0;

// The entries' keys, made once as values: a look-up by a C string would make the key anew each time.
inline const rt::Value kCGWindowOwnerName("kCGWindowOwnerName");
inline const rt::Value kCGWindowOwnerPID("kCGWindowOwnerPID");
inline const rt::Value kCGWindowName("kCGWindowName");
inline const rt::Value kCGWindowNumber("kCGWindowNumber");
inline const rt::Value kCGWindowLayer("kCGWindowLayer");

// The layers: ordinary windows, and desktop elements (the desktop icon window's level).
inline constexpr int normal_window_layer = 0;
inline constexpr int desktop_element_layer = -2147483603;

rt::ListRef CGWindowListCopyWindowInfo(CGWindowListOption options, CGWindowID relative_to_window);

}  // namespace platform
