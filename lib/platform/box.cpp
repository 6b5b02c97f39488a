#include "platform/box.hpp"

#include "platform/geometry.hpp"
#include "runtime/nilable.hpp"

namespace platform {

Box::Box() : Box(rt::Rect{}) {}

Box::Box(rt::Rect frame) : View(frame) { set_content_view(rt::make<View>()); }

void Box::set_content_view(const std::shared_ptr<View>& view) {
  if (view == content_view_) return;
  if (content_view_) content_view_->remove_from_superview();
  content_view_ = view;
  if (!view) return;
  view->set_frame(bounds());
  view->set_autoresizing_mask(NSViewWidthSizable | NSViewHeightSizable);
  add_subview(view);
}

std::string Box::description_details() const { return rt::quote(title_); }

namespace {

// sizeToFit: the box takes the size of the smallest rectangle around its content's subviews, which
// move with the rectangle's corner to the content's origin; the box's origin stays.
void size_box_to_fit(Box& box) {
  const auto& content = box.content_view();
  if (!content || content->subviews().empty()) return;
  rt::Rect around = zero_rect;
  for (const auto& view : content->subviews()) around = union_rect(around, view->frame());
  for (const auto& view : content->subviews()) {
    const rt::Rect frame = view->frame();
    view->set_frame_origin({frame.origin.x - around.origin.x, frame.origin.y - around.origin.y});
  }
  box.set_frame_size(around.size);
  content->set_frame({{0, 0}, around.size});
}

}  // namespace

void init_box() {
  rt::Class& box = define_view_class<Box>("NSBox", rt::class_named("NSView"));
  box.def("title", &Box::title);
  box.def("setTitle:", &Box::set_title);
  box.def("contentView", &Box::content_view);
  box.def("setContentView:", rt::nil_allowed(&Box::set_content_view));
  box.def("sizeToFit", [](Box& self) { size_box_to_fit(self); });
}

}  // namespace platform
