/*
 * Implements the geometry helpers and registers them: to_radian: on Math, rect_with_center as a
 * class operation of the rectangle value class, and top_y on rectangles.
 */
#include "tessarine/ui/geometry.hpp"

#include <numbers>

#include "runtime/class.hpp"

namespace tessarine {

// For example, 90 gives π/2, about 1.5708.
double to_radian(double degrees) { return degrees * std::numbers::pi / 180.0; }

rt::Rect rect_with_center(rt::Point center, double width, double height) {
  // The origin is the centre less half of each size. For example, centre (10,10) with width 4 and
  // height 2 gives origin (8,9).
  return {{center.x - width / 2, center.y - height / 2}, {width, height}};
}

void init_geometry() {
  rt::define_module("Math").define_singleton_method("to_radian:", rt::module_function(to_radian));

  rt::Class& rectangle_type = rt::value_class(rt::Kind::rect);
  rectangle_type.def_class("rect_with_center", [](rt::Object&, rt::Point center, double width, double height) {
    return rect_with_center(center, width, height);
  });
  rectangle_type.def("top_y", [](const rt::Value& self) { return top_y(self.as_rect()); });
}

}  // namespace tessarine
