// The view tree (NSView), and the responder class views and windows derive from (NSResponder).
//
// Contract:
// - Frames and bounds are in points, as doubles, with the origin at the bottom left and y growing
//   upward; no view here is flipped. `frame` is in the superview's coordinates, `bounds` in the
//   view's own: its origin is (0, 0) until setBoundsOrigin: moves it (a clip view scrolls so), and
//   its size is always the frame's (views are never scaled).
// - A view holds its subviews strongly, back to front (the last is the frontmost), and knows its
//   superview without owning it. A view is in at most one superview: adding it elsewhere takes it
//   out of the first. addSubview: of a view that is already a subview moves it to the front.
//   addSubview:positioned:relativeTo: puts it just behind (NSWindowBelow) or in front of
//   (NSWindowAbove) the other view, or behind or in front of all when that view is nil or not a
//   subview. Adding nil, the view itself or one of its ancestors raises NSException.
// - A view's window is the window whose frame view is the root of its tree; a view in no window
//   answers nil.
// - hitTest: takes a point in the superview's coordinates and answers the frontmost deepest
//   descendant that is not hidden and contains the point (the view itself when no subview does),
//   or nil when the view is hidden or the point is outside its frame. Containment is
//   NSMouseInRect's: the bottom edge is outside, the top edge inside.
// - convertPoint:fromView: and convertPoint:toView: with nil convert from or to the window's
//   coordinates (those of the tree's root; for a view in no window, the root's frame's).
// - When a view's frame size changes and autoresizesSubviews is on (the default), each subview is
//   sent resizeWithOldSuperviewSize:, which applies its autoresizing mask: the change along an
//   axis is shared evenly among the flexible parts (margins and size) that the mask names; a mask
//   without flexible parts along an axis leaves the view alone along it.
// - viewWithTag: answers the view itself when it has the tag, else the first match among its
//   descendants, depth first, in subview order. A plain view's tag is -1.
// - Views are used on the main thread, as the platform's are; nothing is locked.
//
// - Events reach responders as messages ("mouseDown:" …, see event.hpp and window.hpp), whose
//   methods call the virtual ones below, so that a subclass overrides either. A responder passes
//   an event it does not handle to its next responder (a view's superview; the frame view's is its
//   window); keyDown: first interprets the keys (interpretKeyEvents:): an arrow key becomes
//   moveUp:, moveDown:, moveLeft: or moveRight:, sent (doCommandBySelector:) to the first
//   responder up the chain that answers it, with the responder as sender.
// - A view's tracking areas (addTrackingArea:) are kept in the order added; each holds its owner
//   for as long as it is installed.
//
// For the layers above: draw() is where each view class draws what it shows (through cairo).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/class.hpp"
#include "runtime/object.hpp"

using cairo_t = struct _cairo;

namespace platform {

class AppWindow;
class Event;
class TrackingArea;

// The autoresizing masks, at the platform's values.
enum AutoresizingMask : std::uint64_t {
  NSViewNotSizable = 0,
  NSViewMinXMargin = 1,
  NSViewWidthSizable = 2,
  NSViewMaxXMargin = 4,
  NSViewMinYMargin = 8,
  NSViewHeightSizable = 16,
  NSViewMaxYMargin = 32,
};

// The places of addSubview:positioned:relativeTo:, at the platform's values.
enum WindowOrderingMode : int { NSWindowBelow = -1, NSWindowOut = 0, NSWindowAbove = 1 };

class Responder : public rt::Object {
 public:
  // nextResponder; nullptr at the end of the chain.
  virtual std::shared_ptr<Responder> next_responder() const { return nullptr; }
  virtual bool accepts_first_responder() const { return false; }  // acceptsFirstResponder

