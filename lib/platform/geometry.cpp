/*
 * Computes the smallest rectangle spanning two others, taking their outer edges and letting an
 * empty rectangle contribute nothing.
 */
#include "platform/geometry.hpp"

#include <algorithm>

namespace platform {

rt::Rect union_rect(const rt::Rect& a, const rt::Rect& b) {
  if (is_empty_rect(a)) return is_empty_rect(b) ? zero_rect : b;
  if (is_empty_rect(b)) return a;
  const double x = std::min(min_x(a), min_x(b));
  const double y = std::min(min_y(a), min_y(b));
  return make_rect(x, y, std::max(max_x(a), max_x(b)) - x, std::max(max_y(a), max_y(b)) - y);
}

}  // namespace platform
