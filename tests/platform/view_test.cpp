/*
 * Tests the view tree. Subviews are kept back to front, positioned insertions and refusals are
 * checked, and hit tests are followed through hidden views, redefined hitTest: messages and moved
 * bounds origins. Further tests cover point conversion, tag search, autoresizing, a window's frame
 * and content views, boxes, scroll views and text fields. The same views are also driven through
 * runtime messages, printed by subtree_description and loaded from interface files. view_at makes
 * plain views from four numbers, and subviews_of turns a subview list into raw pointers so orders
 * compare directly.
 */
#include "platform/view.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/box.hpp"
#include "platform/control.hpp"
#include "platform/geometry.hpp"
#include "platform/interface_file.hpp"
#include "platform/scroll_view.hpp"
#include "platform/window.hpp"
#include "runtime/errors.hpp"
#include "temp_bundle.hpp"

namespace platform {
namespace {

using rt::Point;
using rt::Rect;

// Makes a plain View whose frame has origin (x, y) and size w by h.
std::shared_ptr<View> view_at(double x, double y, double w, double h) { return rt::make<View>(make_rect(x, y, w, h)); }

// Raw pointers let whole orders be compared against expected vectors in one EXPECT_EQ.
std::vector<View*> subviews_of(const View& view) {
  std::vector<View*> out;
  for (const auto& subview : view.subviews()) out.push_back(subview.get());
  return out;
}

// The last subview is the frontmost. Adding a view that is already a subview moves it to the end
// instead of adding it twice.
TEST(ViewTree, SubviewsAreBackToFrontAndReAddingMovesToTheFront) {
  auto parent = view_at(0, 0, 100, 100);
  auto a = view_at(0, 0, 10, 10), b = view_at(0, 0, 10, 10), c = view_at(0, 0, 10, 10);
  parent->add_subview(a);
  parent->add_subview(b);
  parent->add_subview(c);
  EXPECT_EQ(subviews_of(*parent), (std::vector<View*>{a.get(), b.get(), c.get()}));
  parent->add_subview(a);
  EXPECT_EQ(subviews_of(*parent), (std::vector<View*>{b.get(), c.get(), a.get()}));
  EXPECT_EQ(a->superview(), parent);

  // Adding to another superview takes it out of the first.
  auto other = view_at(0, 0, 50, 50);
  // b leaves parent when it joins other, so parent keeps only c and a.
  other->add_subview(b);
  EXPECT_EQ(subviews_of(*parent), (std::vector<View*>{c.get(), a.get()}));
  EXPECT_EQ(b->superview(), other);

  a->remove_from_superview();
  EXPECT_EQ(subviews_of(*parent), (std::vector<View*>{c.get()}));
  EXPECT_EQ(a->superview(), nullptr);
  // A second removal must not throw or touch any tree.
  a->remove_from_superview();  // without a superview: nothing happens
}

// a and b are placed first; each case adds c and removes it again. Below b puts c just before b,
// giving a, c, b. Below none puts c at the back, and above none puts it at the front.
TEST(ViewTree, PositionedRelativeToASiblingOrToAll) {
  auto parent = view_at(0, 0, 100, 100);
  auto a = view_at(0, 0, 10, 10), b = view_at(0, 0, 10, 10), c = view_at(0, 0, 10, 10), d = view_at(0, 0, 1, 1);
  parent->add_subview(a);
  parent->add_subview(b);
  struct Case {
    WindowOrderingMode place;
    View* relative;
    std::vector<View*> expected;
  };
  const Case cases[] = {
      {NSWindowBelow, b.get(), {a.get(), c.get(), b.get()}},
      {NSWindowAbove, a.get(), {a.get(), c.get(), b.get()}},
      {NSWindowBelow, nullptr, {c.get(), a.get(), b.get()}},
      {NSWindowAbove, nullptr, {a.get(), b.get(), c.get()}},
      {NSWindowBelow, a.get(), {c.get(), a.get(), b.get()}},
      // Relative to a view that is not a sibling: as relative to none.
      {NSWindowBelow, d.get(), {c.get(), a.get(), b.get()}},
      {NSWindowAbove, d.get(), {a.get(), b.get(), c.get()}},
      // Relative to itself: it is taken out first, so again as relative to none.
      {NSWindowBelow, c.get(), {c.get(), a.get(), b.get()}},
  };
  for (const auto& test : cases) {
    parent->add_subview(c, test.place, test.relative);
    EXPECT_EQ(subviews_of(*parent), test.expected) << "place " << test.place;
    c->remove_from_superview();
  }
}

// None of the refused adds may change the tree: root still holds only child.
TEST(ViewTree, RefusesNilItselfAndItsAncestors) {
  auto root = view_at(0, 0, 100, 100);
  auto child = view_at(0, 0, 10, 10);
  auto grandchild = view_at(0, 0, 5, 5);
  root->add_subview(child);
  child->add_subview(grandchild);
  EXPECT_THROW(child->add_subview(nullptr), rt::Exception);
  EXPECT_THROW(child->add_subview(child), rt::Exception);
  EXPECT_THROW(grandchild->add_subview(root), rt::Exception);
  EXPECT_EQ(subviews_of(*root), (std::vector<View*>{child.get()}));
  EXPECT_TRUE(grandchild->is_descendant_of(*root));
  EXPECT_FALSE(root->is_descendant_of(*grandchild));
}

// Once the last reference to the parent is dropped, the child's superview reads as null.
TEST(ViewTree, ASuperviewGoneLeavesItsSubviewsWithoutOne) {
  auto child = view_at(0, 0, 10, 10);
  {
    auto parent = view_at(0, 0, 100, 100);
    parent->add_subview(child);
  }
  EXPECT_EQ(child->superview(), nullptr);
}

// A root at (0, 0, 200, 200) with two overlapping children; the front one holds a grandchild.
class HitTest : public ::testing::Test {
 protected:
  // back is added before front, so front lies over back wherever they overlap.
  void SetUp() override {
    root->add_subview(back);
    root->add_subview(front);
    front->add_subview(inner);
  }
  std::shared_ptr<View> root = view_at(0, 0, 200, 200);
  std::shared_ptr<View> back = view_at(10, 10, 100, 100);
  std::shared_ptr<View> front = view_at(50, 50, 100, 100);
  // inner covers x from 60 to 80 and y from 60 to 80 in root coordinates.
  std::shared_ptr<View> inner = view_at(10, 10, 20, 20);  // at (60, 60) in the root
};

TEST_F(HitTest, AnswersTheFrontmostDeepestViewContainingThePoint) {
  struct Case {
    Point point;
    View* expected;
  };
  // The edge cases show that x includes the left edge and excludes the right one, while y excludes
  // the lower edge and includes the upper one.
  const Case cases[] = {
      {{65, 65}, inner.get()},  // the grandchild, through the front child
      {{55, 55}, front.get()},  // in both children: the front one
      {{20, 20}, back.get()},   // only in the back one
      {{5, 150}, root.get()},   // in no child
      {{250, 10}, nullptr},     // outside the root
      {{60, 61}, inner.get()},  // left edge inside
      {{80, 70}, front.get()},  // right edge outside
      {{70, 60}, front.get()},  // bottom edge outside
      {{70, 80}, inner.get()},  // top edge inside
  };
  for (const auto& test : cases)
    EXPECT_EQ(root->hit_test(test.point), test.expected) << test.point.x << "," << test.point.y;
  // The point is in the superview's coordinates: the inner view at its own origin is hit so.
  EXPECT_EQ(inner->hit_test({15, 15}), inner.get());
  // (65, 65) lies outside inner's frame within front, so it misses.
  EXPECT_EQ(inner->hit_test({65, 65}), nullptr);
}

// With front hidden, (65, 65) falls through to back. inner is not hidden itself but has a hidden
// ancestor. Hiding root hides everything.
TEST_F(HitTest, HiddenViewsAndTheirSubviewsAreNotHit) {
  front->set_hidden(true);
  EXPECT_EQ(root->hit_test({65, 65}), back.get());
  EXPECT_TRUE(inner->is_hidden_or_has_hidden_ancestor());
  EXPECT_FALSE(inner->is_hidden());
  root->set_hidden(true);
  EXPECT_EQ(root->hit_test({65, 65}), nullptr);
}

TEST_F(HitTest, ARedefinedHitTestIsAskedAsAMessage) {
  // The front child alone answers that its own subviews are never hit; another answers a view of
  // another tree, which no event can reach.
  front->define_singleton_method("hitTest:", [this](rt::Object&, rt::Args args, const rt::Value&) {
    // Returns front whenever the point is anywhere in front's area, so inner is never the answer.
    return front->hit_test(args[0].as_point()) ? rt::Value(front) : rt::Value();
  });
  EXPECT_EQ(root->hit_test({65, 65}), front.get());
  EXPECT_EQ(root->send("hitTest:", Point{65, 65}), rt::Value(front));
  auto stranger = view_at(0, 0, 10, 10);
  back->define_singleton_method("hitTest:",
                                [stranger](rt::Object&, rt::Args, const rt::Value&) { return rt::Value(stranger); });
  // The view of another tree that back answers is not taken: root answers for itself.
  EXPECT_EQ(root->hit_test({20, 20}), root.get());
}

// A runtime subclass of NSView gets two instances. first sits in back at (15, 15) to (45, 45) in
// root coordinates, and second sits in root at (5, 5) to (35, 35), in front. Both contain (20,
// 20).
TEST_F(HitTest, ARedefinitionAfterEarlierHitTestsIsAsked) {
  // Hit tests remember which classes answer hitTest: as the plain view does; a definition made
  // after them, in a runtime subclass or on one view, is still what the next hit test asks.
  rt::Class& subclass = rt::define_class("HitTestRedefinedLater", &rt::class_named("NSView"));
  const auto first = std::dynamic_pointer_cast<View>(subclass.make_instance(make_rect(5, 5, 30, 30)));
  const auto second = std::dynamic_pointer_cast<View>(subclass.make_instance(make_rect(5, 5, 30, 30)));
  ASSERT_TRUE(first && second);
  back->add_subview(first);
  root->add_subview(second);
  // Repeated so that the second hit test runs after whatever the first one remembered.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(root->hit_test({20, 20}), second.get());
  EXPECT_EQ(back->hit_test({20, 20}), first.get());

  second->define_singleton_method("hitTest:", [](rt::Object&, rt::Args, const rt::Value&) { return rt::Value(); });
  // second now declines, so the search goes on to first, inside back.
  EXPECT_EQ(root->hit_test({20, 20}), first.get());
  // A class-level definition reaches every instance, so first declines as well and back is hit.
  subclass.def("hitTest:", [](View&, Point) { return rt::Value(); });
  // Asked again on the next hit test too: only the plain view's answer is taken without asking.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(root->hit_test({20, 20}), back.get());
}

// A null view stands for window coordinates, here root's. inner's origin is (60, 60) there and
// (50, 50) in back.
TEST_F(HitTest, ConvertsPointsBetweenViewsAndTheWindow) {
  EXPECT_EQ(inner->convert_point_from_view({65, 70}, nullptr), (Point{5, 10}));
  EXPECT_EQ(inner->convert_point_to_view({5, 10}, nullptr), (Point{65, 70}));
  EXPECT_EQ(back->convert_point_from_view({0, 0}, inner.get()), (Point{50, 50}));
  EXPECT_EQ(inner->convert_point_to_view({0, 0}, back.get()), (Point{50, 50}));
  // A bounds origin moved (a scrolled view) shifts what is shown under a point.
  front->set_bounds_origin({10, 0});
  // (65, 70) is (15, 20) in front's frame; the bounds origin adds 10 to x, giving (25, 20), which
  // is (15, 10) in inner.
  EXPECT_EQ(inner->convert_point_from_view({65, 70}, nullptr), (Point{15, 10}));
  // (52, 65) becomes (12, 15) in front's bounds, inside inner. (75, 65) becomes (35, 15), past
  // inner's right edge.
  EXPECT_EQ(root->hit_test({52, 65}), inner.get());
  EXPECT_EQ(root->hit_test({75, 65}), front.get());
}

// view_with_tag checks the view itself first. Otherwise deep, under first, is found before second,
// which comes later in the subview list.
TEST(ViewTags, SelfFirstThenDescendantsDepthFirst) {
  auto root = view_at(0, 0, 10, 10);
  auto first = view_at(0, 0, 1, 1), deep = view_at(0, 0, 1, 1), second = view_at(0, 0, 1, 1);
  root->add_subview(first);
  first->add_subview(deep);
  root->add_subview(second);
  deep->set_tag(7);
  second->set_tag(7);
  EXPECT_EQ(root->view_with_tag(7), deep.get());
  root->set_tag(7);
  EXPECT_EQ(root->view_with_tag(7), root.get());
  EXPECT_EQ(root->view_with_tag(8), nullptr);
  // A plain view's tag is -1, a control's 0.
  EXPECT_EQ(first->tag(), -1);
  EXPECT_EQ(rt::make<TextField>()->tag(), 0);
}

// The parent grows by 60 in width and 20 in height; its origin change does not matter. For
// example, width and both x margins flexible split 60 three ways, so x becomes 30 and the width
// 50. Width with the right margin splits it two ways, so the width becomes 60. With both far
// margins flexible, the frame keeps its place and size.
TEST(Autoresizing, SharesTheChangeEvenlyAmongTheFlexibleParts) {
  struct Case {
    std::uint64_t mask;
    Rect expected;
  };
  // A child at (10, 20, 30, 40) in a 100 by 100 parent that grows to 160 by 120.
  const Case cases[] = {
      {NSViewNotSizable, make_rect(10, 20, 30, 40)},
      {NSViewWidthSizable, make_rect(10, 20, 90, 40)},
      {NSViewHeightSizable, make_rect(10, 20, 30, 60)},
      {NSViewMinXMargin, make_rect(70, 20, 30, 40)},
      {NSViewMaxXMargin | NSViewMaxYMargin, make_rect(10, 20, 30, 40)},
      {NSViewMinYMargin, make_rect(10, 40, 30, 40)},
      {NSViewWidthSizable | NSViewMaxXMargin, make_rect(10, 20, 60, 40)},
      {NSViewMinXMargin | NSViewWidthSizable | NSViewMaxXMargin, make_rect(30, 20, 50, 40)},
      {NSViewWidthSizable | NSViewHeightSizable, make_rect(10, 20, 90, 60)},
  };
  for (const auto& test : cases) {
    auto parent = view_at(0, 0, 100, 100);
    auto child = view_at(10, 20, 30, 40);
    child->set_autoresizing_mask(test.mask);
    parent->add_subview(child);
    parent->set_frame(make_rect(5, 5, 160, 120));
    EXPECT_EQ(child->frame(), test.expected) << "mask " << test.mask;
  }
}

// Moving the origin changes nothing. The 20 extra width reaches child (70) and then grandchild
// (30). After autoresizing is turned off, growing to 200 leaves child at 70.
TEST(Autoresizing, OnlyWhenTheSizeChangesAndTheSuperviewResizesItsSubviews) {
  auto parent = view_at(0, 0, 100, 100);
  auto child = view_at(0, 0, 50, 50);
  auto grandchild = view_at(0, 0, 10, 10);
  child->set_autoresizing_mask(NSViewWidthSizable);
  grandchild->set_autoresizing_mask(NSViewWidthSizable);
  parent->add_subview(child);
  child->add_subview(grandchild);
  parent->set_frame_origin({30, 30});
  EXPECT_EQ(child->frame(), make_rect(0, 0, 50, 50));
  parent->set_frame_size({120, 100});  // the change reaches the grandchild through the child
  EXPECT_EQ(child->frame(), make_rect(0, 0, 70, 50));
  EXPECT_EQ(grandchild->frame(), make_rect(0, 0, 30, 10));
  parent->set_autoresizes_subviews(false);
  parent->set_frame_size({200, 100});
  EXPECT_EQ(child->frame(), make_rect(0, 0, 70, 50));
}

// A titled window, whose frame and content view are checked before and after resizing and
// replacing the content.
TEST(Window, ViewsHangFromTheFrameViewAndTheContentViewFillsItUnderTheTitleBar) {
  auto window = rt::make<AppWindow>(make_rect(100, 100, 400, 300), NSTitledWindowMask);
  // The rectangle given is the content's: the frame adds the title bar above it.
  EXPECT_EQ(window->frame(), make_rect(100, 100, 400, 300 + title_bar_height));
  const auto content = window->content_view();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->superview(), window->frame_view());
  EXPECT_EQ(content->frame(), make_rect(0, 0, 400, 300));
  EXPECT_EQ(window->frame_view()->rt_class().name(), "NSThemeFrame");

