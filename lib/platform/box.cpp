/*
 * Keeps one content view as the box's subview and derives that view's frame from the box's size,
 * its margins and the height of the title band, recomputing it after any of the three changes.
 * size_to_fit works the other way: it sizes the content view around its own subviews and then
 * grows the box to match. init_box exposes these operations to the runtime under NSBox selector
 * names.
 */
#include "platform/box.hpp"

#include <algorithm>

#include "platform/geometry.hpp"
#include "runtime/nilable.hpp"

namespace platform {

Box::Box() : Box(rt::Rect{}) {}

// The default constructor delegates here with an empty rect, so the first content view starts with
// zero size because content_frame clamps negative sizes to 0.
Box::Box(rt::Rect frame) : View(frame) { set_content_view(rt::make<View>()); }

void Box::set_title(std::string title) {
  title_ = std::move(title);
  place_content_view();
}

void Box::set_content_view(const std::shared_ptr<View>& view) {
  // Passing the current view again returns early, so the view is not detached and re-added.
  if (view == content_view_) return;
  // The old view is detached before the new one is stored, so a nil argument leaves the box empty
  // and skips placement.
  if (content_view_) content_view_->remove_from_superview();
  content_view_ = view;
  if (!view) return;
  add_subview(view);
  place_content_view();
}

void Box::set_content_view_margins(rt::Size margins) {
  margins_ = margins;
  place_content_view();
}

void Box::set_frame(const rt::Rect& frame) {
  View::set_frame(frame);
  place_content_view();
}

rt::Rect Box::content_frame() const {
  const rt::Size size = frame().size;
  // Example: a 100x60 box with 5x5 margins and a title gives origin (5,5) and size (90, 60-10-16 =
  // 34).
  return {{margins_.width, margins_.height},
          {std::max(size.width - 2 * margins_.width, 0.0),
           std::max(size.height - 2 * margins_.height - title_band_height(), 0.0)}};
}

void Box::place_content_view() {
  if (content_view_) content_view_->set_frame(content_frame());
}

void Box::size_to_fit() {
  if (!content_view_ || content_view_->subviews().empty()) return;
  rt::Rect around = zero_rect;
  // around accumulates the union of every subview's frame.
  for (const auto& view : content_view_->subviews()) around = union_rect(around, view->frame());
  for (const auto& view : content_view_->subviews()) {
    const rt::Rect frame = view->frame();
    // Example: if around starts at (10,20), a subview at (10,20) moves to (0,0) and one at (30,40)
    // moves to (20,20).
    view->set_frame_origin({frame.origin.x - around.origin.x, frame.origin.y - around.origin.y});
  }
  // The content view first, so that its subviews are not moved by its autoresizing.
  content_view_->set_frame({content_view_->frame().origin, around.size});
  // Example: a union of 80x30 with 5x5 margins and a title gives a 90x56 box.
  set_frame_size(
      {around.size.width + 2 * margins_.width, around.size.height + 2 * margins_.height + title_band_height()});
}

std::string Box::description_details() const { return rt::quote(title_); }

void init_box() {
  rt::Class& box = define_view_class<Box>("NSBox", rt::class_named("NSView"));
  box.def("title", &Box::title);
  box.def("setTitle:", &Box::set_title);
  box.def("contentView", &Box::content_view);
  // nil_allowed lets callers pass nil, which leaves the box with no content view.
  box.def("setContentView:", rt::nil_allowed(&Box::set_content_view));
  box.def("contentViewMargins", &Box::content_view_margins);
  box.def("setContentViewMargins:", &Box::set_content_view_margins);
  box.def("sizeToFit", &Box::size_to_fit);
}

}  // namespace platform
