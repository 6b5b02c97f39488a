// Boxes (NSBox): a view with a title around a content view.
//
// Contract:
// - A box is made with its content view (a plain view) as its one subview, filling its bounds
//   and resized with it. setContentView: puts another view in its place, at the same frame.
// - The title starts as "Title", as the platform's does.
// - Main thread only, like every view.
#pragma once

#include <memory>
#include <string>

#include "platform/view.hpp"

namespace platform {

inline constexpr const char* default_box_title = "Title";

class Box : public View {
 public:
  Box();
  explicit Box(rt::Rect frame);

  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }
  const std::shared_ptr<View>& content_view() const { return content_view_; }
  void set_content_view(const std::shared_ptr<View>& view);  // setContentView:
  void draw(cairo_t* context, rt::Rect dirty_rect) override;  // drawing.cpp

 protected:
  std::string description_details() const override;

 private:
  std::string title_ = default_box_title;
  std::shared_ptr<View> content_view_;
};

// Registers NSBox; NSView must be registered.
void init_box();

}  // namespace platform
