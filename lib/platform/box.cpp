#include "platform/box.hpp"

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

void init_box() {
  rt::Class& box = define_view_class<Box>("NSBox", rt::class_named("NSView"));
  box.def("title", &Box::title);
  box.def("setTitle:", &Box::set_title);
  box.def("contentView", &Box::content_view);
  box.def("setContentView:", &Box::set_content_view);
}

}  // namespace platform
