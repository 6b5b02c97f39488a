/*
 * Keeps a tree of views. Each view owns its subviews through shared pointers, held back to front,
 * and reaches its superview by a plain pointer that the destructor and detach clear. A frame is in
 * the superview's coordinates and is shifted by the bounds origin, and a change of a frame's size
 * moves the subviews by their autoresizing masks. Hit testing walks the tree front to back and
 * sends hitTest: as a message only to views whose class or self redefines it. init_view registers
 * all of this as NSView, along with decoding from interface files.
 */
#include "platform/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/geometry.hpp"
#include "platform/interface_file.hpp"
#include "platform/window.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

// How the change of a superview's length along one axis moves and resizes a view along it: the
// change is shared evenly among the flexible parts the mask names.
void autoresize_axis(double& origin, double& length, double delta, bool min_flexible, bool size_flexible,
                     bool max_flexible) {
  const int flexible = int(min_flexible) + int(size_flexible) + int(max_flexible);
  // Example: a delta of 30 with the low margin and the size flexible gives a share of 15, so the
  // origin moves 15 and the length grows 15; a flexible high margin needs no change, being
  // whatever lies beyond the view.
  if (flexible == 0 || delta == 0) return;
  const double share = delta / flexible;
  if (min_flexible) origin += share;
  if (size_flexible) length += share;
}

// A length as descriptions show it: whole numbers without a fraction.
std::string length_text(double value) {
  // Negative zero compares equal to zero, and assigning zero makes it positive; "%.15g" then
  // prints 10.0 as "10" and 0.5 as "0.5".
  if (value == 0) value = 0;  // no "-0"
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string rect_text(const rt::Rect& r) {
  return "(" + length_text(r.origin.x) + "," + length_text(r.origin.y) + "," + length_text(r.size.width) + "," +
         length_text(r.size.height) + ")";
}

// The autoresizing of one axis as the platform's descriptions show it: '&' flexible, '-' fixed,
// for the low margin, the size and the high margin.
std::string axis_text(std::uint64_t mask, std::uint64_t low, std::uint64_t size, std::uint64_t high) {
  // Example: a mask with the low X margin and the width flexible gives "&&-".
  return {(mask & low) ? '&' : '-', (mask & size) ? '&' : '-', (mask & high) ? '&' : '-'};
}

// The frame first, so that adding the subviews resizes nothing; the other attributes (tag,
// hidden, autoresizingMask …) go to their setters.
void decode_view(rt::Object& object, InterfaceAttributes& attributes) {
  auto& view = dynamic_cast<View&>(object);
  if (const auto frame = attributes.take("frame")) view.set_frame(interface_rect(*frame));
  if (const auto subviews = attributes.take("subviews"))
    for (const rt::Value& subview : *subviews->as_list()) view.add_subview(subview.as<View>());
}

}  // namespace

View::~View() {
  // Subviews may outlive this view through other references, and their raw back pointer must not
  // dangle.
  for (const auto& view : subviews_) view->superview_ = nullptr;
}

void View::set_frame(const rt::Rect& frame) {
  const rt::Size old_size = frame_.size;
  frame_ = frame;
  // Only a change of size reaches the subviews; moving the frame leaves them where they are.
  if (autoresizes_subviews_ && old_size != frame.size) resize_subviews_with_old_size(old_size);
}

std::shared_ptr<View> View::superview() const {
  // The raw pointer becomes a shared one through the superview's weak self, which yields nullptr
  // once that view's last owner is gone.
  return superview_ ? std::static_pointer_cast<View>(superview_->weak_from_this().lock()) : nullptr;
}

void View::add_subview(const std::shared_ptr<View>& view) { add_subview(view, NSWindowAbove, nullptr); }

