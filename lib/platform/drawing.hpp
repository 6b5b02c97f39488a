// Drawing views through cairo into bitmaps (NSBitmapImageRep): cached display of a view's region,
// and PNG files of bitmaps, images and windows.
//
// Contract:
// - A bitmap representation is ARGB pixels, transparent when made, with a size in points
//   (setSize:) that starts as its size in pixels. colorAtX:y: counts y from the top row, as the
//   platform does, and answers 0xAARRGGBB (not premultiplied).
// - bitmapImageRepForCachingDisplayInRect: answers a transparent bitmap of the rectangle's size in
//   pixels (rounded up, one pixel a point). cacheDisplayInRect:toBitmapImageRep: draws the view's
//   rectangle (in its own coordinates, y up) over the whole bitmap, scaled when the sizes differ:
//   the view first, then its visible subviews back to front, each clipped to its frame. Hidden
//   views draw nothing.
// - What each class draws: a plain view nothing, a text field its text, an image view its image
//   scaled to its bounds, a box its border with its title over a gap in the border's top line, a
//   button its title (a checkbox its square, checked when on, beside it), a pop-up button its
//   selected item's title and its arrow, the text of a disabled control grey; a window's frame
//   view its title bar. A window's PNG has its background under the frame view's tree, and the
//   sheet attached to it (with the sheet's own sheet, and so on) drawn over it where it hangs.
// - Main thread only, like every view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/view.hpp"
#include "runtime/object.hpp"

using cairo_surface_t = struct _cairo_surface;

namespace platform {

class AppWindow;

class BitmapImageRep : public rt::Object {
 public:
  BitmapImageRep() : BitmapImageRep(0, 0) {}
  BitmapImageRep(int pixels_wide, int pixels_high);
  ~BitmapImageRep() override;
  BitmapImageRep(const BitmapImageRep&) = delete;

  int pixels_wide() const { return pixels_wide_; }  // pixelsWide
  int pixels_high() const { return pixels_high_; }  // pixelsHigh
  rt::Size size() const { return size_; }
  void set_size(rt::Size size) { size_ = size; }  // setSize:
  // colorAtX:y:, 0 outside the bitmap.
  std::uint32_t color_at(int x, int y) const;
  cairo_surface_t* surface() const { return surface_; }
  // Writes the bitmap as a PNG file; RuntimeError when it cannot.
  void write_png(const std::string& path) const;
  // The bitmap as the bytes of a PNG file, and a bitmap read from such bytes (RuntimeError for
  // bytes that are no PNG).
  std::string png_bytes() const;
  static std::shared_ptr<BitmapImageRep> from_png_bytes(std::string_view bytes);

 private:
  int pixels_wide_;
  int pixels_high_;
  rt::Size size_;
  cairo_surface_t* surface_;
};

// Draws the view and its subtree into the context, whose user space is the view's own coordinates.
void draw_view_tree(View& view, cairo_t* context, rt::Rect dirty_rect);
std::shared_ptr<BitmapImageRep> bitmap_for_caching_display(const View& view, rt::Rect rect);
void cache_display(View& view, rt::Rect rect, BitmapImageRep& rep);
// The window drawn as it shows, written as a PNG file.
void write_window_png(AppWindow& window, const std::string& path);
// Draws text with its baseline's left end at the point, in a y-up user space.
void draw_text(cairo_t* context, const std::string& text, rt::Point baseline, double font_size);
// How far the text advances at the font size.
double text_width(cairo_t* context, const std::string& text, double font_size);
// The window's title bar in the rectangle (the frame view's coordinates): its band, the title
// centred, the close, minimise and zoom buttons at the left.
void draw_title_bar(cairo_t* context, const AppWindow& window, rt::Rect bar);
// A toolbar's band in the rectangle, with its bottom line.
void draw_toolbar_band(cairo_t* context, rt::Rect band);
// The picture of general preferences (a grey gear), `side` pixels square.
std::shared_ptr<BitmapImageRep> general_preferences_picture(int side);

// Registers NSBitmapImageRep and the drawing messages of NSView, NSImage and NSWindow.
void init_drawing();

}  // namespace platform
