// Operations the kit adds to the platform's view class (NSView): frame setters, centring and
// snapping, fitting a view to its subviews, searches of the view tree, reordering, simple layouts
// built in code (rows, columns, tiles), snapshots, copies and context menus, and event tracking
// through local monitors and tracking areas.
//
// Contract:
// - Lengths are points, y up: "top" is the larger y, a view stacked under another has a smaller y.
// - Nothing here keeps state; each operation changes only the subview lists and frames of the
//   views it is given, through the platform's setters (so autoresizing applies).
// - Options are dictionaries with symbol keys; an option is set when it is neither nil nor false.
// - The accessors this rests on (width, height, x, y, visible, hidden, set_x:, move_x:,
//   fit_superview) are the view module's (ui/view).
// - Snapshots capture a region moved up against the view's top edge (see `image`); a failure in
//   any platform step is reported (pe_report) and answers nil.
// - Event tracking: each track_* call installs one local monitor for the process's life. A monitor
//   holds its view weakly (so it never keeps a view alive) and passes every event on unchanged; it
//   calls its handler only for events of the view's window that match its mask, that the skip
//   predicate does not refuse, and whose location (in the view's own coordinates) the view's
//   hit test finds a view at. hitTest: takes a point in the superview's coordinates, so the point
//   is converted there before the test (the platform's contract).
// - A tracking handler lives as long as its tracking area is installed (the area holds it); the
//   view's `handler` slot names only the latest one. The handler refers to its view weakly.
// - Main thread only, like every view.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/control.hpp"
#include "platform/event.hpp"
#include "platform/image.hpp"
#include "platform/menu.hpp"
#include "platform/view.hpp"
#include "runtime/value.hpp"