  auto child = view_at(10, 10, 380, 20);
  child->set_autoresizing_mask(NSViewWidthSizable);
  content->add_subview(child);
  EXPECT_EQ(child->window(), window);
  EXPECT_EQ(view_at(0, 0, 1, 1)->window(), nullptr);
  // Window coordinates are the frame view's.
  EXPECT_EQ(child->convert_point_to_view({0, 0}, nullptr), (Point{10, 10}));

  // set_frame takes the whole window, so the content view loses title_bar_height. child grows with
  // the 100 extra width, from 380 to 480.
  window->set_frame(make_rect(100, 100, 500, 300));
  EXPECT_EQ(content->frame(), make_rect(0, 0, 500, 300 - title_bar_height));
  EXPECT_EQ(child->frame(), make_rect(10, 10, 480, 20));

  auto replacement = view_at(0, 0, 1, 1);
  // The replacement gets the content area, the old content view is detached, and its subviews no
  // longer report a window.
  window->set_content_view(replacement);
  EXPECT_EQ(replacement->frame(), make_rect(0, 0, 500, 300 - title_bar_height));
  EXPECT_EQ(content->superview(), nullptr);
  EXPECT_EQ(child->window(), nullptr);
  EXPECT_EQ(replacement->window(), window);
}

// The box's content view is inset 5 on every side and also loses the title band: 90 by 50 - 10 -
// box_title_band_height, and it follows the box's size.
TEST(ViewClasses, BoxesScrollViewsAndTextFields) {
  auto box = rt::make<Box>(make_rect(0, 0, 100, 50));
  EXPECT_EQ(box->title(), "Title");
  ASSERT_NE(box->content_view(), nullptr);
  // Inside the margins, under the title band.
  EXPECT_EQ(box->content_view()->frame(), make_rect(5, 5, 90, 50 - 10 - box_title_band_height));
  box->set_frame_size({120, 60});
  EXPECT_EQ(box->content_view()->frame(), make_rect(5, 5, 110, 60 - 10 - box_title_band_height));

  auto scroll = rt::make<ScrollView>(make_rect(0, 0, 100, 100));
  auto document = view_at(0, 0, 100, 400);
  // The document view is placed in the scroll view's content view, not directly in the scroll
  // view.
  scroll->set_document_view(document);
  EXPECT_EQ(document->superview(), scroll->content_view());
  EXPECT_EQ(scroll->content_size(), (rt::Size{100, 100}));
  scroll->content_view()->scroll_to_point({0, 300});
  // The document's point (0, 300) is now at the scroll view's bottom left.
  EXPECT_EQ(document->convert_point_from_view({0, 0}, scroll.get()), (Point{0, 300}));
  // After scrolling, (50, 50) in the scroll view reaches the document through the content view's
  // moved bounds.
  EXPECT_EQ(scroll->hit_test({50, 50}), document.get());

  auto field = rt::make<TextField>(make_rect(0, 0, 80, 20));
  field->set_string_value("hello");
  EXPECT_EQ(field->string_value(), "hello");
}

// Views made and arranged by message. The -1 position puts b behind a, so the list reads b, a. (2,
// 3) lies inside a's frame (1, 2, 3, 4).
TEST(ViewMessages, MadeWithAFrameAndOrderedByMessage) {
  rt::Class& view_class = rt::class_named("NSView");
  const rt::Value parent = view_class.make_instance(make_rect(0, 0, 100, 100));
  const rt::Value a = view_class.make_instance(make_rect(1, 2, 3, 4));
  const rt::Value b = view_class.make_instance();
  EXPECT_EQ(rt::send(a, "frame"), rt::Value(make_rect(1, 2, 3, 4)));
  rt::send(parent, "addSubview:", a);
  rt::send(parent, "addSubview:positioned:relativeTo:", b, -1, a);
  EXPECT_EQ(rt::send(parent, "subviews"), rt::Value(rt::list({b, a})));
  EXPECT_EQ(rt::send(parent, "hitTest:", Point{2, 3}), a);
  EXPECT_EQ(rt::send(parent, "viewWithTag:", 5), rt::Value());
  EXPECT_TRUE(rt::class_named("NSTextField").make_instance()->is_a(view_class));
}

// Each view prints on its own line, and each level of depth indents it two spaces. The line shows
// hidden as [H], the autoresizing flags, class, address, frame and bounds. A text field adds its
// quoted string value.
TEST(SubtreeDescription, OneLinePerViewIndentedUnderItsSuperview) {
  auto root = view_at(0, 0, 480, 360);
  root->set_autoresizing_mask(NSViewWidthSizable | NSViewHeightSizable);
  auto field = rt::make<TextField>(make_rect(10, 20.5, 80, 20));
  field->set_string_value("nil view!");
  field->set_hidden(true);
  root->add_subview(field);
  const std::string expected = "[ ] h=-&- v=-&- NSView " + rt::address_text(root.get()) +
                               " f=(0,0,480,360) b=(-)\n  [H] h=--- v=--- NSTextField " +
                               rt::address_text(field.get()) + " f=(10,20.5,80,20) b=(-) \"nil view!\"";
  EXPECT_EQ(root->subtree_description(), expected);
  EXPECT_EQ(rt::send(root, "_subtreeDescription"), rt::Value(expected));
}

// Interface files give frames either as "{{x, y}, {w, h}}" text or as a four-number array. A frame
// text with three numbers makes loading throw.
TEST(ViewInterfaceFiles, ViewsWithFramesSubviewsAndAttributes) {
  TempBundle bundle{xml_plist("<dict/>")};
  std::filesystem::create_directories(bundle.path() / "Contents" / "Resources");
  const auto write = [&](const std::string& name, const std::string& body) {
    std::ofstream(bundle.path() / "Contents" / "Resources" / (name + ".nib")) << xml_plist(body);
  };
  // A frame of three numbers.
  write("Bad", R"(<dict><key>objects</key><array>
    <dict><key>class</key><string>NSView</string><key>frame</key><string>{{1, 2}, {3}}</string></dict>
  </array></dict>)");
  EXPECT_THROW(load_interface(Bundle(bundle.path()), "Bad", nullptr), rt::RuntimeError);

  write("Pane", R"(<dict>
  <key>objects</key>
  <array>
    <dict><key>class</key><string>NSView</string><key>frame</key><string>{{0, 0}, {300, 200}}</string>
      <key>subviews</key>
      <array>
        <dict><key>class</key><string>NSTextField</string><key>id</key><string>label</string>
              <key>frame</key><array><integer>10</integer><integer>170</integer><real>80.5</real><integer>20</integer></array>
              <key>stringValue</key><string>Name</string><key>tag</key><integer>3</integer>
              <key>hidden</key><true/></dict>
        <dict><key>class</key><string>NSBox</string><key>title</key><string>Options</string>
              <key>frame</key><string>{{10, 10}, {280, 150}}</string>
              <key>autoresizingMask</key><integer>18</integer>
              <key>contentView</key>
              <dict><key>class</key><string>NSView</string>
                    <key>subviews</key>
                    <array><dict><key>class</key><string>NSView</string><key>tag</key><integer>4</integer>
                                 <key>frame</key><string>{{5, 5}, {20, 20}}</string></dict></array></dict></dict>
      </array>
    </dict>
  </array>
</dict>)");
  // The loaded file has one top-level view holding a label and a box.
  const LoadedInterface loaded = load_interface(Bundle(bundle.path()), "Pane", nullptr);
  ASSERT_EQ(loaded.top_level.size(), 1u);
  const auto root = std::dynamic_pointer_cast<View>(loaded.top_level[0]);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->frame(), make_rect(0, 0, 300, 200));
  ASSERT_EQ(root->subviews().size(), 2u);

