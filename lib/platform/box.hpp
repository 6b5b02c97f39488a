// Boxes (NSBox): a view with a title around a content view.
//
// Contract:
// - A box is made with its content view (a plain view) as its one subview. setContentView: puts
//   another view in its place.
// - The title starts as "Title", as the platform's does. A box with a title has a title band of
//   box_title_band_height across its top, the title drawn in it over a gap in the border's top
//   line (which runs through the band's middle); a box whose title is empty has no band.
// - The content view fills the box's bounds less the title band and less the content margins
//   (contentViewMargins, default_box_content_margins at first) on every side; it is placed again
//   whenever the frame, the title or the margins change.
// - sizeToFit makes the box enclose its content view's subviews: the content view takes the size
//   of their union and they move so that the union's corner is at its origin; the box takes that
//   size plus the margins on both sides and the title band, keeping its origin.
// - Main thread only, like every view.
#pragma once

#include <memory>
#include <string>

#include "platform/view.hpp"

namespace platform {

inline constexpr const char* default_box_title = "Title";
inline constexpr double box_title_band_height = 16;
inline constexpr rt::Size default_box_content_margins{5, 5};

class Box : public View {
 public:
  Box();
  explicit Box(rt::Rect frame);

  const std::string& title() const { return title_; }
  void set_title(std::string title);  // setTitle:
  const std::shared_ptr<View>& content_view() const { return content_view_; }
  void set_content_view(const std::shared_ptr<View>& view);   // setContentView:
  rt::Size content_view_margins() const { return margins_; }  // contentViewMargins
  void set_content_view_margins(rt::Size margins);            // setContentViewMargins:
  double title_band_height() const { return title_.empty() ? 0 : box_title_band_height; }
  void set_frame(const rt::Rect& frame) override;
  void size_to_fit();                                         // sizeToFit
  void draw(cairo_t* context, rt::Rect dirty_rect) override;  // drawing.cpp

 protected:
  std::string description_details() const override;

 private:
  // Where the content view lies in the box's bounds.
  rt::Rect content_frame() const;
  void place_content_view();

  std::string title_ = default_box_title;
  rt::Size margins_ = default_box_content_margins;
  std::shared_ptr<View> content_view_;
};

// Registers NSBox; NSView must be registered.
void init_box();

}  // namespace platform
