// What a window draws: its title bar, and the sheet hanging from it in the window's PNG.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/box.hpp"
#include "platform/drawing.hpp"
#include "platform/geometry.hpp"
#include "platform/platform.hpp"
#include "platform/sheet.hpp"
#include "platform/task_environment.hpp"
#include "platform/window.hpp"

namespace platform {
namespace {

// A PNG file's pixels as 0xRRGGBB, y counting up from the bottom row as the window's do.
class PngPixels {
 public:
  explicit PngPixels(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {
    cairo_surface_flush(surface_);
  }
  ~PngPixels() { cairo_surface_destroy(surface_); }
  PngPixels(const PngPixels&) = delete;
  PngPixels& operator=(const PngPixels&) = delete;

  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  std::uint32_t at(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + cairo_image_surface_get_stride(surface_) * (height() - 1 - y);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  // Pixels of the region whose blue channel is below `below`.
  int dark(int x0, int y0, int w, int h, std::uint32_t below = 0x60) const {
    int count = 0;
    for (int x = x0; x < x0 + w; ++x)
      for (int y = y0; y < y0 + h; ++y)
        if ((at(x, y) & 0xFF) < below) ++count;
    return count;
  }

 private:
  cairo_surface_t* surface_;
};

class WindowDrawingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_platform(); }
  ~WindowDrawingTest() override { std::filesystem::remove(path); }

  TaskEnvironment env;
  std::string path =
      (std::filesystem::temp_directory_path() / ("window-drawing-" + std::to_string(getpid()) + ".png")).string();
};

TEST_F(WindowDrawingTest, TheTitleBarShowsTheTitleCentredAndTheWindowButtons) {
  auto window = rt::make<AppWindow>(make_rect(0, 0, 300, 100), NSTitledWindowMask | NSClosableWindowMask);
  window->set_title("Settings");
  write_window_png(*window, path);
  const PngPixels png(path);
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(png.height(), 100 + static_cast<int>(title_bar_height));
  const int bar = 100;  // the title bar's bottom row
  // The title: dark letters about the middle, none towards the right end.
  EXPECT_GT(png.dark(120, bar + 4, 60, 14), 20) << "the title";
  EXPECT_EQ(png.dark(220, bar + 2, 80, 18), 0) << "nothing right of the title";
  EXPECT_EQ(png.dark(0, 0, 300, bar - 1), 0) << "nothing of the bar in the content area";
  // Close is red (the window is closable), minimise and zoom grey (it is neither).
  const std::uint32_t close = png.at(14, bar + 11), minimise = png.at(34, bar + 11), zoom = png.at(54, bar + 11);
  EXPECT_GT((close >> 16) & 0xFF, 0xE0u);
  EXPECT_LT((close >> 8) & 0xFF, 0x80u);
  EXPECT_EQ(minimise, 0xCCCCCCu);
  EXPECT_EQ(zoom, 0xCCCCCCu);
}

TEST_F(WindowDrawingTest, ASheetHangsFromTheBottomOfTheTitleBarAndToolbarAndIsDrawnOverItsParent) {
  auto parent = rt::make<AppWindow>(make_rect(100, 100, 400, 300), NSTitledWindowMask);
  parent->set_toolbar_view(rt::make<View>(make_rect(0, 0, 10, 40)));
  EXPECT_EQ(parent->frame(), make_rect(100, 100, 400, 300 + title_bar_height)) << "the toolbar takes content space";
  EXPECT_EQ(parent->content_view()->frame(), make_rect(0, 0, 400, 300 - 40));
  EXPECT_EQ(parent->toolbar_view()->frame(), make_rect(0, 260, 400, 40));

  auto sheet = rt::make<AppWindow>(make_rect(0, 0, 200, 100), 0);
  auto box = rt::make<Box>(make_rect(10, 10, 180, 80));
  box->set_title("");
  sheet->content_view()->add_subview(box);
  begin_sheet(parent, sheet, nullptr);
  EXPECT_EQ(sheet->frame(), make_rect(200, 260, 200, 100));

  write_window_png(*parent, path);
  const PngPixels png(path);
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(png.width(), 400);
  // The sheet's box, in the parent's PNG: the sheet lies at (100, 160) in the parent's frame.
  EXPECT_EQ(png.at(100 + 10, 160 + 50), 0x999999u) << "the box's left edge";
  EXPECT_EQ(png.at(100 + 100, 160 + 10), 0x999999u) << "the box's bottom edge";
  EXPECT_EQ(png.at(100 + 100, 160 + 100 - 1), 0x737373u) << "the sheet's outline at its top, under the toolbar";
  EXPECT_EQ(png.at(50, 150), 0xECECECu) << "the parent's background beside the sheet";
}

}  // namespace
}  // namespace platform
