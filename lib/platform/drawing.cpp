/*
 * Renders views and windows into cairo ARGB32 surfaces held by BitmapImageRep, and registers the
 * runtime messages for bitmaps, images, views and windows. The view draw methods paint in a y-up
 * user space that context_for sets up over a bitmap. draw_view_tree walks a view's subviews,
 * clipping and translating into each one's bounds, and lets a runtime drawRect: replace the native
 * drawing. cache_display clears a region and redraws it into a bitmap. write_window_png draws a
 * window's frame view, then its chain of attached sheets, and writes the bitmap as PNG; images
 * show or write their first representation stretched to their size.
 */
#include "platform/drawing.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/box.hpp"
#include "platform/button.hpp"
#include "platform/control.hpp"
#include "platform/image.hpp"
#include "platform/preferences_window.hpp"
#include "platform/sheet.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr double text_font_size = 13;
// Between a text field's edges and its text.
constexpr double text_field_inset = 2;
constexpr double title_font_size = 11;
// Where a box's title starts, and the space left in its border on either side of it.
constexpr double box_title_inset = 10;
constexpr double box_title_gap = 3;
// The title bar: its band's shades from top to bottom, the title's size, the window buttons.
constexpr double title_bar_top_grey = 0.93;
constexpr double title_bar_bottom_grey = 0.84;
constexpr double window_title_font_size = 13;
constexpr double window_button_radius = 6;
constexpr double window_button_spacing = 20;
constexpr double window_button_first_x = 14;
// The toolbar: its band, the ground of the selected item, the side of the items' images.
constexpr double toolbar_grey = 0.89;
constexpr double selected_item_grey = 0.76;
constexpr double toolbar_image_side = 32;
// The window background, light grey as the platform's.
constexpr double window_background = 0.925;
// How many sheets deep a window's PNG draws.
constexpr std::size_t max_drawn_sheets = 8;

// A context drawing into the bitmap, with user space the rectangle `rect` of a y-up system
// stretched over the whole bitmap.
cairo_t* context_for(BitmapImageRep& rep, rt::Rect rect) {
  cairo_t* context = cairo_create(rep.surface());
  // Returning before the scale avoids dividing by a zero or negative size; such a context draws
  // unscaled and unclipped.
  if (rect.size.width <= 0 || rect.size.height <= 0) return context;
  const double sx = rep.pixels_wide() / rect.size.width;
  const double sy = rep.pixels_high() / rect.size.height;
  // The flip maps y-up user space onto cairo's y-down pixels. For rect {{10,20},{100,50}} on a
  // 200x100 bitmap, sx = sy = 2, and point (10,20) lands at device (0,100), the bitmap's bottom
  // edge.
  cairo_translate(context, 0, rep.pixels_high());
  cairo_scale(context, sx, -sy);
  cairo_translate(context, -rect.origin.x, -rect.origin.y);
  // Clipping to the rectangle keeps drawing outside it from spilling into the bitmap's pixels.
  cairo_rectangle(context, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(context);
  return context;
}

// Rectangles that do not overlap, or only touch, give a value-initialised rect. {{0,0},{10,10}}
// and {{5,5},{10,10}} give {{5,5},{5,5}}.
rt::Rect intersection(const rt::Rect& a, const rt::Rect& b) {
  const double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// Turns a failed cairo write into a RuntimeError that names the path and cairo's status text.
void check_written(cairo_status_t status, const std::string& path) {
  if (status != CAIRO_STATUS_SUCCESS)
    throw rt::RuntimeError("cannot write " + path + ": " + cairo_status_to_string(status));
}

// Text of an enabled control in black, of a disabled one in grey.
void set_text_colour(cairo_t* context, const Control& control) {
  const double grey = control.is_enabled() ? 0 : 0.55;
  cairo_set_source_rgb(context, grey, grey, grey);
}

}  // namespace

// --- bitmaps --------------------------------------------------------------------------------------

BitmapImageRep::BitmapImageRep(int pixels_wide, int pixels_high)
    : pixels_wide_(std::max(pixels_wide, 0)),
      pixels_high_(std::max(pixels_high, 0)),
      size_{double(pixels_wide_), double(pixels_high_)},
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels_wide_, pixels_high_)) {
  // Beyond cairo's limits (32767 pixels a side) or the memory at hand the surface is an error
  // object without pixels.
  if (const cairo_status_t status = cairo_surface_status(surface_); status != CAIRO_STATUS_SUCCESS) {
    // The surface is released here because a constructor that throws never runs the destructor.
    cairo_surface_destroy(surface_);
    throw rt::RuntimeError("cannot make a bitmap of " + std::to_string(pixels_wide_) + "x" +
                           std::to_string(pixels_high_) + " pixels: " + cairo_status_to_string(status));
  }
}