void View::add_subview(const std::shared_ptr<View>& view, WindowOrderingMode place, const View* relative_to) {
  if (!view) throw rt::Exception("addSubview: of nil");
  // This view and its ancestors all count, so adding a view to itself or into its own subtree,
  // which would make a cycle, is refused.
  if (is_descendant_of(*view))
    throw rt::Exception("addSubview: of " + view->description() + ", an ancestor of " + description());
  // A view already here is taken out and put back, and it is not told of a move, since its
  // superview stays the same.
  const bool moving_within = view->superview_ == this;
  if (moving_within) {
    subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
  } else {
    // Leaving another superview tells the view it moved out; did_move_to_superview then runs again
    // below, once the view is in.
    view->remove_from_superview();
  }
  auto at = subviews_.end();
  const auto relative = std::find_if(subviews_.begin(), subviews_.end(),
                                     [relative_to](const auto& subview) { return subview.get() == relative_to; });
  // The list runs back to front. With the sibling found, below inserts just before it and above
  // just after it; without one, below goes to the very back and above to the front.
  if (relative_to && relative != subviews_.end())
    at = place == NSWindowBelow ? relative : relative + 1;
  else if (place == NSWindowBelow)
    at = subviews_.begin();
  subviews_.insert(at, view);
  view->superview_ = this;
  if (!moving_within) view->did_move_to_superview();
}

void View::detach(std::size_t index) {
  // Kept alive until it has been told, since the list may hold its last reference.
  const std::shared_ptr<View> view = subviews_[index];
  subviews_.erase(subviews_.begin() + static_cast<std::ptrdiff_t>(index));
  view->superview_ = nullptr;
  view->did_move_to_superview();
}

void View::remove_from_superview() {
  if (!superview_) return;
  auto& siblings = superview_->subviews_;
  const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
  superview_->detach(static_cast<std::size_t>(it - siblings.begin()));
}

bool View::is_descendant_of(const View& view) const {
  // The view itself counts, so every view is a descendant of itself.
  for (const View* v = this; v; v = v->superview_)
    if (v == &view) return true;
  return false;
}

std::shared_ptr<AppWindow> View::window() const {
  const View* root = this;
  while (root->superview_) root = root->superview_;
  // Only the root of a tree can answer for its window, through window_of_root.
  return root->window_of_root();
}

bool View::is_hidden_or_has_hidden_ancestor() const {
  for (const View* v = this; v; v = v->superview_)
    if (v->hidden_) return true;
  return false;
}

View* View::view_with_tag(std::int64_t tag) {
  // Depth first, this view before its subviews from back to front, so the first match on that path
  // is the one returned.
  if (tag_ == tag) return this;
  for (const auto& subview : subviews_)
    if (View* found = subview->view_with_tag(tag)) return found;
  return nullptr;
}

View* View::hit_test(rt::Point point) {
  // `point` is in the superview's coordinates, and a hidden view keeps its whole subtree from
  // being hit.
  if (hidden_ || !mouse_in_rect(point, frame_, false)) return nullptr;
  // Example: frame origin (10,20), bounds origin (0,5) and point (15,30) give (5,15) in the view's
  // own coordinates.
  return hit_test_below({point.x - frame_.origin.x + bounds_origin_.x, point.y - frame_.origin.y + bounds_origin_.y});
}

[[gnu::noinline]] View* View::hit_test_below(rt::Point local) {
  // Front to back. Each subview is asked as if sent hitTest:, so a subview's redefinition counts,
  // and a point over no subview hits this view.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
    if (View* hit = (*it)->hit_test_as_sent(local)) return hit;
  return this;
}

namespace {

const rt::Symbol hit_test_selector("hitTest:");

// NSView, once init_view has defined it.
const rt::Module* plain_view_class = nullptr;

// hitTest: for a view that `cache` does not answer: the message is sent when the view's class or
// the view itself redefines it. Out of line, so that the common case makes no call of its own.
// `cache` is kept only for a class whose hitTest: is NSView's, so that holding is all a view of
// such a class is asked.
[[gnu::noinline]] View* hit_test_by_message(View& view, rt::Point point, rt::SendCache& cache) {
  std::shared_ptr<const rt::Method> own;
  const rt::Method* method = view.class_method_for(hit_test_selector, cache);
  // A class whose hitTest: is not NSView's must be asked by message every time, so the cache is
  // emptied rather than kept for it.
  if (method && method->owner != plain_view_class) cache = {};
  // When the class lookup finds nothing, the view's own lookup is asked; `own` keeps that method
  // alive while it is used.
  if (!method) method = (own = view.method_for(hit_test_selector)).get();
  // NSView's own hitTest:, or no method at all, runs the C++ test directly without sending a
  // message.
  if (!method || method->owner == plain_view_class) return view.hit_test(point);
  const rt::Value answer = view.send(hit_test_selector, point);
  View* hit = answer.if_a<View>();
  // A view outside this tree is not one the event can reach.
  return hit && hit->is_descendant_of(view) ? hit : nullptr;
}

}  // namespace

