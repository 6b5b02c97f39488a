// The view module: the frame accessors in force on the platform's view class (NSView, opened as
// `PlatformView`): `width`, `height`, `x`, `y` (of the frame), `hidden`, `visible`, `move_x:`,
// `set_x:` (one implementation with `x=`, nsview_ext.hpp) and `fit_superview`.
//
// Nothing here keeps state; main thread only, like every view.
#pragma once

#include "platform/view.hpp"

namespace tessarine {

inline double width(const platform::View& view) { return view.frame().size.width; }
inline double height(const platform::View& view) { return view.frame().size.height; }
inline double x(const platform::View& view) { return view.frame().origin.x; }
inline double y(const platform::View& view) { return view.frame().origin.y; }
inline bool hidden(const platform::View& view) { return view.is_hidden(); }
inline bool visible(const platform::View& view) { return !view.is_hidden(); }
// The frame moved right by dx; answers the new frame.
rt::Rect move_x(platform::View& view, double dx);
// frame := the superview's bounds; answers them. NilReceiverError without superview.
rt::Rect fit_superview(platform::View& view);

// Adds the accessors to NSView.
void init_view();

}  // namespace tessarine