  // The event methods; the base passes the event on to the next responder.
  virtual void mouse_down(const std::shared_ptr<Event>& event);                     // mouseDown:
  virtual void mouse_up(const std::shared_ptr<Event>& event);                       // mouseUp:
  virtual void mouse_dragged(const std::shared_ptr<Event>& event);                  // mouseDragged:
  virtual void mouse_moved(const std::shared_ptr<Event>& event);                    // mouseMoved:
  virtual void right_mouse_down(const std::shared_ptr<Event>& event);               // rightMouseDown:
  virtual void right_mouse_up(const std::shared_ptr<Event>& event);                 // rightMouseUp:
  virtual void scroll_wheel(const std::shared_ptr<Event>& event);                   // scrollWheel:
  virtual void key_down(const std::shared_ptr<Event>& event);                       // keyDown: interprets the keys
  virtual void key_up(const std::shared_ptr<Event>& event);                         // keyUp:
  virtual void mouse_entered(const std::shared_ptr<Event>& event) { (void)event; }  // mouseEntered:
  virtual void mouse_exited(const std::shared_ptr<Event>& event) { (void)event; }   // mouseExited:

  // interpretKeyEvents: with the events, one after another.
  void interpret_key_events(const std::vector<std::shared_ptr<Event>>& events);
  // doCommandBySelector:: the first responder from this one up that answers the selector gets it,
  // with this responder as sender; answers whether one did.
  bool do_command_by_selector(rt::Symbol selector);

 protected:
  // Passes the message on to the next responder, when there is one.
  void pass_on(rt::Symbol selector, const std::shared_ptr<Event>& event) const;
};

class View : public Responder {
 public:
  View() = default;
  explicit View(rt::Rect frame) : frame_(frame) {}  // initWithFrame:
  ~View() override;

  rt::Rect frame() const { return frame_; }
  // setFrame: — resizes the subviews when the size changes (see the contract).
  virtual void set_frame(const rt::Rect& frame);
  void set_frame_origin(rt::Point origin) { set_frame({origin, frame_.size}); }  // setFrameOrigin:
  void set_frame_size(rt::Size size) { set_frame({frame_.origin, size}); }       // setFrameSize:
  rt::Rect bounds() const { return {bounds_origin_, frame_.size}; }
  void set_bounds_origin(rt::Point origin) { bounds_origin_ = origin; }  // setBoundsOrigin:

  // The tree.
  View* superview_ptr() const { return superview_; }
  std::shared_ptr<View> superview() const;
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  void add_subview(const std::shared_ptr<View>& view);  // addSubview:
  // addSubview:positioned:relativeTo:
  void add_subview(const std::shared_ptr<View>& view, WindowOrderingMode place, const View* relative_to);
  void remove_from_superview();                   // removeFromSuperview
  bool is_descendant_of(const View& view) const;  // isDescendantOf: (a view is its own descendant)
  std::shared_ptr<AppWindow> window() const;

  bool is_hidden() const { return hidden_; }  // isHidden
  void set_hidden(bool hidden) { hidden_ = hidden; }
  bool is_hidden_or_has_hidden_ancestor() const;

  std::int64_t tag() const { return tag_; }
  void set_tag(std::int64_t tag) { tag_ = tag; }
  View* view_with_tag(std::int64_t tag);  // viewWithTag:, nullptr when none

  // hitTest:, nullptr when nothing is hit. Not virtual: a class or one view redefines the message, which
  // hit_test_as_sent asks for.
  View* hit_test(rt::Point point_in_superview);
  // hitTest: as a message reaches it: the redefinition of a runtime subclass or of this view alone
  // when it has one (its answer taken when it is this view or one below it), else hit_test.
  View* hit_test_as_sent(rt::Point point_in_superview);
  // nullptr for `view` means the window's coordinates.
  rt::Point convert_point_from_view(rt::Point point, const View* view) const;
  rt::Point convert_point_to_view(rt::Point point, const View* view) const;