View* View::hit_test_as_sent(rt::Point point) {
  // Asked of every view a hit test passes; the answer for a class is kept while no method changes.
  static thread_local rt::SendCache cache;
  // A cache that holds an answer means the class's hitTest: is NSView's, so the C++ test runs with
  // no lookup.
  if (cache_holds(cache, hit_test_selector)) return hit_test(point);
  return hit_test_by_message(*this, point, cache);
}

bool View::perform_key_equivalent(const Event& event) {
  if (hidden_) return false;
  // A copy: a click may change the tree.
  const auto subviews = subviews_;
  // Front to back; the first subview that handles the key stops the walk, and a hidden view hands
  // nothing to its subtree.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
    if ((*it)->perform_key_equivalent(event)) return true;
  return false;
}

rt::Point View::to_root(rt::Point p) const {
  for (const View* v = this; v; v = v->superview_) {
    // Each level, from this view up to the root, adds its frame origin and takes away its bounds
    // origin.
    p.x += v->frame_.origin.x - v->bounds_origin_.x;
    p.y += v->frame_.origin.y - v->bounds_origin_.y;
  }
  return p;
}

rt::Point View::from_root(rt::Point p) const {
  // Works down from the root, ancestors first, undoing to_root one level at a time.
  if (superview_) p = superview_->from_root(p);
  return {p.x - frame_.origin.x + bounds_origin_.x, p.y - frame_.origin.y + bounds_origin_.y};
}

rt::Point View::convert_point_from_view(rt::Point point, const View* view) const {
  return from_root(view ? view->to_root(point) : point);
}

rt::Point View::convert_point_to_view(rt::Point point, const View* view) const {
  const rt::Point in_root = to_root(point);
  return view ? view->from_root(in_root) : in_root;
}

void View::resize_subviews_with_old_size(rt::Size old_size) {
  for (const auto& subview : subviews_) subview->resize_with_old_superview_size(old_size);
}

void View::resize_with_old_superview_size(rt::Size old_superview_size) {
  if (!superview_ || autoresizing_mask_ == NSViewNotSizable) return;
  // When called from the superview's set_frame, the superview's frame already holds its new size.
  const rt::Size new_size = superview_->frame_.size;
  rt::Rect frame = frame_;
  const auto m = autoresizing_mask_;
  autoresize_axis(frame.origin.x, frame.size.width, new_size.width - old_superview_size.width, m & NSViewMinXMargin,
                  m & NSViewWidthSizable, m & NSViewMaxXMargin);
  autoresize_axis(frame.origin.y, frame.size.height, new_size.height - old_superview_size.height, m & NSViewMinYMargin,
                  m & NSViewHeightSizable, m & NSViewMaxYMargin);
  // set_frame is used rather than a plain assignment, so this view's own subviews resize in turn.
  if (frame != frame_) set_frame(frame);
}

void View::describe(std::string& out, int depth) const {
  if (!out.empty()) out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  // Each line holds two spaces of indent per depth, [H] when hidden, the horizontal and vertical
  // masks, the class, the address, the frame, and the bounds when their origin is not zero.
  out += hidden_ ? "[H] " : "[ ] ";
  out += "h=" + axis_text(autoresizing_mask_, NSViewMinXMargin, NSViewWidthSizable, NSViewMaxXMargin);
  out += " v=" + axis_text(autoresizing_mask_, NSViewMinYMargin, NSViewHeightSizable, NSViewMaxYMargin);
  out += " " + rt_class().name() + " " + rt::address_text(this) + " f=" + rect_text(frame_) + " b=";
  out += bounds_origin_ == rt::Point{} ? "(-)" : rect_text(bounds());
  if (const std::string details = description_details(); !details.empty()) out += " " + details;
  for (const auto& subview : subviews_) subview->describe(out, depth + 1);
}

