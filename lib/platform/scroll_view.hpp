// Scroll views (NSScrollView) and the clip views they show their document through (NSClipView).
//
// Contract:
// - A clip view shows its document view (its one subview) through its bounds: scrollToPoint:
//   moves the bounds origin, so the document's point there is at the clip view's bottom left.
// - A scroll view is made with a clip view (its contentView) filling it and resized with it; its
//   documentView is the clip view's. Scrollers take no room here.
// - scrollWheel: scrolls the document by the event's deltas, scroll_line_length points a unit
//   (deltaY > 0 moves towards the document's top), kept within the document.
// - Main thread only, like every view.
#pragma once

#include <memory>

#include "platform/view.hpp"

namespace platform {

class ClipView : public View {
 public:
  using View::View;

  const std::shared_ptr<View>& document_view() const { return document_view_; }
  void set_document_view(const std::shared_ptr<View>& view);           // setDocumentView:
  void scroll_to_point(rt::Point point) { set_bounds_origin(point); }  // scrollToPoint:

 private:
  std::shared_ptr<View> document_view_;
};

inline constexpr double scroll_line_length = 10;

class ScrollView : public View {
 public:
  ScrollView();
  explicit ScrollView(rt::Rect frame);

  const std::shared_ptr<ClipView>& content_view() const { return content_view_; }  // contentView
  std::shared_ptr<View> document_view() const { return content_view_->document_view(); }
  void set_document_view(const std::shared_ptr<View>& view) { content_view_->set_document_view(view); }
  rt::Size content_size() const { return content_view_->frame().size; }  // contentSize
  void scroll_wheel(const std::shared_ptr<Event>& event) override;

 private:
  std::shared_ptr<ClipView> content_view_;
};

// Registers NSClipView and NSScrollView; NSView must be registered.
void init_scroll_view();

}  // namespace platform
