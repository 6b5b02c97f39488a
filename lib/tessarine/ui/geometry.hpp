// The geometry module: `to_radian:` on the math helpers (`Math`), and the rectangle helpers the
// view operations rely on: `rect_with_center` on the rectangle type (NSValue) and `top_y` on
// rectangles.
//
// Pure functions; safe from any thread.
#pragma once

#include "runtime/value.hpp"

namespace tessarine {

// degrees × π / 180.0
double to_radian(double degrees);
// The rectangle of that width and height whose centre is the point.
rt::Rect rect_with_center(rt::Point center, double width, double height);
// The top edge: origin y plus height.
inline double top_y(const rt::Rect& rect) { return rect.origin.y + rect.size.height; }

// Adds `to_radian:` to Math, `rect_with_center` to the rectangle type and `top_y` to rectangles.
void init_geometry();

}  // namespace tessarine