  const auto label = std::dynamic_pointer_cast<TextField>(loaded.by_id.at("label"));
  ASSERT_TRUE(label);
  // Subviews come in the order the array lists them, so the label is first, behind the box.
  EXPECT_EQ(root->subviews()[0], label);
  EXPECT_EQ(label->frame(), make_rect(10, 170, 80.5, 20));
  EXPECT_EQ(label->string_value(), "Name");
  EXPECT_EQ(label->tag(), 3);
  EXPECT_TRUE(label->is_hidden());

  const auto box = std::dynamic_pointer_cast<Box>(root->subviews()[1]);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title(), "Options");
  // The mask 18 reads back as width and height sizable.
  EXPECT_EQ(box->autoresizing_mask(), NSViewWidthSizable | NSViewHeightSizable);
  // The box's content view takes the 280 by 150 frame minus 5 on each side and the title band, so
  // it is 270 wide.
  EXPECT_EQ(box->content_view()->frame(), make_rect(5, 5, 270, 140 - box_title_band_height));
  // Tag 4 is found through the box's content view, so the search reaches views set as a box's
  // contentView.
  const View* tagged = root->view_with_tag(4);
  ASSERT_NE(tagged, nullptr);
  EXPECT_EQ(tagged->frame(), make_rect(5, 5, 20, 20));
  EXPECT_EQ(tagged->superview(), box->content_view());
}

}  // namespace
}  // namespace platform