std::string View::subtree_description() const {
  std::string out;
  describe(out, 0);
  return out;
}

void init_view() {
  rt::Class& responder = rt::define_class<Responder>("NSResponder");
  rt::Class& view = define_view_class<View>("NSView", responder);
  // Kept so that hit testing can tell NSView's hitTest: from a redefinition of it.
  plain_view_class = &view;
  view.def("initWithFrame:", [](View& self, rt::Rect frame) {
    self.set_frame(frame);
    return self.self_view();
  });
  view.def("frame", &View::frame);
  view.def("setFrame:", [](View& self, rt::Rect frame) { self.set_frame(frame); });
  view.def("setFrameOrigin:", &View::set_frame_origin);
  view.def("setFrameSize:", &View::set_frame_size);
  view.def("bounds", &View::bounds);
  view.def("setBoundsOrigin:", &View::set_bounds_origin);
  view.def("isFlipped", [](View&) { return false; });
  view.def("superview", &View::superview);
  view.def("subviews", [](View& self) { return self.subviews(); });
  view.def("addSubview:", [](View& self, const std::shared_ptr<View>& subview) { self.add_subview(subview); });
  view.def("addSubview:positioned:relativeTo:",
           [](View& self, const std::shared_ptr<View>& subview, std::int64_t place, rt::Nilable<View> other) {
             // A negative place means below and any other means above; a nil relative view, or one
             // that is not a subview, puts the subview at the back or the front.
             self.add_subview(subview, place < 0 ? NSWindowBelow : NSWindowAbove, other.get());
           });
  view.def("removeFromSuperview", &View::remove_from_superview);
  view.def("isDescendantOf:", [](View& self, View& other) { return self.is_descendant_of(other); });
  view.def("window", &View::window);
  view.def("isHidden", &View::is_hidden);
  view.def("setHidden:", &View::set_hidden);
  view.def("isHiddenOrHasHiddenAncestor", &View::is_hidden_or_has_hidden_ancestor);
  view.def("tag", &View::tag);
  view.def("setTag:", &View::set_tag);
  view.def("viewWithTag:", [](View& self, std::int64_t tag) -> rt::Value {
    View* found = self.view_with_tag(tag);
    return found ? rt::Value(found->self_view()) : rt::Value();
  });
  // Defined under the shared selector on NSView, so this is the method whose owner
  // hit_test_by_message treats as NSView's own.
  view.def(hit_test_selector, [](View& self, rt::Point point) -> rt::Value {
    View* hit = self.hit_test(point);
    return hit ? rt::Value(hit->self_view()) : rt::Value();
  });
  view.def("convertPoint:fromView:", [](View& self, rt::Point point, rt::Nilable<View> other) {
    return self.convert_point_from_view(point, other.get());
  });
  view.def("convertPoint:toView:", [](View& self, rt::Point point, rt::Nilable<View> other) {
    return self.convert_point_to_view(point, other.get());
  });
  view.def("autoresizingMask", &View::autoresizing_mask);
  view.def("setAutoresizingMask:", &View::set_autoresizing_mask);
  view.def("translatesAutoresizingMaskIntoConstraints", &View::translates_autoresizing_mask_into_constraints);
  view.def("setTranslatesAutoresizingMaskIntoConstraints:", &View::set_translates_autoresizing_mask_into_constraints);
  view.def("autoresizesSubviews", &View::autoresizes_subviews);
  view.def("setAutoresizesSubviews:", &View::set_autoresizes_subviews);
  view.def("resizeSubviewsWithOldSize:", &View::resize_subviews_with_old_size);
  view.def("resizeWithOldSuperviewSize:", &View::resize_with_old_superview_size);
  view.def("_subtreeDescription", &View::subtree_description);
  register_interface_coding("NSView", {.make = {}, .decode = &decode_view});
}

}  // namespace platform
