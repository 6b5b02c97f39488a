/*
 * Checks Box layout and drawing: sizeToFit resizes the box around its content view's subviews plus
 * margins and a title band, and the title is drawn in a gap of the top border line. Drawing goes
 * through bitmap_for_caching_display and cache_display into a bitmap read back pixel by pixel.
 */
#include "platform/box.hpp"

#include <gtest/gtest.h>

#include "platform/drawing.hpp"
#include "platform/geometry.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

constexpr double band = box_title_band_height;

TEST(Box, SizeToFitEnclosesItsContentsSubviewsWithTheMarginsAndTheTitleBand) {
  auto box = rt::make<Box>(make_rect(10, 20, 50, 50));
  auto high = rt::make<View>(make_rect(5, 40, 100, 30));
  auto low = rt::make<View>(make_rect(0, -20, 30, 20));
  box->content_view()->add_subview(high);
  box->content_view()->add_subview(low);
  // The subviews span x 0 to 105 and y -20 to 70, a 105 by 90 area; with 5-point margins the box
  // grows by 10 plus the band, keeps its origin, and both subviews shift up 20 so the lower one
  // sits at y 0.
  rt::send(box, "sizeToFit");
  EXPECT_EQ(box->frame(), make_rect(10, 20, 105 + 10, 90 + 10 + band));
  EXPECT_EQ(box->content_view()->frame(), make_rect(5, 5, 105, 90));
  EXPECT_EQ(high->frame(), make_rect(5, 60, 100, 30));
  EXPECT_EQ(low->frame(), make_rect(0, 0, 30, 20));

  // Without a title there is no band; other margins move the content in.
  box->set_title("");
  rt::send(box, "setContentViewMargins:", rt::Size{12, 8});
  EXPECT_EQ(rt::send(box, "contentViewMargins"), rt::Value(rt::Size{12, 8}));
  rt::send(box, "sizeToFit");
  // With margins 12 by 8 the box is 105 + 2 × 12 wide and 90 + 2 × 8 high, and the content view
  // starts at (12, 8).
  EXPECT_EQ(box->frame(), make_rect(10, 20, 105 + 24, 90 + 16));
  EXPECT_EQ(box->content_view()->frame(), make_rect(12, 8, 105, 90));
}

// The box drawn into a bitmap of its size: colorAtX:y: counts rows from the top.
TEST(Box, DrawsItsTitleOverAGapInTheBorderAboveTheContent) {
  auto box = rt::make<Box>(make_rect(0, 0, 200, 80));
  box->set_title("Options");
  auto rep = bitmap_for_caching_display(*box, box->bounds());
  cache_display(*box, box->bounds(), *rep);
  // An exact match on the one border colour the box is expected to draw.
  const auto grey = [&](int x, int y) { return rep->color_at(x, y) == 0xFF999999u; };
  // Half the band height, truncated to a whole row.
  const int border_row = static_cast<int>(band / 2);  // the top line, in the band's middle
  EXPECT_TRUE(grey(0, 40)) << "the left edge";
  EXPECT_TRUE(grey(100, 79)) << "the bottom edge";
  EXPECT_TRUE(grey(4, border_row)) << "the top line before the title";
  EXPECT_TRUE(grey(190, border_row)) << "the top line after the title";
  int line_in_gap = 0, dark_in_band = 0;
  // Columns 12 to 49 lie where the title is drawn: none may show the border on its row, and over
  // 20 band pixels must pass the darkness test.
  for (int x = 12; x < 50; ++x) {
    if (grey(x, border_row)) ++line_in_gap;
    for (int y = 0; y < static_cast<int>(band); ++y)
      if ((rep->color_at(x, y) >> 24) != 0 && (rep->color_at(x, y) & 0xFF) < 0x60) ++dark_in_band;
  }
  EXPECT_EQ(line_in_gap, 0) << "the title stands in a gap of the line";
  EXPECT_GT(dark_in_band, 20) << "the title's letters, in the band";
  // Nothing of the title inside the content area.
  for (int x = 2; x < 198; ++x)
    for (int y = static_cast<int>(band) + 2; y < 78; ++y) ASSERT_EQ(rep->color_at(x, y), 0u) << x << "," << y;
}

}  // namespace
}  // namespace platform
