// The platform's geometry functions on points, sizes and rectangles (NSMakeRect, NSUnionRect,
// NSMouseInRect …), in points as doubles, y up. Pure functions of their arguments.
#pragma once

#include "runtime/value.hpp"

namespace platform {

constexpr rt::Rect make_rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }
inline constexpr rt::Rect zero_rect{};

constexpr double min_x(const rt::Rect& r) { return r.origin.x; }
constexpr double min_y(const rt::Rect& r) { return r.origin.y; }
constexpr double max_x(const rt::Rect& r) { return r.origin.x + r.size.width; }
constexpr double max_y(const rt::Rect& r) { return r.origin.y + r.size.height; }
constexpr double mid_x(const rt::Rect& r) { return r.origin.x + r.size.width / 2; }
constexpr double mid_y(const rt::Rect& r) { return r.origin.y + r.size.height / 2; }

// NSIsEmptyRect: no positive width or no positive height.
constexpr bool is_empty_rect(const rt::Rect& r) { return !(r.size.width > 0 && r.size.height > 0); }

// NSUnionRect: the smallest rectangle holding both; an empty rectangle contributes nothing, and
// two empty ones give the zero rectangle.
rt::Rect union_rect(const rt::Rect& a, const rt::Rect& b);

// NSMouseInRect: the point is inside when minX <= x < maxX and, in a non-flipped system,
// minY < y <= maxY (the edge nearest the bottom of the screen is outside); in a flipped one
// minY <= y < maxY.
constexpr bool mouse_in_rect(const rt::Point& p, const rt::Rect& r, bool flipped) {
  if (p.x < min_x(r) || p.x >= max_x(r)) return false;
  return flipped ? p.y >= min_y(r) && p.y < max_y(r) : p.y > min_y(r) && p.y <= max_y(r);
}

// NSPointInRect: NSMouseInRect in a flipped system.
constexpr bool point_in_rect(const rt::Point& p, const rt::Rect& r) { return mouse_in_rect(p, r, true); }

}  // namespace platform
