#include "platform/box.hpp"

#include <gtest/gtest.h>

#include "platform/geometry.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

TEST(Box, SizeToFitEnclosesItsContentsSubviews) {
  auto box = rt::make<Box>(make_rect(10, 20, 50, 50));
  auto high = rt::make<View>(make_rect(5, 40, 100, 30));
  auto low = rt::make<View>(make_rect(0, -20, 30, 20));
  box->content_view()->add_subview(high);
  box->content_view()->add_subview(low);
  rt::send(box, "sizeToFit");
  EXPECT_EQ(box->frame(), make_rect(10, 20, 105, 90));
  EXPECT_EQ(box->content_view()->frame(), make_rect(0, 0, 105, 90));
  EXPECT_EQ(high->frame(), make_rect(5, 60, 100, 30));
  EXPECT_EQ(low->frame(), make_rect(0, 0, 30, 20));
}

}  // namespace
}  // namespace platform
