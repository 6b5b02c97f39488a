// What buttons and pop-up buttons draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/button.hpp"
#include "platform/drawing.hpp"

namespace platform {
namespace {

// The view drawn into a bitmap of its own size.
std::shared_ptr<BitmapImageRep> drawn(View& view) {
  const rt::Rect bounds = view.bounds();
  auto rep = bitmap_for_caching_display(view, bounds);
  cache_display(view, bounds, *rep);
  return rep;
}

// Pixels of the region (x, y from the top row) whose red channel is below `below`.
int pixels_darker_than(const BitmapImageRep& rep, int x0, int y0, int width, int height, std::uint32_t below) {
  int count = 0;
  for (int x = x0; x < x0 + width; ++x)
    for (int y = y0; y < y0 + height; ++y)
      if (((rep.color_at(x, y) >> 16) & 0xFF) < below && (rep.color_at(x, y) >> 24) != 0) ++count;
  return count;
}

TEST(ButtonDrawing, ACheckboxShowsItsMarkOnlyWhenOn) {
  auto checkbox = rt::make<Button>(rt::Rect{{0, 0}, {120, 20}});
  checkbox->set_button_type(NSSwitchButton);
  checkbox->set_title("Option");
  // The square is 14 points at x 2, centred: rows 3 to 16 from the top; its inside is 4 to 15.
  EXPECT_EQ(pixels_darker_than(*drawn(*checkbox), 5, 5, 9, 9, 0x80), 0) << "an empty square";
  EXPECT_EQ(drawn(*checkbox)->color_at(8, 10), 0xFFFFFFFFu);
  checkbox->set_state(NSOnState);
  EXPECT_GT(pixels_darker_than(*drawn(*checkbox), 5, 5, 9, 9, 0x80), 5) << "the check mark";
  EXPECT_GT(pixels_darker_than(*drawn(*checkbox), 22, 0, 60, 20, 0x40), 10) << "the title in black";
}

TEST(ButtonDrawing, DisabledControlsShowGreyText) {
  auto button = rt::make<Button>(rt::Rect{{0, 0}, {120, 24}});
  button->set_title("Press");
  EXPECT_GT(pixels_darker_than(*drawn(*button), 30, 2, 60, 20, 0x40), 10);
  button->set_enabled(false);
  EXPECT_EQ(pixels_darker_than(*drawn(*button), 30, 2, 60, 20, 0x40), 0) << "no black text";
  EXPECT_GT(pixels_darker_than(*drawn(*button), 30, 2, 60, 20, 0xC0), 10) << "grey text";
}

TEST(ButtonDrawing, APopUpShowsItsSelectedItemAndItsArrow) {
  auto pop_up = rt::make<PopUpButton>(rt::Rect{{0, 0}, {150, 26}});
  EXPECT_EQ(pixels_darker_than(*drawn(*pop_up), 8, 2, 100, 22, 0x40), 0) << "nothing selected, no title";
  pop_up->add_item_with_title("Safari");
  EXPECT_GT(pixels_darker_than(*drawn(*pop_up), 8, 2, 100, 22, 0x40), 10) << "the selected item's title";
  EXPECT_GT(pixels_darker_than(*drawn(*pop_up), 130, 8, 14, 10, 0x40), 5) << "the arrow";
}

}  // namespace
}  // namespace platform