namespace tessarine {

using ViewRef = std::shared_ptr<platform::View>;
using Views = std::vector<ViewRef>;
// A row of subviews: a stretch of the view's own subview list, valid while that list is unchanged.
using ViewRow = std::span<const ViewRef>;

// Texts of the system.
inline constexpr const char* superview_nil_message = "superview nil";
inline constexpr const char* nil_view_placeholder_text = "nil view!";

// Layout constants.
inline constexpr double tiled_first_row_bottom = 5;
inline constexpr double tiled_row_height = 30;
inline constexpr double default_view_inset = 10;
inline constexpr rt::Rect nil_view_placeholder_frame{{0, 0}, {80, 20}};

// The view and rectangle factories the layouts use: a plain view with that frame, and the
// rectangle of the four values.
ViewRef new_view(double x, double y, double width, double height);
rt::Rect new_rect(double x, double y, double width, double height);
// The placeholder of a missing view: a text field 80 by 20 at the origin showing "nil view!".
ViewRef nil_view_placeholder();

// --- frame setters ------------------------------------------------------------------------------
// `visible=`: hides the view when given false; answers the hidden flag set.
bool set_visible(platform::View& view, bool visible);
// `x=` and `set_x:`: the frame moved to that x; answers the new frame. `y=` likewise.
rt::Rect set_x(platform::View& view, double x);
rt::Rect set_y(platform::View& view, double y);
// `width=`, `height=`: the new length about the same centre; answer the new frame.
rt::Rect set_width(platform::View& view, double width);
rt::Rect set_height(platform::View& view, double height);
rt::Point center(const platform::View& view);
// `center=`: the frame moved so that its centre is the point; answers the new frame.
rt::Rect set_center(platform::View& view, rt::Point point);
// `origin=`: setFrameOrigin:, answers the point.
rt::Point set_origin(platform::View& view, rt::Point origin);

// --- fitting and snapping -----------------------------------------------------------------------
// The union of the subviews' frames (NSUnionRect, so empty frames count for nothing); the zero
// rectangle without subviews.
rt::Rect frame_for_subviews(const platform::View& view);
// `size_to_fit:`: frame := frame_for_subviews (the options change nothing).
void size_to_fit(platform::View& view);
// Takes the size of the subviews' union keeping x and the top edge, and moves each subview down
// by the shift of the bottom edge (new y less old y), so that the subviews keep their places on
// the screen. Answers the subview list.
Views fit_pinning_top(platform::View& view);
// frame := the superview's bounds; answers them, or nothing (changing nothing) without superview.
std::optional<rt::Rect> fit_to_superview(platform::View& view);
// The top edge on the reference view's top edge (its height, in this view's superview), x and
// size kept. Options: `ref_view`; without options the reference is the superview. A missing
// reference raises NilReceiverError. Answers the new frame.
rt::Rect snap_to_top(platform::View& view, const rt::DictRef& options = nullptr);
// The top edge on that view's bottom edge, x and size kept; answers the new frame.
rt::Rect snap_to_bottom_of(platform::View& view, const platform::View& other);
// The origin kept, the top edge moved to that view's bottom edge; answers the new frame.
rt::Rect fit_to_bottom_of(platform::View& view, const platform::View& other);
// Moves the view in front of (or behind) all its siblings; raises RuntimeError "superview nil"
// without a superview.
void position_to_front(platform::View& view);
void position_to_back(platform::View& view);

// --- searches -----------------------------------------------------------------------------------
// The views of the subtree that the predicate accepts (truth), the view first; each subview's
// non-empty answer nested as one element. A nil predicate raises NilReceiverError.
rt::ListRef views_where(platform::View& view, const rt::Value& predicate);
// The nearest ancestor for which the predicate answers exactly true; nullptr when none.
ViewRef superview_where(const platform::View& view, const rt::Value& predicate);

// --- the subview list and layouts ---------------------------------------------------------------
// `tree`: the subtree description and a line break, on standard output.
void tree(const platform::View& view);
// The subviews in front of (above) or behind (below) one of them, in list order; ArgumentError
// when it is not a subview.
Views subviews_above(const platform::View& view, const platform::View& subview);
Views subviews_below(const platform::View& view, const platform::View& subview);
// Adds just behind the option `before` when it holds a view, else in front of all.
void add_subview(platform::View& view, const ViewRef& subview, const rt::DictRef& options = nullptr);
// Greedy rows by width: a row takes views while their widths together do not exceed the view's.
std::vector<ViewRow> rows_of_subviews(const platform::View& view);
// Tiles the subviews in those rows, the first row lowest, each row centred on its middle line,
// the views of a row separated by equal gaps; answers the rows.
std::vector<ViewRow> arrange_tiled(platform::View& view);
// Lays the subviews out left to right from x 0 with `spacing` between them; answers them.
Views arrange_single_row(platform::View& view, double spacing = 0);
// Stacks the subviews again from the top down; with the option `centre_horizontal` each is also
// centred.
void arrange_single_column(platform::View& view, const rt::DictRef& options = nullptr);
// Centres the view on its superview's centre; answers the new x. NilReceiverError without
// superview.
double centre_horizontal(platform::View& view);
// Puts `first` (a new view inset by 10 when null) at the top and stacks `further` under it; a
// null further view becomes a "nil view!" text field.
void add_view(platform::View& view, ViewRef first = nullptr, std::span<const ViewRef> further = {});
// Adds the view under the frontmost subview (first taking it out when it is already a subview),
// or at the top when there is none; answers the frame set.
rt::Rect add_tiled_vertical(platform::View& view, const ViewRef& subview);
// Removes every subview; answers them in their former order.
Views clear_subviews(platform::View& view);

// --- snapshots, copies and context menus ----------------------------------------------------------
// `image:`: the region (rect's x, width and height, its y the bounds' height less the rect's
// height) drawn into a bitmap, in an image of `size`; defaults: the bounds and their size. nullptr
// after a failure, which is reported.
std::shared_ptr<platform::Image> image(platform::View& view, std::optional<rt::Rect> rect = {},
                                       std::optional<rt::Size> size = {});
// `image_view:`: a new image view with the frame `rect` (default the bounds) showing image().
std::shared_ptr<platform::ImageView> image_view(platform::View& view, std::optional<rt::Rect> rect = {},
                                                std::optional<rt::Size> size = {});
// `duplicate`: a deep copy through a keyed archive; no superview, no window.
ViewRef duplicate(const platform::View& view);
// `new_menu`: a menu with an item per entry: a menu item as it is, nil a separator, anything else an
// item titled by its text form, without action.
std::shared_ptr<platform::Menu> new_menu(const rt::ListRef& entries);
// `display_context_menu:`: pops the menu (or the menu new_menu makes of a list) up over the view
// for the application's current event; answers the platform's answer.
rt::Value display_context_menu(platform::View& view, const rt::Value& menu);

// --- event tracking -------------------------------------------------------------------------------
inline constexpr const char* tracking_handler_log_prefix = "calling event tracking handler for mask ";
inline constexpr std::uint64_t tracking_area_options = 0x81;  // entered and exited, always active

// The platform's answer to `match_mask?` for an event: its type's mask bit within `mask`, 0 when
// it is not there.
std::uint64_t match_mask(const platform::Event& event, std::uint64_t mask);
// `mouse_inside?`: whether the window's mouse location hits this view or one of its descendants;
// RuntimeError for a view in no window.
bool mouse_inside(const platform::View& view);
// `track_events:` with the mask, the optional skip predicate and the handler (event, hit view);
// answers the monitor.
rt::ObjectRef track_events(platform::View& view, std::uint64_t mask, const rt::Value& skip, const rt::Value& handler);
rt::ObjectRef track_mouse_move(platform::View& view, const rt::Value& handler);  // needs a window
rt::ObjectRef track_mouse_down(platform::View& view, const rt::Value& handler);  // click count 0 skipped
rt::ObjectRef track_mouse_up(platform::View& view, const rt::Value& handler);

// What add_tracking_area: installs as the area's owner: calls the callables with the view.
class TrackingHandler : public rt::Object {
 public:
  TrackingHandler(rt::Value entered, rt::Value exited, const ViewRef& view)
      : mouse_entered_proc(std::move(entered)), mouse_exited_proc(std::move(exited)), view_(view) {}
  void mouse_entered() const;  // mouseEntered:
  void mouse_exited() const;   // mouseExited:
  ViewRef view() const { return view_.lock(); }

  const rt::Value mouse_entered_proc;
  const rt::Value mouse_exited_proc;

 private:
  std::weak_ptr<platform::View> view_;
};

// `add_tracking_area:`: a handler (kept in the view's `handler` slot) owning a new area over the
// bounds with the options 0x81; answers the platform's answer (nil).
rt::Value add_tracking_area(platform::View& view, const rt::Value& entering, const rt::Value& leaving);
// `update_tracking_areas`: every area replaced by one over the current bounds with its options,
// owner and user info; answers the new areas.
rt::ListRef update_tracking_areas(platform::View& view);

// Adds the operations to NSView.
void init_nsview_ext();

}  // namespace tessarine
