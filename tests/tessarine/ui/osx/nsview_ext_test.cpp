/*
 * Tests the view extensions of nsview_ext by sending their selectors through the runtime to plain
 * views built from frames. The extensions cover frame accessors and setters, visibility, fitting a
 * view to its subviews or superview, snapping, sibling order, subtree searches, subview list
 * edits, row and column layouts, and two factories. Frames are (x, y, width, height) with y
 * growing upwards, so a view's top edge is y + height and stacking goes down from the container's
 * height. Most selectors answer the new frame, and tests check both that answer and the view's
 * frame afterwards.
 */
#include "tessarine/ui/osx/nsview_ext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/control.hpp"
#include "platform/geometry.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

#include "../../kit_test_support.hpp"

namespace {

using platform::make_rect;
using platform::View;
using rt::Point;
using rt::Rect;
using rt::Value;
using tessarine::ViewRef;

ViewRef view_at(double x, double y, double w, double h) { return rt::make<View>(make_rect(x, y, w, h)); }

// A view of the given width holding subviews of the given widths (height 10 each).
ViewRef view_with_widths(double width, const std::vector<double>& widths) {
  // Every subview sits at the origin, so only its width matters to the row layouts.
  auto view = view_at(0, 0, width, 100);
  for (const double w : widths) view->add_subview(view_at(0, 0, w, 10));
  return view;
}

Rect frame_of(const Value& view) { return rt::send(view, "frame").as_rect(); }
rt::Symbol sym(const char* name) { return rt::Symbol(name); }

// The number of views in each row, as `rows_of_subviews` answers them.
std::vector<std::size_t> row_sizes(const Value& rows) {
  std::vector<std::size_t> sizes;
  // Each row is a list of views.
  for (const Value& row : *rows.as_list()) sizes.push_back(row.as_list()->size());
  return sizes;
}

TEST(FrameAccessors, MeasureMoveAndCentreAView) {
  const Value view = view_at(10, 20, 100, 50);
  EXPECT_EQ(rt::send(view, "x"), Value(10.0));
  EXPECT_EQ(rt::send(view, "y"), Value(20.0));
  EXPECT_EQ(rt::send(view, "width"), Value(100.0));
  EXPECT_EQ(rt::send(view, "height"), Value(50.0));
  // The centre is the origin plus half the size: (10 + 50, 20 + 25).
  EXPECT_EQ(rt::send(view, "center"), Value(Point{60, 45}));
  // move_x: adds to x and answers the new frame.
  EXPECT_EQ(rt::send(view, "move_x:", 5), Value(make_rect(15, 20, 100, 50)));
  EXPECT_EQ(frame_of(view), make_rect(15, 20, 100, 50));
  EXPECT_EQ(rt::send(view, "set_x:", 0), Value(make_rect(0, 20, 100, 50)));
  // center= moves the origin so the centre lands on the point: (0 - 50, 0 - 25).
  EXPECT_EQ(rt::send(view, "center=", Point{0, 0}), Value(make_rect(-50, -25, 100, 50)));
  EXPECT_EQ(frame_of(view), make_rect(-50, -25, 100, 50));
}

TEST(FrameAccessors, SettersKeepWhatTheyDoNotSet) {
  struct Case {
    const char* selector;
    Value argument;
    Rect expected;
  };
  // width= and height= keep the centre: centre x 60 less half of 60 gives x 30, and centre y 45
  // less half of 70 gives y 10.
  const Case cases[] = {
      {"x=", 7, make_rect(7, 20, 100, 50)},
      {"y=", -3.5, make_rect(10, -3.5, 100, 50)},
      {"width=", 60, make_rect(30, 20, 60, 50)},    // about the same centre
      {"height=", 70, make_rect(10, 10, 100, 70)},  // about the same centre
      {"origin=", Point{1, 2}, make_rect(1, 2, 100, 50)},
  };
  for (const auto& test : cases) {
    const Value view = view_at(10, 20, 100, 50);
    rt::send(view, rt::Symbol(test.selector), test.argument);
    EXPECT_EQ(frame_of(view), test.expected) << test.selector;
  }
  const Value view = view_at(0, 0, 1, 1);
  // origin= answers the point it was given rather than the new frame.
  EXPECT_EQ(rt::send(view, "origin=", Point{3, 4}), Value(Point{3, 4}));
}

TEST(FrameAccessors, VisibleAndHiddenAreEachOthersNegation) {
  const Value view = view_at(0, 0, 1, 1);
  EXPECT_EQ(rt::send(view, "visible"), Value(true));
  EXPECT_EQ(rt::send(view, "visible=", false), Value(true));
  EXPECT_EQ(rt::send(view, "visible"), Value(false));
  EXPECT_EQ(rt::send(view, "hidden"), Value(true));
  EXPECT_TRUE(rt::send(view, "isHidden").as_bool());
  rt::send(view, "visible=", 0);  // any value but nil and false counts as true
  EXPECT_EQ(rt::send(view, "hidden"), Value(false));
}

TEST(Fitting, FrameForSubviewsIsTheUnionOfTheNonEmptyFrames) {
  const auto empty = view_at(5, 5, 50, 50);
  // With no subviews the answer is the zero rect, so size_to_fit: moves the view to the origin as
  // well as shrinking it.
  EXPECT_EQ(rt::send(empty, "frame_for_subviews"), Value(platform::zero_rect));
  EXPECT_EQ(rt::send(empty, "size_to_fit:"), Value(empty));
  EXPECT_EQ(empty->frame(), platform::zero_rect);

  const auto view = view_at(0, 0, 100, 100);
  view->add_subview(view_at(0, 0, 10, 10));
  view->add_subview(view_at(20, 30, 10, 10));
  view->add_subview(view_at(90, 90, 0, 10));  // no width: left out
  // The union of (0, 0, 10, 10) and (20, 30, 10, 10) reaches (30, 40); the zero-width frame would
  // add no area.
  EXPECT_EQ(rt::send(view, "frame_for_subviews"), Value(make_rect(0, 0, 30, 40)));
  // An option it does not use leaves the result as it would be without options.
  rt::send(view, "size_to_fit:", rt::dict({{sym("anything"), true}}));
  EXPECT_EQ(view->frame(), make_rect(0, 0, 30, 40));
}

TEST(Fitting, FitPinningTopKeepsTheTopEdgeAndTheSubviewsOnTheScreen) {
  const auto outer = view_at(0, 0, 400, 400);
  const auto view = view_at(10, 100, 200, 200);  // top edge at 300
  outer->add_subview(view);
  const auto a = view_at(0, 170, 50, 30);  // stacked from the top of the view
  const auto b = view_at(0, 150, 80, 20);
  view->add_subview(a);
  view->add_subview(b);
  const Point a_on_screen = a->convert_point_to_view({0, 0}, nullptr);

  // The subviews span (0, 150, 80, 50) in the view. The view takes that size with its top kept at
  // 300, so its y becomes 250, and every subview moves down by 150 so its place on screen stays
  // put. The answer is the list of subviews.
  const Value subviews = rt::send(view, "fit_pinning_top");
  EXPECT_EQ(subviews, Value(rt::list({a, b})));
  EXPECT_EQ(view->frame(), make_rect(10, 250, 80, 50));
  EXPECT_EQ(a->frame(), make_rect(0, 20, 50, 30));
  EXPECT_EQ(b->frame(), make_rect(0, 0, 80, 20));
  // a stays at 100 + 170 = 250 + 20 = 270 on screen.
  EXPECT_EQ(a->convert_point_to_view({0, 0}, nullptr), a_on_screen);

  // Growing: subviews taller than the view move up as the bottom edge goes down.
  const auto tall = view_at(0, 0, 10, 300);
  view->add_subview(tall);
  // The subviews now span (0, 0, 80, 300). With the top at 300, the view's y drops from 250 to 0,
  // and tall goes from 0 to 250 to keep its screen place.
  rt::send(view, "fit_pinning_top");
  EXPECT_EQ(view->frame(), make_rect(10, 0, 80, 300));
  EXPECT_EQ(tall->frame(), make_rect(0, 250, 10, 300));
}

TEST(Fitting, ToTheSuperview) {
  const auto outer = view_at(10, 10, 300, 200);
  const auto view = view_at(1, 1, 1, 1);
  // Without a superview, fit_to_superview answers nil and leaves the frame.
  EXPECT_EQ(rt::send(view, "fit_to_superview"), Value());
  EXPECT_EQ(view->frame(), make_rect(1, 1, 1, 1));
  // fit_superview raises instead, and also leaves the frame.
  EXPECT_THROW(rt::send(view, "fit_superview"), rt::NoMethodError);
  EXPECT_EQ(view->frame(), make_rect(1, 1, 1, 1));

  outer->add_subview(view);
  // The frame becomes the superview's size at origin zero, not its (10, 10) position.
  EXPECT_EQ(rt::send(view, "fit_to_superview"), Value(make_rect(0, 0, 300, 200)));
  view->set_frame(make_rect(1, 1, 1, 1));
  EXPECT_EQ(rt::send(view, "fit_superview"), Value(make_rect(0, 0, 300, 200)));
  EXPECT_EQ(view->frame(), make_rect(0, 0, 300, 200));
}

TEST(Snapping, AgainstTheTopAndBottomOfOtherViews) {
  const auto outer = view_at(0, 0, 300, 200);
  const auto view = view_at(7, 0, 40, 50);
  outer->add_subview(view);
  // Without options the view goes to the top of its superview: 200 - 50 = 150, with x kept.
  EXPECT_EQ(rt::send(view, "snap_to_top:"), Value(make_rect(7, 150, 40, 50)));
  const auto reference = view_at(0, 0, 10, 100);
  // With ref_view, that view's height is used instead: 100 - 50 = 50, even though reference is in
  // no hierarchy.
  EXPECT_EQ(rt::send(view, "snap_to_top:", rt::dict({{sym("ref_view"), reference}})), Value(make_rect(7, 50, 40, 50)));
  // Options without ref_view, or no superview and no options: an error, the frame unchanged.
  EXPECT_THROW(rt::send(view, "snap_to_top:", rt::dict()), rt::NoMethodError);
  EXPECT_THROW(rt::send(view_at(0, 0, 1, 1), "snap_to_top:"), rt::NoMethodError);
  EXPECT_EQ(view->frame(), make_rect(7, 50, 40, 50));

  const auto above = view_at(0, 100, 10, 10);
  const auto below = view_at(3, 0, 10, 30);
  // below ends where above starts: 100 - 30 = 70.
  EXPECT_EQ(rt::send(below, "snap_to_bottom_of:", above), Value(make_rect(3, 70, 10, 30)));
  const auto stretched = view_at(3, 20, 10, 30);
  // stretched keeps its y of 20 and grows to reach above: 100 - 20 = 80.
  EXPECT_EQ(rt::send(stretched, "fit_to_bottom_of:", above), Value(make_rect(3, 20, 10, 80)));
}

TEST(Ordering, ToTheFrontAndBackOfTheSiblings) {
  const auto outer = view_at(0, 0, 10, 10);
  const auto a = view_at(0, 0, 1, 1), b = view_at(0, 0, 1, 1), c = view_at(0, 0, 1, 1);
  for (const auto& v : {a, b, c}) outer->add_subview(v);
  // The front is the end of the subview list, and the back is its start.
  rt::send(a, "position_to_front");
  EXPECT_EQ(outer->subviews(), (tessarine::Views{b, c, a}));
  rt::send(c, "position_to_back");
  EXPECT_EQ(outer->subviews(), (tessarine::Views{c, b, a}));
  try {
    rt::send(view_at(0, 0, 1, 1), "position_to_front");
    FAIL() << "no error";
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(e.message(), "superview nil");
  }
  EXPECT_THROW(rt::send(view_at(0, 0, 1, 1), "position_to_back"), rt::RuntimeError);
}

TEST(Searches, ViewsWhereNestsTheAnswersOfTheSubviews) {
  const auto root = view_at(0, 0, 10, 10);
  const auto child = view_at(0, 0, 5, 5);
  const auto grandchild = rt::make<platform::TextField>(make_rect(0, 0, 1, 1));
  root->add_subview(child);
  child->add_subview(grandchild);
  const auto none = rt::callable([](rt::Args) { return Value(); });
  // Each view answers a list of itself, if accepted, followed by the non-empty answers of its
  // subviews; with nothing accepted every answer is empty, so the root's is too.
  EXPECT_EQ(rt::send(root, "views_where", none), Value(rt::list()));
  const auto fields = rt::callable([](rt::Args args) { return Value(args[0].if_a<platform::TextField>() != nullptr); });
  // Only grandchild is accepted: its [grandchild] is wrapped once by child and once more by root.
  EXPECT_EQ(rt::send(root, "views_where", fields), Value(rt::list({rt::list({rt::list({grandchild})})})));
  // Accepted views come before their subviews; the block form takes the predicate too.
  const auto all = rt::callable([](rt::Args) { return Value(0); });
  EXPECT_EQ(root->send_with_block("views_where", Value(all)),
            Value(rt::list({root, rt::list({child, rt::list({grandchild})})})));
  // With neither a predicate argument nor a block, it raises.
  EXPECT_THROW(rt::send(root, "views_where"), rt::NoMethodError);
}

TEST(Searches, SuperviewWhereNeedsExactlyTrue) {
  const auto root = view_at(0, 0, 10, 10);
  const auto child = view_at(0, 0, 5, 5);
  const auto leaf = view_at(0, 0, 1, 1);
  root->add_subview(child);
  child->add_subview(leaf);
  // 1 does not count, so no superview matches and the answer is nil.
  EXPECT_EQ(rt::send(leaf, "superview_where", rt::callable([](rt::Args) { return Value(1); })), Value());
  // The search starts at the superview, nearest first.
  EXPECT_EQ(rt::send(leaf, "superview_where", rt::callable([](rt::Args) { return Value(true); })), Value(child));
  const auto is_root = rt::callable([root](rt::Args args) { return Value(args[0] == Value(root)); });
  EXPECT_EQ(rt::send(leaf, "superview_where", is_root), Value(root));
  EXPECT_EQ(rt::send(root, "superview_where", is_root), Value());  // the view itself is not asked
}

TEST(SubviewList, AboveAndBelowASubview) {
  const auto outer = view_at(0, 0, 10, 10);
  const auto a = view_at(0, 0, 1, 1), b = view_at(0, 0, 1, 1), c = view_at(0, 0, 1, 1);
  for (const auto& v : {a, b, c}) outer->add_subview(v);
  // Above means later in the subview list and below means earlier; the end of the list gives an
  // empty list.
  EXPECT_EQ(rt::send(outer, "subviews_above:", a), Value(rt::list({b, c})));
  EXPECT_EQ(rt::send(outer, "subviews_below:", c), Value(rt::list({a, b})));
  EXPECT_EQ(rt::send(outer, "subviews_above:", c), Value(rt::list()));
  EXPECT_EQ(rt::send(outer, "subviews_below:", a), Value(rt::list()));
  // A view that is not a subview, including the receiver itself, raises.
  EXPECT_THROW(rt::send(outer, "subviews_above:", view_at(0, 0, 1, 1)), rt::ArgumentError);
  EXPECT_THROW(rt::send(outer, "subviews_below:", outer), rt::ArgumentError);
}

TEST(SubviewList, AddSubviewBeforeAnotherOrInFront) {
  const auto outer = view_at(0, 0, 10, 10);
  const auto a = view_at(0, 0, 1, 1), b = view_at(0, 0, 1, 1), c = view_at(0, 0, 1, 1);
  rt::send(outer, "add_subview:", a);
  // before: false appends, like a plain add.
  rt::send(outer, "add_subview:", b, rt::dict({{sym("before"), false}}));
  // before: b inserts c just ahead of b.
  rt::send(outer, "add_subview:", c, rt::dict({{sym("before"), b}}));
  EXPECT_EQ(outer->subviews(), (tessarine::Views{a, c, b}));
}

TEST(SubviewList, ClearSubviewsAnswersThemInTheirFormerOrder) {
  const auto outer = view_at(0, 0, 10, 10);
  const auto a = view_at(0, 0, 1, 1), b = view_at(0, 0, 1, 1);
  outer->add_subview(a);
  outer->add_subview(b);
  // The former subviews are answered in order and detached from outer.
  EXPECT_EQ(rt::send(outer, "clear_subviews"), Value(rt::list({a, b})));
  EXPECT_TRUE(outer->subviews().empty());
  EXPECT_EQ(a->superview(), nullptr);
}

TEST(Rows, GreedyByWidthWithAStrictTest) {
  struct Case {
    std::vector<double> widths;
    std::vector<std::size_t> rows;
  };
  // Rows fill greedily in a view 100 wide and break only when the next width would take the sum
  // above 100. So 40 + 40 fits, and a third 40 makes 120 and starts a row. 60 + 40 makes exactly
  // 100 and stays one row. 10 + 150 breaks, as does 150 + 10, and a view wider than 100 gets a row
  // of its own.
  const Case cases[] = {
      {{}, {}},
      {{40, 40, 40}, {2, 1}},
      {{60, 40}, {1 + 1}},  // exactly the width: one row
      {{60, 60, 60}, {1, 1, 1}},
      {{150}, {1}},
      {{10, 150, 10}, {1, 1, 1}},
  };
  for (const auto& test : cases) {
    const auto view = view_with_widths(100, test.widths);
    EXPECT_EQ(row_sizes(rt::send(view, "rows_of_subviews")), test.rows) << test.widths.size() << " views";
  }
}

TEST(Rows, ArrangeTiledCentresEachRowOnItsMiddleLineWithEqualGaps) {
  const auto view = view_with_widths(120, {30, 30});
  // arrange_tiled answers the rows.
  const Value rows = rt::send(view, "arrange_tiled");
  EXPECT_EQ(row_sizes(rows), (std::vector<std::size_t>{2}));
  // Two 30-wide views in 120 leave 60, spread as three gaps of 20: centres at 20 + 15 = 35 and 20
  // + 30 + 20 + 15 = 85, on the row's middle line y 20.
  EXPECT_EQ(tessarine::center(*view->subviews()[0]), (Point{35, 20}));
  EXPECT_EQ(tessarine::center(*view->subviews()[1]), (Point{85, 20}));

  // Three rows: each 30 higher than the one before; a view wider than the view overlaps.
  const auto tiled = view_with_widths(100, {60, 60, 150});
  rt::send(tiled, "arrange_tiled");
  // Each row holds one view centred at x 50, with the rows at y 20, 50 and 80.
  EXPECT_EQ(tessarine::center(*tiled->subviews()[0]), (Point{50, 20}));
  EXPECT_EQ(tessarine::center(*tiled->subviews()[1]), (Point{50, 50}));
  // The 150-wide view centred at (50, 80) starts at x -25 and y 75.
  EXPECT_EQ(tiled->subviews()[2]->frame(), make_rect(-25, 75, 150, 10));
}

TEST(Rows, ArrangeSingleRowFromTheLeftWithSpacing) {
  const auto outer = view_at(0, 0, 500, 500);
  const auto view = view_at(0, 0, 200, 100);
  outer->add_subview(view);
  view->add_subview(view_at(50, 50, 20, 10));
  view->add_subview(view_at(50, 50, 30, 40));
  // With spacing 10 the second view starts at 20 + 10 = 30. Both views share a centre line at 50,
  // so the 10-high one has y 45 and the 40-high one y 30. The answer is the subviews.
  EXPECT_EQ(rt::send(view, "arrange_single_row:", 10), Value(rt::list({view->subviews()[0], view->subviews()[1]})));
  EXPECT_EQ(view->subviews()[0]->frame(), make_rect(0, 45, 20, 10));
  EXPECT_EQ(view->subviews()[1]->frame(), make_rect(30, 30, 30, 40));
  // The view's own origin y enters the vertical position; no spacing by default.
  view->set_frame_origin({0, 40});
  // At y 40 the centre line is 70, half of the top edge at 140; with no spacing the second view
  // starts at 20.
  rt::send(view, "arrange_single_row:");
  EXPECT_EQ(view->subviews()[0]->frame(), make_rect(0, 65, 20, 10));
  EXPECT_EQ(view->subviews()[1]->frame(), make_rect(20, 50, 30, 40));
}

TEST(Column, ArrangeSingleColumnStacksFromTheTopAndCentres) {
  const auto empty = view_at(0, 0, 100, 100);
  EXPECT_EQ(rt::send(empty, "arrange_single_column:"), Value(empty));
  EXPECT_TRUE(empty->subviews().empty());

  const auto view = view_at(0, 0, 100, 200);
  const auto a = view_at(0, 0, 40, 30), b = view_at(5, 0, 60, 20);
  view->add_subview(a);
  view->add_subview(b);
  // Views are stacked from the top of the 200-high view: a at 200 - 30 = 170, then b under it at
  // 170 - 20 = 150. Each x is kept, and the answer is the view.
  EXPECT_EQ(rt::send(view, "arrange_single_column:"), Value(view));
  EXPECT_EQ(view->subviews(), (tessarine::Views{a, b}));
  EXPECT_EQ(a->frame(), make_rect(0, 170, 40, 30));
  EXPECT_EQ(b->frame(), make_rect(5, 150, 60, 20));

  // Each view is centred on 50: 50 - 20 = 30 for a, and 50 - 30 = 20 for b.
  rt::send(view, "arrange_single_column:", rt::dict({{sym("centre_horizontal"), true}}));
  EXPECT_EQ(a->frame(), make_rect(30, 170, 40, 30));
  EXPECT_EQ(b->frame(), make_rect(20, 150, 60, 20));
}

TEST(Column, CentreHorizontalUsesTheSuperviewsFrameCentre) {
  const auto outer = view_at(100, 0, 200, 50);  // centre x 200, in its own superview's coordinates
  const auto view = view_at(0, 0, 40, 10);
  outer->add_subview(view);
  // outer's centre x is 100 + 200 / 2 = 200, in its own superview's coordinates, and is used as it
  // is: 200 - 40 / 2 = 180. The answer is the new x.
  EXPECT_EQ(rt::send(view, "centre_horizontal"), Value(180.0));
  EXPECT_EQ(view->frame(), make_rect(180, 0, 40, 10));
  // Without a superview it raises.
  EXPECT_THROW(rt::send(view_at(0, 0, 1, 1), "centre_horizontal"), rt::NoMethodError);
}

TEST(Column, AddTiledVerticalUnderTheFrontmostOrAtTheTop) {
  const auto view = view_at(0, 0, 100, 200);
  const auto a = view_at(3, 0, 10, 20), b = view_at(0, 0, 10, 30);
  // The first view goes to the top: 200 - 20 = 180, keeping its x.
  EXPECT_EQ(rt::send(view, "add_tiled_vertical:", a), Value(make_rect(3, 180, 10, 20)));
  // The next goes under the frontmost subview: 180 - 30 = 150.
  EXPECT_EQ(rt::send(view, "add_tiled_vertical:", b), Value(make_rect(0, 150, 10, 30)));
  // Already a subview: taken out first, then put under the frontmost that is left.
  EXPECT_EQ(rt::send(view, "add_tiled_vertical:", b), Value(make_rect(0, 150, 10, 30)));
  // a is taken out first, so it goes under b at 150 - 20 = 130 and ends at the front.
  EXPECT_EQ(rt::send(view, "add_tiled_vertical:", a), Value(make_rect(3, 130, 10, 20)));
  EXPECT_EQ(view->subviews(), (tessarine::Views{b, a}));
}

TEST(Column, AddViewPutsTheFirstOnTopAndStacksTheOthersUnderIt) {
  const auto plain = view_at(0, 0, 300, 200);
  // With no argument, a new NSView is added at (10, 20, 280, 180) and the view is answered.
  EXPECT_EQ(rt::send(plain, "add_view:"), Value(plain));
  ASSERT_EQ(plain->subviews().size(), 1u);
  EXPECT_EQ(plain->subviews()[0]->frame(), make_rect(10, 20, 280, 180));
  EXPECT_EQ(plain->subviews()[0]->rt_class().name(), "NSView");

  const auto view = view_at(0, 0, 300, 200);
  const auto first = view_at(5, 0, 100, 50);
  const auto second = view_at(0, 0, 30, 10);
  const std::array<Value, 4> args{Value(first), Value(), Value(second), Value()};
  // nil entries are passed along with the views.
  view->send_args("add_view:", rt::Args(args.data(), args.size()));
  ASSERT_EQ(view->subviews().size(), 4u);
  // first goes to the top, at 200 - 50 = 150, keeping x 5.
  EXPECT_EQ(first->frame(), make_rect(5, 150, 100, 50));
  const auto* placeholder = dynamic_cast<platform::TextField*>(view->subviews()[1].get());
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->string_value(), "nil view!");
  // Each nil becomes a new 80 x 20 text field reading "nil view!", stacked under the view before
  // it: 150 - 20 = 130. Then second goes to 130 - 10 = 120, and the next placeholder to 120 - 20 =
  // 100.
  EXPECT_EQ(placeholder->frame(), make_rect(0, 130, 80, 20));
  EXPECT_EQ(second->frame(), make_rect(0, 120, 30, 10));
  EXPECT_EQ(view->subviews()[3]->frame(), make_rect(0, 100, 80, 20));
  EXPECT_NE(view->subviews()[3], view->subviews()[1]);  // a new placeholder each time
}

TEST(Tree, WritesTheSubtreeDescriptionToStandardOutput) {
  const auto view = view_at(0, 0, 10, 10);
  view->add_subview(view_at(1, 1, 2, 2));
  testing::internal::CaptureStdout();
  EXPECT_EQ(rt::send(view, "tree"), Value());
  // tree answers nil and prints the subtree description followed by a newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), view->subtree_description() + "\n");
}

TEST(Factories, NewViewAndNewRect) {
  const auto view = view_at(0, 0, 1, 1);
  const Value made = rt::send(view, "new_view", 1, 2, 3, 4);
  // The four numbers are the x, y, width and height of a new NSView.
  EXPECT_EQ(frame_of(made), make_rect(1, 2, 3, 4));
  EXPECT_EQ(made.as_object()->rt_class().name(), "NSView");
  // new_rect keeps non-integer values.
  EXPECT_EQ(rt::send(view, "new_rect", 1, 2.5, 3, 4), Value(make_rect(1, 2.5, 3, 4)));
}

}  // namespace
