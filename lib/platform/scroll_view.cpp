/*
 * Gives the clip view its document slot and gives the scroll view wheel handling. The handler
 * reads the clip view's bounds, computes a clamped new origin and moves there through
 * scroll_to_point.
 */
#include "platform/scroll_view.hpp"

#include <algorithm>

#include "platform/event.hpp"
#include "runtime/nilable.hpp"

namespace platform {

void ClipView::set_document_view(const std::shared_ptr<View>& view) {
  // Setting the current view again returns early, so the view is not removed and added back.
  if (view == document_view_) return;
  if (document_view_) document_view_->remove_from_superview();
  document_view_ = view;
  if (view) add_subview(view);
}

ScrollView::ScrollView() : ScrollView(rt::Rect{}) {}

ScrollView::ScrollView(rt::Rect frame) : View(frame), content_view_(rt::make<ClipView>(bounds())) {
  content_view_->set_autoresizing_mask(NSViewWidthSizable | NSViewHeightSizable);
  add_subview(content_view_);
}

void ScrollView::scroll_wheel(const std::shared_ptr<Event>& event) {
  const auto document = document_view();
  if (!document) return;
  const rt::Size visible = content_size(), whole = document->frame().size;
  const rt::Point at = content_view_->bounds().origin;
  // Clamps to [0, max(limit, 0)], so a document smaller than the visible area stays at origin 0.
  // For example, with width 100, visible 80, x 0 and deltaX -3, the new x is 0 + 30 = 30, clamped
  // to 20.
  const auto within = [](double value, double limit) { return std::clamp(value, 0.0, std::max(limit, 0.0)); };
  content_view_->scroll_to_point({within(at.x - event->delta_x() * scroll_line_length, whole.width - visible.width),
                                  within(at.y + event->delta_y() * scroll_line_length, whole.height - visible.height)});
}

void init_scroll_view() {
  rt::Class& view = rt::class_named("NSView");
  rt::Class& clip = define_view_class<ClipView>("NSClipView", view);
  clip.def("documentView", &ClipView::document_view);
  clip.def("setDocumentView:", rt::nil_allowed(&ClipView::set_document_view));
  clip.def("scrollToPoint:", &ClipView::scroll_to_point);
  rt::Class& scroll = define_view_class<ScrollView>("NSScrollView", view);
  scroll.def("contentView", &ScrollView::content_view);
  scroll.def("documentView", &ScrollView::document_view);
  scroll.def("setDocumentView:", rt::nil_allowed(&ScrollView::set_document_view));
  scroll.def("contentSize", &ScrollView::content_size);
}

}  // namespace platform
