/*
 * Tests the Math module's to_radian:, which answers a real value even for 0. It also tests two
 * rectangle helpers: building a rectangle around a centre point, and its top y, which is the
 * origin y plus the height.
 */
#include "tessarine/ui/geometry.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "runtime/class.hpp"

#include "../kit_test_support.hpp"

namespace {

using rt::Value;

TEST(Geometry, ToRadianMultipliesThenDivides) {
  rt::Module& math = *rt::find_module("Math");
  EXPECT_EQ(math.send("to_radian:", 180), Value(std::numbers::pi));
  EXPECT_EQ(math.send("to_radian:", 90), Value(std::numbers::pi / 2));
  EXPECT_EQ(math.send("to_radian:", 0), Value(0.0));
  EXPECT_TRUE(math.send("to_radian:", 0).is(rt::Kind::real));
}

TEST(Geometry, RectangleHelpers) {
  rt::Class& rectangle_type = rt::value_class(rt::Kind::rect);
  // Centre (60,45) with size 100 by 50 gives origin (60-50, 45-25) = (10,20), and top_y of that
  // rectangle is 20+50 = 70.
  EXPECT_EQ(rectangle_type.send("rect_with_center", rt::Point{60, 45}, 100, 50), Value(rt::Rect{{10, 20}, {100, 50}}));
  EXPECT_EQ(rt::send(Value(rt::Rect{{10, 20}, {100, 50}}), "top_y"), Value(70.0));
}

}  // namespace
