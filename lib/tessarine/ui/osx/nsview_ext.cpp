/*
 * Adds geometry, layout, snapshot, menu and event-tracking messages to NSView and defines
 * TrackingHandler, registering everything in init_nsview_ext. Frame setters build a new rectangle
 * from the current frame, set it and answer it. The layout helpers place subviews by calling these
 * setters in turn, so later steps read the frames that earlier steps wrote. Event tracking uses
 * local event monitors that hold the view weakly and always pass each event on. Hit testing
 * converts a window point into the superview's coordinates before asking the view.
 */
#include "tessarine/ui/osx/nsview_ext.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/context_menu.hpp"
#include "platform/control.hpp"
#include "platform/drawing.hpp"
#include "platform/geometry.hpp"
#include "platform/keyed_archive.hpp"
#include "platform/tracking_area.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/ui/geometry.hpp"
#include "tessarine/ui/view.hpp"

namespace tessarine {
namespace {

using platform::View;

const rt::Symbol before_option("before");
const rt::Symbol ref_view_option("ref_view");
const rt::Symbol centre_horizontal_option("centre_horizontal");

// An option's value; nil when there are no options.
rt::Value option(const rt::DictRef& options, rt::Symbol key) { return options ? options->get(key) : rt::Value(); }

// Compares by address; a view that is not among the subviews raises ArgumentError naming both
// views.
std::size_t index_of_subview(const View& view, const View& subview) {
  const auto& subviews = view.subviews();
  const auto it = std::find_if(subviews.begin(), subviews.end(), [&](const ViewRef& v) { return v.get() == &subview; });
  if (it == subviews.end())
    throw rt::ArgumentError(subview.description() + " is not a subview of " + view.description());
  return static_cast<std::size_t>(it - subviews.begin());
}

// The predicate gets the view's runtime object; a nil predicate raises as a message to nil would.
rt::Value call_predicate(const rt::Value& predicate, View& view) {
  if (predicate.is_nil()) throw rt::NilReceiverError("call");
  return (*rt::callable_from(predicate))(view.self_view());
}

rt::Value rows_value(const std::vector<ViewRow>& rows) {
  auto list = rt::list();
  list->items.reserve(rows.size());
  // Each row is copied into its own list, so the answer does not depend on the subview list
  // afterwards.
  for (const ViewRow row : rows) list->push(rt::list(std::vector<rt::Value>(row.begin(), row.end())));
  return list;
}

// The optional options argument of a message: a dictionary or nil.
rt::DictRef options_argument(rt::Args args, std::size_t index) {
  // A missing or nil argument gives nullptr; anything else must be a dictionary.
  return index < args.size() && !args[index].is_nil() ? args[index].as_dict() : nullptr;
}

const rt::Symbol handler_slot("handler");

// The point, given in the view's own coordinates, in its superview's (for a window's root view,
// the window's), where hitTest: takes it.
rt::Point in_superview(const View& view, rt::Point point) {
  if (const auto superview = view.superview()) return view.convert_point_to_view(point, superview.get());
  // A view with no superview converts to window coordinates.
  return view.convert_point_to_view(point, nullptr);
}

// The view hit at a point of the window, or nullptr.
ViewRef hit_at_window_point(View& view, rt::Point in_window) {
  // The point goes first into the view's own coordinates, then into its superview's, which is the
  // form hitTest: expects.
  const rt::Point local = view.convert_point_from_view(in_window, nullptr);
  View* hit = view.hit_test_as_sent(in_superview(view, local));
  return hit ? hit->self_view() : nullptr;
}

std::shared_ptr<platform::AppWindow> window_of(const View& view) {
  auto window = view.window();
  // Raises rather than answering nil, so mouse tracking and `mouse_inside?` fail on a view that is
  // in no window.
  if (!window) throw rt::RuntimeError(view.description() + " is in no window");
  return window;
}

}  // namespace

ViewRef nil_view_placeholder() {
  // A text field with a fixed frame and text; it stands where a nil view was passed, so the column
  // keeps a visible slot.
  auto field = rt::make<platform::TextField>(nil_view_placeholder_frame);
  field->set_string_value(nil_view_placeholder_text);
  return field;
}

ViewRef new_view(double x, double y, double width, double height) {
  return rt::make<View>(new_rect(x, y, width, height));
}

rt::Rect new_rect(double x, double y, double width, double height) { return platform::make_rect(x, y, width, height); }

bool set_visible(View& view, bool visible) {
  view.set_hidden(!visible);
  return !visible;
}

rt::Rect set_x(View& view, double x) {
  // x= and y= keep the width and height. width= and height= below keep the centre instead, so the
  // frame grows on both sides: x 10 and width 20 (centre 20) set to width 40 gives x 0.
  const rt::Rect frame = new_rect(x, y(view), width(view), height(view));
  view.set_frame(frame);
  return frame;
}

rt::Rect set_y(View& view, double y) {
  const rt::Rect frame = new_rect(x(view), y, width(view), height(view));
  view.set_frame(frame);
  return frame;
}

rt::Rect set_width(View& view, double width) {
  const rt::Rect frame = rect_with_center(center(view), width, height(view));
  view.set_frame(frame);
  return frame;
}

rt::Rect set_height(View& view, double height) {
  const rt::Rect frame = rect_with_center(center(view), width(view), height);
  view.set_frame(frame);
  return frame;
}

rt::Point center(const View& view) {
  const rt::Rect frame = view.frame();
  // Computed from the frame, so the point is in the superview's coordinates.
  return {frame.origin.x + width(view) / 2, frame.origin.y + height(view) / 2};
}

rt::Rect set_center(View& view, rt::Point point) {
  const rt::Rect frame = new_rect(point.x - width(view) / 2, point.y - height(view) / 2, width(view), height(view));
  view.set_frame(frame);
  return frame;
}

rt::Point set_origin(View& view, rt::Point origin) {
  view.set_frame_origin(origin);
  return origin;
}

rt::Rect frame_for_subviews(const View& view) {
  // The union of all subview frames, in the view's own coordinates; with no subviews it stays
  // zero_rect.
  rt::Rect united = platform::zero_rect;
  for (const auto& subview : view.subviews()) united = platform::union_rect(united, subview->frame());
  return united;
}

// The union is set as the frame as it is, so the view takes the union's origin as well as its
// size.
void size_to_fit(View& view) { view.set_frame(frame_for_subviews(view)); }

Views fit_pinning_top(View& view) {
  const rt::Rect united = frame_for_subviews(view);
  const double old_x = x(view);
  const double old_y = y(view);
  // Worked example: frame y 100 and height 50 (top 150) with a union 80 high give new_y 70 and
  // shift -30, so each subview's y grows by 30.
  const double new_y = top_y(view.frame()) - united.size.height;
  const double shift = new_y - old_y;
  view.set_frame(new_rect(old_x, new_y, united.size.width, united.size.height));
  // The frame's bottom rose by the shift: the subviews, in the view's own coordinates, go down by
  // as much to stay where they were on the screen, under the kept top edge.
  Views subviews = view.subviews();
  for (const auto& subview : subviews) set_y(*subview, y(*subview) - shift);
  return subviews;
}

std::optional<rt::Rect> fit_to_superview(View& view) {
  const View* superview = view.superview_ptr();
  // Without a superview the answer is nullopt and the frame is left alone; otherwise the view
  // fills the superview's bounds.
  if (!superview) return std::nullopt;
  const rt::Rect bounds = superview->bounds();
  view.set_frame(bounds);
  return bounds;
}

rt::Rect snap_to_top(View& view, const rt::DictRef& options) {
  const View* reference = nullptr;
  if (options) {
    // The options keep the reference alive.
    if (const rt::Value ref = options->get(ref_view_option); !ref.is_nil()) reference = ref.as<View>().get();
  } else {
    reference = view.superview_ptr();
  }
  if (!reference) throw rt::NilReceiverError("height");
  // Top-aligned inside the reference: y is the reference's height less the view's own height, so
  // 200 and 30 give 170. x and size are kept.
  const rt::Rect frame = new_rect(x(view), height(*reference) - height(view), width(view), height(view));
  view.set_frame(frame);
  return frame;
}

rt::Rect snap_to_bottom_of(View& view, const View& other) {
  // Placed directly under the other view, with its top edge at the other view's y.
  const rt::Rect frame = new_rect(x(view), y(other) - height(view), width(view), height(view));
  view.set_frame(frame);
  return frame;
}

rt::Rect fit_to_bottom_of(View& view, const View& other) {
  // The bottom stays and the height stretches up to the other view's y: y 20 with the other at 120
  // gives height 100.
  const rt::Rect frame = new_rect(x(view), y(view), width(view), y(other) - y(view));
  view.set_frame(frame);
  return frame;
}

void position_to_front(View& view) {
  View* superview = view.superview_ptr();
  if (!superview) throw rt::RuntimeError(superview_nil_message);
  // Adding an existing subview again with no relative view moves it to the top of the stack;
  // position_to_back moves it to the bottom the same way.
  superview->add_subview(view.self_view(), platform::NSWindowAbove, nullptr);
}

void position_to_back(View& view) {
  View* superview = view.superview_ptr();
  if (!superview) throw rt::RuntimeError(superview_nil_message);
  superview->add_subview(view.self_view(), platform::NSWindowBelow, nullptr);
}

rt::ListRef views_where(View& view, const rt::Value& predicate) {
  auto result = rt::list();
  // The answer is nested: the view itself if it matches, then one list per subview that has
  // matches, for example [root, [[grandchild]]].
  if (call_predicate(predicate, view)) result->push(view.self_view());
  // The subviews are copied first, so the predicate may change the hierarchy while the walk goes
  // on.
  for (const auto& subview : Views(view.subviews()))
    if (auto sub = views_where(*subview, predicate); !sub->empty()) result->push(sub);
  return result;
}

ViewRef superview_where(const View& view, const rt::Value& predicate) {
  // The walk starts at the superview, never the view itself, and accepts only a boolean true;
  // other truthy answers move on upward. Nullptr when no ancestor matches.
  for (auto v = view.superview(); v; v = v->superview()) {
    const rt::Value answer = call_predicate(predicate, *v);
    if (answer.is(rt::Kind::boolean) && answer.as_bool()) return v;
  }
  return nullptr;
}

void tree(const View& view) {
  // Written straight to standard output and flushed, so it appears at once.
  const std::string text = view.subtree_description() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

Views subviews_above(const View& view, const View& subview) {
  const auto& subviews = view.subviews();
  // The subviews later in the list, which draw above; `subviews_below:` takes the earlier ones.
  // Both raise when the argument is not a subview.
  return Views(subviews.begin() + static_cast<std::ptrdiff_t>(index_of_subview(view, subview)) + 1, subviews.end());
}

Views subviews_below(const View& view, const View& subview) {
  const auto& subviews = view.subviews();
  return Views(subviews.begin(), subviews.begin() + static_cast<std::ptrdiff_t>(index_of_subview(view, subview)));
}

void add_subview(View& view, const ViewRef& subview, const rt::DictRef& options) {
  // A view under `before` puts the new subview just below that view; no options, or any other
  // value, adds it on top.
  const rt::Value before = option(options, before_option);
  if (const auto* relative = before.if_a<View>()) {
    view.add_subview(subview, platform::NSWindowBelow, relative);
  } else {
    view.add_subview(subview);
  }
}

std::vector<ViewRow> rows_of_subviews(const View& view) {
  const auto& subviews = view.subviews();
  const double own_width = width(view);
  std::vector<ViewRow> rows;
  std::size_t row_start = 0;
  double running = 0;
  for (std::size_t i = 0; i < subviews.size(); ++i) {
    const double subview_width = width(*subviews[i]);
    // Rows are filled greedily: a subview that would overflow the width starts a new row, unless
    // it would be that row's first. Width 100 with widths 40, 40, 30 and 50 gives rows [40, 40]
    // and [30, 50]; a subview wider than the view gets a row of its own.
    if (running + subview_width > own_width && i > row_start) {
      rows.emplace_back(subviews.data() + row_start, i - row_start);
      row_start = i;
      running = subview_width;
    } else {
      running += subview_width;
    }
  }
  // Closes the last row; no subviews means no rows.
  if (row_start < subviews.size()) rows.emplace_back(subviews.data() + row_start, subviews.size() - row_start);
  return rows;
}

std::vector<ViewRow> arrange_tiled(View& view) {
  const std::vector<ViewRow> rows = rows_of_subviews(view);
  const double own_width = width(view);
  // Rows go upward from tiled_first_row_bottom, one tiled_row_height apart, and each subview is
  // centred vertically in its row.
  double y = tiled_first_row_bottom;
  for (const ViewRow row : rows) {
    double total = 0;
    for (const auto& subview : row) total += width(*subview);
    // Gaps are equal at both ends and between subviews: width 100 with widths 40 and 30 gives gap
    // 10 and centres at 30 and 75.
    const double gap = (own_width - total) / static_cast<double>(row.size() + 1);
    double x = 0;
    for (const auto& subview : row) {
      const double subview_width = width(*subview);
      set_center(*subview, {x + gap + subview_width / 2, y + tiled_row_height / 2});
      x += gap + subview_width;
    }
    y += tiled_row_height;
  }
  return rows;
}

Views arrange_single_row(View& view, double spacing) {
  double x = 0;
  const rt::Rect own = view.frame();
  for (const auto& subview : view.subviews()) {
    // Subviews go left to right from x 0, each one spacing after the previous. y is half of the
    // frame's top less the subview's height: frame y 0, height 100 and subview height 40 give 30.
    set_origin(*subview, {x, (own.origin.y + own.size.height - height(*subview)) / 2});
    x += width(*subview) + spacing;
  }
  return view.subviews();
}

void arrange_single_column(View& view, const rt::DictRef& options) {
  const bool centre = option(options, centre_horizontal_option).truthy();
  // Every subview is removed and added back in its old order, so they stack as a column from the
  // top.
  for (const auto& subview : clear_subviews(view)) {
    add_tiled_vertical(view, subview);
    if (centre) centre_horizontal(*subview);
  }
}

double centre_horizontal(View& view) {
  const View* superview = view.superview_ptr();
  if (!superview) throw rt::NilReceiverError("center");
  // x is chosen so the view's centre meets the superview's center().x; with no superview it raises
  // as a message to nil.
  const double new_x = center(*superview).x - width(view) / 2;
  set_x(view, new_x);
  return new_x;
}

void add_view(View& view, ViewRef first, std::span<const ViewRef> further) {
  // Without a first view, a blank one is made, inset by default_view_inset on every side.
  if (!first)
    first = new_view(default_view_inset, default_view_inset, width(view) - 2 * default_view_inset,
                     height(view) - 2 * default_view_inset);
  view.add_subview(first);
  // The first view goes to the top of the view. Each further one stacks below the last subview,
  // and a nil one is replaced by the placeholder text field.
  snap_to_top(*first);
  for (const auto& next : further) add_tiled_vertical(view, next ? next : nil_view_placeholder());
}

rt::Rect add_tiled_vertical(View& view, const ViewRef& subview) {
  // Removing first keeps an already added subview from becoming its own anchor; `last` is then the
  // view before it.
  if (subview->superview_ptr() == &view) subview->remove_from_superview();
  const ViewRef last = view.subviews().empty() ? nullptr : view.subviews().back();
  view.add_subview(subview);
  if (last) return snap_to_bottom_of(*subview, *last);
  // The first subview is top-aligned against the view itself, passed as ref_view.
  return snap_to_top(*subview, rt::dict({{ref_view_option, view.self_view()}}));
}

Views clear_subviews(View& view) {
  // The list is copied before removal, because removal changes the live list; answers the removed
  // views in their old order.
  Views removed = view.subviews();
  for (const auto& subview : removed) subview->remove_from_superview();
  return removed;
}

// --- snapshots, copies and context menus ----------------------------------------------------------

std::shared_ptr<platform::Image> image(View& view, std::optional<rt::Rect> rect, std::optional<rt::Size> size) {
  // Any exception is reported and nullptr is answered, so image_view may end up showing no image.
  try {
    const rt::Rect bounds = view.bounds();
    const rt::Rect given = rect.value_or(bounds);
    // The region keeps the given x, width and height but sits at the top of the bounds: bounds 100
    // high and a rect 30 high give y 70.
    const rt::Rect region =
        new_rect(given.origin.x, bounds.size.height - given.size.height, given.size.width, given.size.height);
    const rt::Value rep = view.send("bitmapImageRepForCachingDisplayInRect:", region);
    rt::send(rep, "setSize:", region.size);
    view.send("cacheDisplayInRect:toBitmapImageRep:", region, rep);
    // The image takes the requested size, by default the bounds' size, whatever the cached
    // region's size.
    auto snapshot = rt::make<platform::Image>(size.value_or(bounds.size));
    snapshot->add_representation(rep.as<platform::BitmapImageRep>());
    return snapshot;
  } catch (const std::exception& error) {
    pe_report(view.self_value(), exception_value(error));
    return nullptr;
  }
}

std::shared_ptr<platform::ImageView> image_view(View& view, std::optional<rt::Rect> rect,
                                                std::optional<rt::Size> size) {
  auto snapshot = image(view, rect, size);
  // The frame is the given rect, or the view's bounds.
  auto shown = rt::make<platform::ImageView>(rect.value_or(view.bounds()));
  shown->set_image(snapshot);
  return shown;
}

ViewRef duplicate(const View& view) {
  // An archive round trip makes a separate object; a result that is not a view gives nullptr.
  return std::dynamic_pointer_cast<View>(platform::unarchive_object(platform::archived_data(view)));
}

std::shared_ptr<platform::Menu> new_menu(const rt::ListRef& entries) {
  auto menu = rt::make<platform::Menu>();
  for (const rt::Value& entry : entries->items) {
    // A nil entry becomes a separator and a menu item is added as it is; anything else becomes an
    // item titled with its text, with no action and an empty key equivalent.
    if (entry.is_nil()) {
      menu->add_item(platform::MenuItem::separator());
    } else if (auto item =
                   std::dynamic_pointer_cast<platform::MenuItem>(entry.if_object() ? *entry.if_object() : nullptr)) {
      menu->add_item(item);
    } else {
      menu->add_item_with_title(entry.to_text(), std::nullopt, "");
    }
  }
  return menu;
}

rt::Value display_context_menu(View& view, const rt::Value& menu) {
  // A list is turned into a menu through the new_menu message; the menu pops up for the current
  // event.
  const rt::Value shown = menu.is(rt::Kind::list) ? view.send("new_menu", menu) : menu;
  return rt::class_named("NSMenu").send("popUpContextMenu:withEvent:forView:", shown,
                                        rt::Value(platform::current_event()), view.self_view());
}

// --- event tracking -------------------------------------------------------------------------------

std::uint64_t match_mask(const platform::Event& event, std::uint64_t mask) {
  // Nonzero exactly when the event's type is among the mask's bits.
  return mask & platform::event_mask_from_type(event.type());
}

bool mouse_inside(const View& view) {
  const auto window = window_of(view);
  // True when hit testing at the current mouse position finds a view in this view's subtree.
  return hit_at_window_point(const_cast<View&>(view), window->mouse_location_outside_of_event_stream()) != nullptr;
}

rt::ObjectRef track_events(View& view, std::uint64_t mask, const rt::Value& skip, const rt::Value& handler) {
  const rt::CallableRef call = rt::callable_from(handler);
  const rt::CallableRef skipping = skip.is_nil() ? nullptr : rt::callable_from(skip);
  // The view is held weakly, so the monitor does not keep it alive. A released view, another
  // window, an unmatched type or a skipped event is passed on untouched.
  std::weak_ptr<View> weak_view = view.self_view();
  return platform::add_local_monitor(mask, [=](const platform::EventRef& event) -> platform::EventRef {
    const ViewRef tracked = weak_view.lock();
    if (!tracked || !tracked->window() || event->window() != tracked->window() || match_mask(*event, mask) == 0)
      return event;
    if (skipping && (*skipping)(rt::Value(event)).truthy()) return event;
    // The handler runs only when the event lands on this view's subtree, and it gets the event and
    // the view that was hit. The event is returned unchanged in every case.
    if (const ViewRef hit = hit_at_window_point(*tracked, event->location_in_window())) {
      pe_debug(tracked->self_value(), tracking_handler_log_prefix + std::to_string(mask));
      (*call)(rt::Value(event), rt::Value(hit));
    }
    return event;
  });
}

rt::ObjectRef track_mouse_move(View& view, const rt::Value& handler) {
  // Mouse-moved events are switched on for the window first; a view in no window raises.
  window_of(view)->set_accepts_mouse_moved_events(true);
  return track_events(view, platform::NSMouseMovedMask, {}, handler);
}

rt::ObjectRef track_mouse_down(View& view, const rt::Value& handler) {
  // Mouse-downs with a click count of 0 are skipped.
  const rt::Value no_click =
      rt::callable([](rt::Args args) -> rt::Value { return args[0].as<platform::Event>()->click_count() == 0; });
  return track_events(view, platform::NSLeftMouseDownMask, no_click, handler);
}

rt::ObjectRef track_mouse_up(View& view, const rt::Value& handler) {
  return track_events(view, platform::NSLeftMouseUpMask, {}, handler);
}

void TrackingHandler::mouse_entered() const {
  // Does nothing once the view has been released.
  if (const ViewRef v = view_.lock()) (*rt::callable_from(mouse_entered_proc))(rt::Value(v));
}

void TrackingHandler::mouse_exited() const {
  if (const ViewRef v = view_.lock()) (*rt::callable_from(mouse_exited_proc))(rt::Value(v));
}

rt::Value add_tracking_area(View& view, const rt::Value& entering, const rt::Value& leaving) {
  auto handler = rt::make<TrackingHandler>(entering, leaving, view.self_view());
  // The view keeps the handler in its `handler` field, one per view, so a second call replaces it
  // there.
  view.set_field(handler_slot, rt::Value(handler));
  auto area = rt::make<platform::TrackingArea>(view.bounds(), tracking_area_options, handler, rt::Value());
  return view.send("addTrackingArea:", rt::Value(area));
}

rt::ListRef update_tracking_areas(View& view) {
  auto added = rt::list();
  // The loop iterates a copy, because removal changes the view's list. Each area is rebuilt with
  // the current bounds and its old options, owner and user info, and the new areas are added only
  // after all the old ones are removed.
  for (const auto& old : std::vector(view.tracking_areas())) {
    view.remove_tracking_area(*old);
    added->push(rt::make<platform::TrackingArea>(view.bounds(), old->options(), old->owner(), old->user_info()));
  }
  for (const rt::Value& area : added->items) view.send("addTrackingArea:", area);
  return added;
}

void init_nsview_ext() {
  rt::Class& cls = rt::class_named("NSView");
  cls.def("new_view", [](View&, double x, double y, double w, double h) { return new_view(x, y, w, h); });
  cls.def("new_rect", [](View&, double x, double y, double w, double h) { return new_rect(x, y, w, h); });

  cls.def("visible=", &set_visible);
  cls.def("x=", &set_x);
  cls.def("y=", &set_y);
  cls.def("width=", &set_width);
  cls.def("height=", &set_height);
  cls.def("center", &center);
  cls.def("center=", &set_center);
  cls.def("origin=", &set_origin);
  // The argument is accepted and ignored; answers the view.
  cls.def("size_to_fit:", [](View& self, std::optional<rt::Value>) {
    size_to_fit(self);
    return self.self_view();
  });
  cls.def("frame_for_subviews", &frame_for_subviews);
  cls.def("fit_pinning_top", &fit_pinning_top);
  // The predicate comes as the argument or as the message's block.
  cls.def("views_where", [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
    rt::check_arity(args.size(), 0, 1);
    return views_where(dynamic_cast<View&>(self), args.empty() ? block : args[0]);
  });
  cls.def("superview_where", [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
    rt::check_arity(args.size(), 0, 1);
    return superview_where(dynamic_cast<View&>(self), args.empty() ? block : args[0]);
  });
  cls.def("fit_to_superview", &fit_to_superview);
  cls.def(
      "snap_to_top:",
      [](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
        return snap_to_top(rt::receiver<View>(self), options_argument(args, 0));
      },
      rt::Arity::between(0, 1));
  cls.def("snap_to_bottom_of:", &snap_to_bottom_of);
  cls.def("fit_to_bottom_of:", &fit_to_bottom_of);
  cls.def("position_to_front", &position_to_front);
  cls.def("position_to_back", &position_to_back);

  cls.def("tree", &tree);
  cls.def("subviews_above:", &subviews_above);
  cls.def("subviews_below:", &subviews_below);
  cls.def(
      "add_subview:",
      [](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
        add_subview(rt::receiver<View>(self), args[0].as<View>(), options_argument(args, 1));
        return {};
      },
      rt::Arity::between(1, 2));
  cls.def("arrange_tiled", [](View& self) { return rows_value(arrange_tiled(self)); });
  cls.def("arrange_single_row:",
          [](View& self, std::optional<double> spacing) { return arrange_single_row(self, spacing.value_or(0)); });
  cls.def(
      "arrange_single_column:",
      [](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
        auto& view = rt::receiver<View>(self);
        arrange_single_column(view, options_argument(args, 0));
        return view.self_view();
      },
      rt::Arity::between(0, 1));
  cls.def("centre_horizontal", &centre_horizontal);
  cls.def("rows_of_subviews", [](View& self) { return rows_value(rows_of_subviews(self)); });
  cls.def(
      "add_view:",
      [](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
        auto& view = rt::receiver<View>(self);
        Views further;
        for (std::size_t i = 1; i < args.size(); ++i)
          further.push_back(args[i].is_nil() ? nullptr : args[i].as<View>());
        // Any argument may be nil: a nil first one gets the blank inset view, and a nil later one
        // gets the placeholder.
        add_view(view, args.empty() || args[0].is_nil() ? nullptr : args[0].as<View>(), further);
        return view.self_view();
      },
      rt::Arity::any());
  cls.def("add_tiled_vertical:", [](View& self, const ViewRef& subview) { return add_tiled_vertical(self, subview); });
  cls.def("clear_subviews", &clear_subviews);

  cls.def("image:", [](View& self, std::optional<rt::Rect> rect, std::optional<rt::Size> size) {
    return image(self, rect, size);
  });
  cls.def("image_view:", [](View& self, std::optional<rt::Rect> rect, std::optional<rt::Size> size) {
    return image_view(self, rect, size);
  });
  cls.def("duplicate", &duplicate);
  cls.def("new_menu", [](View&, const rt::ListRef& entries) { return new_menu(entries); });
  cls.def("display_context_menu:", &display_context_menu);

  cls.def("mouse_inside?", &mouse_inside);
  cls.def("track_mouse_move", [](View& self, const rt::Value& handler) { return track_mouse_move(self, handler); });
  cls.def("track_mouse_down", [](View& self, const rt::Value& handler) { return track_mouse_down(self, handler); });
  cls.def("track_mouse_up", [](View& self, const rt::Value& handler) { return track_mouse_up(self, handler); });
  // The handler comes last, or as the message's block.
  cls.def(
      "track_events:",
      [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
        rt::Value handler = block;
        rt::Value skip;
        // Three arguments are mask, skip and handler. Two give the handler when there is no block,
        // and otherwise the skip, with the block as handler. One leaves the block as handler.
        if (args.size() == 3) {
          skip = args[1];
          handler = args[2];
        } else if (args.size() == 2) {
          (block.is_nil() ? handler : skip) = args[1];
        }
        return track_events(rt::receiver<View>(self), static_cast<std::uint64_t>(args[0].as_int()), skip, handler);
      },
      rt::Arity::between(1, 3));
  cls.def("add_tracking_area:", &add_tracking_area);
  cls.def("update_tracking_areas", &update_tracking_areas);

  // TrackingHandler answers the tracking areas' enter and exit messages by calling its stored
  // closures with the view.
  rt::Class& handler = rt::define_class<TrackingHandler>("TrackingHandler", &rt::class_named("NSObject"));
  handler.def("mouseEntered:", [](TrackingHandler& self, const rt::Value&) { self.mouse_entered(); });
  handler.def("mouseExited:", [](TrackingHandler& self, const rt::Value&) { self.mouse_exited(); });
  handler.def("mouse_entered_proc", [](TrackingHandler& self) { return self.mouse_entered_proc; });
  handler.def("mouse_exited_proc", [](TrackingHandler& self) { return self.mouse_exited_proc; });
  handler.def("view", &TrackingHandler::view);

  // The runtime passes a signed integer, which is reinterpreted as the unsigned mask.
  rt::class_named("NSEvent").def("match_mask?", [](platform::Event& self, std::int64_t mask) {
    return static_cast<std::int64_t>(match_mask(self, static_cast<std::uint64_t>(mask)));
  });
}

}  // namespace tessarine