  std::uint64_t autoresizing_mask() const { return autoresizing_mask_; }
  void set_autoresizing_mask(std::uint64_t mask) { autoresizing_mask_ = mask; }
  // translatesAutoresizingMaskIntoConstraints: on at first. Views here have no constraints, so the
  // mask alone places a view either way; the flag is kept for those who set and read it.
  bool translates_autoresizing_mask_into_constraints() const { return translates_mask_; }
  void set_translates_autoresizing_mask_into_constraints(bool on) { translates_mask_ = on; }
  bool autoresizes_subviews() const { return autoresizes_subviews_; }
  void set_autoresizes_subviews(bool on) { autoresizes_subviews_ = on; }
  virtual void resize_subviews_with_old_size(rt::Size old_size);             // resizeSubviewsWithOldSize:
  virtual void resize_with_old_superview_size(rt::Size old_superview_size);  // resizeWithOldSuperviewSize:

  // _subtreeDescription: one line per view, each subview indented two spaces under its superview.
  std::string subtree_description() const;

  // Draws the view's own content into `context`, whose origin is the view's bounds origin; the
  // base draws nothing. Subviews are drawn by whoever draws the tree.
  virtual void draw(cairo_t* context, rt::Rect dirty_rect) {
    (void)context;
    (void)dirty_rect;
  }

  // The superview, or the window for the root of a window's tree.
  std::shared_ptr<Responder> next_responder() const override;
  // performKeyEquivalent:: offers the key to the subviews, front to back, until one takes it;
  // answers whether one did. A hidden view takes none.
  virtual bool perform_key_equivalent(const Event& event);

  // addTrackingArea:, removeTrackingArea:, trackingAreas.
  void add_tracking_area(const std::shared_ptr<TrackingArea>& area);
  void remove_tracking_area(const TrackingArea& area);
  const std::vector<std::shared_ptr<TrackingArea>>& tracking_areas() const { return tracking_areas_; }

  // This view as a reference counted pointer.
  std::shared_ptr<View> self_view() { return std::static_pointer_cast<View>(shared_from_this()); }

 protected:
  // The window of a tree whose root this view is; only a window's frame view has one.
  virtual std::shared_ptr<AppWindow> window_of_root() const { return nullptr; }
  // What a subtree description line shows after the common part, e.g. a text field's text.
  virtual std::string description_details() const { return {}; }
  // Called after the view entered or left a superview.
  virtual void did_move_to_superview() {}

  std::int64_t tag_ = -1;

 private:
  // hit_test past the frame check: the frontmost subview hit, else this view. Apart, so that the
  // frame check of the many views a point misses needs no stack frame.
  View* hit_test_below(rt::Point point_in_bounds);
  rt::Point to_root(rt::Point point) const;
  rt::Point from_root(rt::Point point) const;
  void describe(std::string& out, int depth) const;
  void detach(std::size_t index);

  rt::Rect frame_;
  rt::Point bounds_origin_;
  View* superview_ = nullptr;  // the superview clears it when it lets the view go
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<TrackingArea>> tracking_areas_;
  std::uint64_t autoresizing_mask_ = NSViewNotSizable;
  bool autoresizes_subviews_ = true;
  bool translates_mask_ = true;
  bool hidden_ = false;
};

// Registers a view class whose instances are made with an optional frame rectangle
// (`cls.new_instance(rect)`), as initWithFrame: makes them.
template <class T>
rt::Class& define_view_class(std::string_view name, rt::Class& superclass) {
  rt::Class& cls = rt::define_class<T>(name, &superclass);
  cls.set_factory([](rt::Class&, rt::Args args) -> rt::ObjectRef {
    rt::check_arity(args.size(), 0, 1);
    auto view = std::make_shared<T>();
    if (!args.empty()) view->set_frame(args[0].as_rect());
    return view;
  });
  return cls;
}

// Registers NSResponder and NSView, and how interface files describe views: "frame" (four
// numbers, as a list or a text), "subviews" (view objects, back to front), and attributes with
// setters ("tag", "hidden", "autoresizingMask", a text field's "stringValue", a box's "title" and
// "contentView", a scroll view's "documentView" …).
void init_view();

}  // namespace platform