BitmapImageRep::~BitmapImageRep() { cairo_surface_destroy(surface_); }

// Answers the pixel as unpremultiplied ARGB packed into one word, with alpha in the top byte.
// Coordinates outside the bitmap and fully transparent pixels both give 0.
std::uint32_t BitmapImageRep::color_at(int x, int y) const {
  if (x < 0 || y < 0 || x >= pixels_wide_ || y >= pixels_high_) return 0;
  // Flushing makes pending cairo drawing reach the pixel data before it is read.
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // ARGB32 stores each pixel as a native-endian 32-bit word, so reading it whole puts alpha in
  // bits 24 to 31 on any byte order. Rows are stride bytes apart, which may exceed width times 4.
  const std::uint32_t pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  const std::uint32_t alpha = pixel >> 24;
  if (alpha == 0) return 0;
  // Cairo stores colour premultiplied by alpha, and this divides it back out, rounding to nearest.
  // With alpha 128 and stored red 64: (64*255 + 64) / 128 = 128.
  const auto unpremultiply = [alpha](std::uint32_t c) { return (c * 255 + alpha / 2) / alpha; };
  return (alpha << 24) | (unpremultiply((pixel >> 16) & 0xff) << 16) | (unpremultiply((pixel >> 8) & 0xff) << 8) |
         unpremultiply(pixel & 0xff);
}

void BitmapImageRep::write_png(const std::string& path) const {
  check_written(cairo_surface_write_to_png(surface_, path.c_str()), path);
}

std::string BitmapImageRep::png_bytes() const {
  std::string bytes;
  // Cairo hands the encoded PNG over in chunks, and each chunk is appended to the string passed as
  // the closure.
  const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_write_to_png_stream(surface_, append, &bytes);
  return bytes;
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::from_png_bytes(std::string_view bytes) {
  // The closure is a view over the input not yet read. A request for more than remains reports a
  // read error, which leaves the returned surface in an error state.
  const auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto& rest = *static_cast<std::string_view*>(closure);
    if (rest.size() < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(rest.data(), length, data);
    rest.remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(read, &bytes);
  // Input that is not a PNG, or is truncated, still yields a surface object, and that object must
  // be destroyed.
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    throw rt::RuntimeError("not a PNG image");
  }
  // The decoded pixels are copied into a runtime BitmapImageRep of the same size, so the result
  // can be sent messages.
  auto rep = rt::make<BitmapImageRep>(cairo_image_surface_get_width(png), cairo_image_surface_get_height(png));
  cairo_t* context = cairo_create(rep->surface());
  cairo_set_source_surface(context, png, 0, 0);
  // SOURCE replaces destination pixels, alpha included, instead of compositing over them.
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_paint(context);
  cairo_destroy(context);
  cairo_surface_destroy(png);
  return rep;
}

// Adding a null representation is ignored.
void Image::add_representation(const std::shared_ptr<BitmapImageRep>& rep) {
  if (rep) representations_.push_back(rep);
}

void Image::write_png(const std::string& path) const {
  if (representations_.empty()) throw rt::RuntimeError("cannot write " + path + ": the image has no representation");
  const BitmapImageRep& rep = *representations_.front();
  // The PNG takes the image's size in points rounded up, so 10.2 x 5 becomes 11 x 5. The first
  // representation is stretched to fill it, and any others are not drawn.
  const int width = static_cast<int>(std::ceil(size_.width)), height = static_cast<int>(std::ceil(size_.height));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* context = cairo_create(surface);
  // A zero-sized representation leaves the surface transparent and avoids a division by zero in
  // the scale.
  if (rep.pixels_wide() > 0 && rep.pixels_high() > 0) {
    cairo_scale(context, double(width) / rep.pixels_wide(), double(height) / rep.pixels_high());
    cairo_set_source_surface(context, rep.surface(), 0, 0);
    cairo_paint(context);
  }
  cairo_destroy(context);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  check_written(status, path);
}

// --- what views draw ------------------------------------------------------------------------------

void draw_text(cairo_t* context, const std::string& text, rt::Point baseline, double font_size) {
  // Saving and restoring keeps the translate, flip and font settings out of the caller's context.
  cairo_save(context);
  cairo_translate(context, baseline.x, baseline.y);
  cairo_scale(context, 1, -1);  // glyphs stand upright in a y-up space
  cairo_select_font_face(context, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(context, font_size);
  cairo_move_to(context, 0, 0);
  cairo_show_text(context, text.c_str());
  cairo_restore(context);
}

void TextField::draw(cairo_t* context, rt::Rect) {
  if (string_value().empty()) return;
  const rt::Rect b = bounds();
  // room is the width left beside the text inside the insets. Right alignment shifts the text by
  // all of it, centre alignment by half. For a 100-wide field with 60-wide text, room is 36, so
  // centred text starts 2 + 18 = 20 from the left edge.
  const double room = b.size.width - 2 * text_field_inset - text_width(context, string_value(), text_font_size);
  const double shift = alignment_ == NSRightTextAlignment ? room : alignment_ == NSCenterTextAlignment ? room / 2 : 0;
  set_text_colour(context, *this);
  // The baseline sits 4 points above the field's bottom edge.
  draw_text(context, string_value(), {b.origin.x + text_field_inset + shift, b.origin.y + 4}, text_font_size);
}

void ImageView::draw(cairo_t* context, rt::Rect) {
  // A null image, or an object that is not an Image, draws nothing.
  const auto* image = dynamic_cast<const Image*>(image_.get());
  if (!image || image->representations().empty()) return;
  const BitmapImageRep& rep = *image->representations().front();
  // A zero-sized bitmap is skipped, which avoids dividing by zero in the scale.
  if (rep.pixels_wide() == 0 || rep.pixels_high() == 0) return;
  const rt::Rect b = bounds();
  cairo_save(context);
  // The bitmap's top row at the view's top edge.
  cairo_translate(context, b.origin.x, b.origin.y + b.size.height);
  // The negative y factor turns the bitmap's y-down rows upright in y-up space, and both factors
  // stretch it over the view's bounds.
  cairo_scale(context, b.size.width / rep.pixels_wide(), -b.size.height / rep.pixels_high());
  cairo_set_source_surface(context, rep.surface(), 0, 0);
  cairo_paint(context);
  cairo_restore(context);
}

// Measures with the same font face and size that draw_text selects, so widths used for alignment
// match what is drawn.
double text_width(cairo_t* context, const std::string& text, double font_size) {
  cairo_save(context);
  cairo_select_font_face(context, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(context, font_size);
  cairo_text_extents_t extents;
  cairo_text_extents(context, text.c_str(), &extents);
  cairo_restore(context);
  // x_advance is how far the pen moves after the text, which includes trailing spacing.
  return extents.x_advance;
}

// The border, its top line through the middle of the title band with a gap where the title is.
void Box::draw(cairo_t* context, rt::Rect) {
  const rt::Rect b = bounds();
  const double band = title_band_height();
  // Half-point offsets put the 1-wide lines on pixel centres in an unscaled context, so they stay
  // one pixel sharp.
  const double left = b.origin.x + 0.5, right = b.origin.x + b.size.width - 0.5;
  const double bottom = b.origin.y + 0.5;
  // The top line runs through the middle of the title band. A band of 16 puts it 8.5 below the top
  // edge.
  const double top = b.origin.y + b.size.height - std::floor(band / 2) - 0.5;
  const double title_x = b.origin.x + box_title_inset;
  const double title_end = title_x + text_width(context, title_, title_font_size);
  cairo_set_source_rgb(context, 0.6, 0.6, 0.6);
  cairo_set_line_width(context, 1);
  // The path starts just left of the title and ends just right of it, which leaves the gap. With
  // no band it starts and ends at the top-left corner, closing the rectangle.
  cairo_move_to(context, band > 0 ? title_x - box_title_gap : left, top);
  cairo_line_to(context, left, top);
  cairo_line_to(context, left, bottom);
  cairo_line_to(context, right, bottom);
  cairo_line_to(context, right, top);
  // min keeps the gap's end from passing the right edge when the title is wider than the box.
  cairo_line_to(context, band > 0 ? std::min(title_end + box_title_gap, right) : left, top);
  cairo_stroke(context);
  if (band <= 0) return;
  cairo_set_source_rgb(context, 0, 0, 0);
  // The title's capitals stand about centred on the border line.
  draw_text(context, title_, {title_x, top - title_font_size * 0.36}, title_font_size);
}

namespace {

struct Colour {
  double red, green, blue;
};

// Close, minimise and zoom: the style mask bit that enables each, and its colour when enabled.
struct WindowButton {
  std::uint64_t mask;
  Colour colour;
};
// Drawn left to right in this order.
constexpr WindowButton window_buttons[] = {
    {NSClosableWindowMask, {1.0, 0.37, 0.34}},
    {NSMiniaturizableWindowMask, {1.0, 0.74, 0.18}},
    {NSResizableWindowMask, {0.16, 0.78, 0.25}},
};
// The colour of a button whose style mask bit is clear.
constexpr Colour disabled_window_button{0.8, 0.8, 0.8};

void stroke_frame(cairo_t* context, rt::Rect frame) {
  cairo_set_source_rgb(context, 0.45, 0.45, 0.45);
  cairo_set_line_width(context, 1);
  // The inset of half a point and the shrink by one keep the 1-wide line wholly inside the frame.
  cairo_rectangle(context, frame.origin.x + 0.5, frame.origin.y + 0.5, frame.size.width - 1, frame.size.height - 1);
  cairo_stroke(context);
}

}  // namespace

// A checkbox or radio button: its square on the left (checked when on) and its title beside it;
// other buttons: a frame around their centred title.
void Button::draw(cairo_t* context, rt::Rect) {
  const rt::Rect b = bounds();
  // Centres the text band vertically and lifts it 3 for the glyphs below the baseline. In a
  // 21-high button the baseline is (21 - 13) / 2 + 3 = 7 above the bottom.
  const double baseline = b.origin.y + (b.size.height - text_font_size) / 2 + 3;
  if (type_ == NSSwitchButton || type_ == NSRadioButton) {
    // The square is at most 14 points and shrinks in shorter buttons.
    const double side = std::min(14.0, b.size.height);
    const rt::Rect square{{b.origin.x + 2, b.origin.y + (b.size.height - side) / 2}, {side, side}};
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_rectangle(context, square.origin.x, square.origin.y, square.size.width, square.size.height);
    cairo_fill(context);
    stroke_frame(context, square);
    if (state_ == NSOnState) {
      set_text_colour(context, *this);
      cairo_set_line_width(context, 2);
      // A check mark: down from the square's left middle to near its bottom, then up to its
      // top-right corner.
      cairo_move_to(context, square.origin.x + 3, square.origin.y + side / 2);
      cairo_line_to(context, square.origin.x + side / 2 - 1, square.origin.y + 3);
      cairo_line_to(context, square.origin.x + side - 3, square.origin.y + side - 3);
      cairo_stroke(context);
    }
    set_text_colour(context, *this);
    draw_text(context, title_, {square.origin.x + side + 6, baseline}, text_font_size);
    return;
  }
  stroke_frame(context, b);
  set_text_colour(context, *this);
  // The title is centred horizontally by its measured width.
  draw_text(context, title_, {b.origin.x + (b.size.width - text_width(context, title_, text_font_size)) / 2, baseline},
            text_font_size);
}

// A frame showing the selected item's title, with the arrow of the menu on the right.
void PopUpButton::draw(cairo_t* context, rt::Rect) {
  const rt::Rect b = bounds();
  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_rectangle(context, b.origin.x, b.origin.y, b.size.width, b.size.height);
  cairo_fill(context);
  stroke_frame(context, b);
  set_text_colour(context, *this);
  draw_text(context, title_of_selected_item(), {b.origin.x + 8, b.origin.y + (b.size.height - text_font_size) / 2 + 3},
            text_font_size);
  const double mid = b.origin.y + b.size.height / 2;
  const double right = b.origin.x + b.size.width - 8;
  // A triangle whose apex is below its base, so the arrow points down in y-up space.
  cairo_move_to(context, right - 8, mid + 2);
  cairo_line_to(context, right, mid + 2);
  cairo_line_to(context, right - 4, mid - 4);
  cairo_close_path(context);
  cairo_fill(context);
}

namespace {

// The line under a title bar or toolbar.
void stroke_bottom_line(cairo_t* context, rt::Rect band) {
  cairo_set_source_rgb(context, 0.65, 0.65, 0.65);
  cairo_set_line_width(context, 1);
  cairo_move_to(context, band.origin.x, band.origin.y + 0.5);
  cairo_line_to(context, band.origin.x + band.size.width, band.origin.y + 0.5);
  cairo_stroke(context);
}

}  // namespace

void draw_title_bar(cairo_t* context, const AppWindow& window, rt::Rect bar) {
  const double top = bar.origin.y + bar.size.height;
  // The gradient runs from the bar's top to its bottom, so colour stop 0 is the top grey.
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, top, 0, bar.origin.y);
  cairo_pattern_add_color_stop_rgb(shade, 0, title_bar_top_grey, title_bar_top_grey, title_bar_top_grey);
  cairo_pattern_add_color_stop_rgb(shade, 1, title_bar_bottom_grey, title_bar_bottom_grey, title_bar_bottom_grey);
  cairo_rectangle(context, bar.origin.x, bar.origin.y, bar.size.width, bar.size.height);
  cairo_set_source(context, shade);
  cairo_fill(context);
  // The context keeps its own reference to the source, so the pattern can be released once the
  // fill is done.
  cairo_pattern_destroy(shade);
  stroke_bottom_line(context, bar);

  const double middle = bar.origin.y + bar.size.height / 2;
  // Button centres fall at 14, 34 and 54 from the bar's left edge.
  double x = bar.origin.x + window_button_first_x;
  for (const WindowButton& button : window_buttons) {
    const Colour c = (window.style_mask() & button.mask) ? button.colour : disabled_window_button;
    cairo_arc(context, x, middle, window_button_radius, 0, 2 * M_PI);
    cairo_set_source_rgb(context, c.red, c.green, c.blue);
    // fill_preserve keeps the circle's path so the same circle can be outlined in translucent
    // black.
    cairo_fill_preserve(context);
    cairo_set_source_rgba(context, 0, 0, 0, 0.2);
    cairo_stroke(context);
    x += window_button_spacing;
  }

  const double width = text_width(context, window.title(), window_title_font_size);
  cairo_set_source_rgb(context, 0.2, 0.2, 0.2);
  // The title is centred horizontally, and its baseline sits 0.36 of the font size below the
  // middle so that the capitals look centred.
  draw_text(context, window.title(),
            {bar.origin.x + (bar.size.width - width) / 2, middle - window_title_font_size * 0.36},
            window_title_font_size);
}

void draw_toolbar_band(cairo_t* context, rt::Rect band) {
  cairo_set_source_rgb(context, toolbar_grey, toolbar_grey, toolbar_grey);
  cairo_rectangle(context, band.origin.x, band.origin.y, band.size.width, band.size.height);
  cairo_fill(context);
  stroke_bottom_line(context, band);
}

// The selected item on a darker rounded ground; the image centred at the top, the label under it.
void ToolbarItemButton::draw(cairo_t* context, rt::Rect) {
  const rt::Rect b = bounds();
  if (state() == NSOnState) {
    const double r = 5, x0 = b.origin.x, y0 = b.origin.y, x1 = x0 + b.size.width, y1 = y0 + b.size.height;
    // A new sub-path keeps the first arc from being joined by a line to any current point. The
    // four arcs give corners of radius 5.
    cairo_new_sub_path(context);
    cairo_arc(context, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(context, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(context, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_arc(context, x1 - r, y0 + r, r, 3 * M_PI / 2, 2 * M_PI);
    cairo_close_path(context);
    cairo_set_source_rgb(context, selected_item_grey, selected_item_grey, selected_item_grey);
    cairo_fill(context);
  }
  const rt::ObjectRef* object = image_.if_object();
  const auto* picture = object ? dynamic_cast<const Image*>(object->get()) : nullptr;
  if (picture && !picture->representations().empty()) {
    const BitmapImageRep& rep = *picture->representations().front();
    if (rep.pixels_wide() > 0 && rep.pixels_high() > 0) {
      cairo_save(context);
      // The image's top edge sits 3 below the item's top. It is scaled to a 32-point square
      // whatever its pixel size, and flipped upright as in ImageView.
      cairo_translate(context, b.origin.x + (b.size.width - toolbar_image_side) / 2, b.origin.y + b.size.height - 3);
      cairo_scale(context, toolbar_image_side / rep.pixels_wide(), -toolbar_image_side / rep.pixels_high());
      cairo_set_source_surface(context, rep.surface(), 0, 0);
      cairo_paint(context);
      cairo_restore(context);
    }
  }
  set_text_colour(context, *this);
  // The label is centred horizontally, with its baseline 4 above the item's bottom.
  draw_text(context, title(),
            {b.origin.x + (b.size.width - text_width(context, title(), title_font_size)) / 2, b.origin.y + 4},
            title_font_size);
}

// Draws a gear with 8 teeth into a new square bitmap in plain pixel coordinates; the gear's
// symmetry makes a flip unneeded.
std::shared_ptr<BitmapImageRep> general_preferences_picture(int side) {
  auto rep = rt::make<BitmapImageRep>(side, side);
  cairo_t* context = cairo_create(rep->surface());
  // For side 32: centre 16, outer radius 14.72, inner 11.52, hole 4.48.
  const double c = side / 2.0, outer = side * 0.46, inner = side * 0.36, hole = side * 0.14;
  constexpr int teeth = 8;
  for (int i = 0; i < 2 * teeth; ++i) {
    // Steps through 16 angles with alternating outer and inner radius. Each angle contributes two
    // vertices half a step either side of it, so teeth and gaps have flat ends.
    const double angle = i * M_PI / teeth, radius = i % 2 == 0 ? outer : inner;
    cairo_line_to(context, c + radius * std::cos(angle - M_PI / (2 * teeth)),
                  c + radius * std::sin(angle - M_PI / (2 * teeth)));
    cairo_line_to(context, c + radius * std::cos(angle + M_PI / (2 * teeth)),
                  c + radius * std::sin(angle + M_PI / (2 * teeth)));
  }
  cairo_close_path(context);
  cairo_new_sub_path(context);
  // The hole is a separate sub-path traced in the opposite direction. Under cairo's default
  // winding fill rule it is left unfilled.
  cairo_arc_negative(context, c, c, hole, 2 * M_PI, 0);
  cairo_set_source_rgb(context, 0.45, 0.45, 0.48);
  cairo_fill(context);
  cairo_destroy(context);
  return rep;
}

void draw_view_tree(View& view, cairo_t* context, rt::Rect dirty_rect) {
  if (view.is_hidden()) return;
  // Saving and restoring around the view's own drawing keeps its state changes away from its
  // subviews.
  cairo_save(context);
  // A runtime subclass's drawRect: replaces the view's own drawing, as an override does.
  static const rt::Symbol draw_rect_selector("drawRect:");
  if (view.responds_to(draw_rect_selector)) {
    view.send(draw_rect_selector, dirty_rect);
  } else {
    view.draw(context, dirty_rect);
  }
  cairo_restore(context);
  for (const auto& subview : view.subviews()) {
    const rt::Rect frame = subview->frame();
    // Subviews outside the dirty rect are skipped. Checking the width is enough, because
    // intersection gives zero size whenever there is no overlap.
    const rt::Rect dirty = intersection(dirty_rect, frame);
    if (subview->is_hidden() || dirty.size.width <= 0) continue;
    const rt::Rect sub_bounds = subview->bounds();
    cairo_save(context);
    cairo_rectangle(context, frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
    cairo_clip(context);
    // Translating by the frame origin minus the bounds origin makes the subview's bounds
    // coordinates line up with its frame in the parent's space.
    cairo_translate(context, frame.origin.x - sub_bounds.origin.x, frame.origin.y - sub_bounds.origin.y);
    // The dirty rect is carried into the subview's bounds coordinates. With frame origin (10,10)
    // and bounds origin (0,0), a dirty origin of (15,12) becomes (5,2).
    draw_view_tree(
        *subview, context,
        {{dirty.origin.x - frame.origin.x + sub_bounds.origin.x, dirty.origin.y - frame.origin.y + sub_bounds.origin.y},
         dirty.size});
    cairo_restore(context);
  }
}

namespace {

// Whole pixels covering a length of points: none for a negative or undefined length, and no more
// than an int holds (the bitmap then refuses the size).
int pixels_for(double points) {
  constexpr double most = std::numeric_limits<int>::max();
  // The comparison is done in double before any cast, so huge or infinite lengths cannot overflow.
  // NaN fails both tests and gives 0.
  if (points >= most) return std::numeric_limits<int>::max();
  return points > 0 ? static_cast<int>(std::ceil(points)) : 0;
}

}  // namespace

std::shared_ptr<BitmapImageRep> bitmap_for_caching_display(const View&, rt::Rect rect) {
  // Only the rect's size counts: 10.5 x 4 points gives an 11 x 4 bitmap.
  return rt::make<BitmapImageRep>(pixels_for(rect.size.width), pixels_for(rect.size.height));
}

void cache_display(View& view, rt::Rect rect, BitmapImageRep& rep) {
  cairo_t* context = context_for(rep, rect);
  // The region is drawn afresh, as the platform caches it.
  cairo_save(context);
  // CLEAR makes every pixel inside context_for's clip transparent before the tree draws.
  cairo_set_operator(context, CAIRO_OPERATOR_CLEAR);
  cairo_paint(context);
  cairo_restore(context);
  draw_view_tree(view, context, rect);
  cairo_destroy(context);
}

namespace {

// The window's background and tree in its frame's rectangle of the context's user space (the
// screen's coordinates), then its attached sheet over it; a sheet is outlined, as it shows
// separate from its parent's content.
void draw_window(AppWindow& window, cairo_t* context, std::size_t depth) {
  const rt::Rect frame = window.frame();
  cairo_save(context);
  cairo_rectangle(context, frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
  cairo_clip(context);
  // After this translate, the frame view draws in window-local coordinates starting at (0,0).
  cairo_translate(context, frame.origin.x, frame.origin.y);
  cairo_set_source_rgb(context, window_background, window_background, window_background);
  cairo_paint(context);
  // The whole frame is dirty, given in window-local coordinates.
  draw_view_tree(*window.frame_view(), context, {{}, frame.size});
  // Only sheets are outlined; the top window at depth 0 is not.
  if (depth > 0) stroke_frame(context, {{}, frame.size});
  cairo_restore(context);
  // Bounded, as a sheet's parent cannot be its own sheet but a long chain should not recurse far.
  if (const auto sheet = attached_sheet(window); sheet && depth < max_drawn_sheets)
    draw_window(*sheet, context, depth + 1);
}

}  // namespace

void write_window_png(AppWindow& window, const std::string& path) {
  const rt::Rect frame = window.frame();
  // The bitmap covers the frame rounded up, and context_for maps the frame's screen rectangle onto
  // it. Sheets therefore land at their screen offset from the parent, and any part outside the
  // parent's frame is clipped away.
  BitmapImageRep rep(static_cast<int>(std::ceil(frame.size.width)), static_cast<int>(std::ceil(frame.size.height)));
  cairo_t* context = context_for(rep, frame);
  draw_window(window, context, 0);
  cairo_destroy(context);
  rep.write_png(path);
}

void init_drawing() {
  rt::Class& rep = rt::define_class<BitmapImageRep>("NSBitmapImageRep");
  // The pixel counts are widened to the 64-bit integer the runtime exchanges.
  rep.def("pixelsWide", [](BitmapImageRep& self) { return std::int64_t{self.pixels_wide()}; });
  rep.def("pixelsHigh", [](BitmapImageRep& self) { return std::int64_t{self.pixels_high()}; });
  rep.def("size", &BitmapImageRep::size);
  rep.def("setSize:", &BitmapImageRep::set_size);
  rep.def("colorAtX:y:", [](BitmapImageRep& self, std::int64_t x, std::int64_t y) {
    // The packed ARGB is widened to 64 bits, so a pixel with alpha at or above 128 stays
    // non-negative.
    return std::int64_t{self.color_at(static_cast<int>(x), static_cast<int>(y))};
  });
  rep.def("writePNGToFile:", &BitmapImageRep::write_png);

  rt::Class& view = rt::class_named("NSView");
  view.def("bitmapImageRepForCachingDisplayInRect:",
           [](View& self, rt::Rect rect) { return bitmap_for_caching_display(self, rect); });
  view.def("cacheDisplayInRect:toBitmapImageRep:",
           [](View& self, rt::Rect rect, BitmapImageRep& rep) { cache_display(self, rect, rep); });

  rt::Class& image = rt::class_named("NSImage");
  image.def("initWithSize:", [](Image& self, rt::Size size) {
    self.set_size(size);
    // Answers the receiver itself, as an init method does.
    return self.self();
  });
  image.def("size", &Image::size);
  image.def("setSize:", &Image::set_size);
  image.def("addRepresentation:", &Image::add_representation);
  image.def("representations", [](Image& self) { return self.representations(); });
  image.def("writePNGToFile:", &Image::write_png);

  rt::class_named("NSWindow").def("writePNGToFile:", [](AppWindow& self, const std::string& path) {
    write_window_png(self, path);
  });
}

}  // namespace platform
