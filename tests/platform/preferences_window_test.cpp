/*
 * Tests the preferences window controller against two pane objects defined in the runtime. The
 * panes answer identifier, toolbarItemLabel, toolbarItemImage and view. The controller builds its
 * toolbar items from them and shows the first pane. Selecting another pane swaps the window's
 * content view and resizes the window while keeping its top edge. The frame and the chosen pane go
 * into the standard user defaults, and the next controller reads them back. Each test points the
 * config home at a folder of its own and resets the defaults on the way in and on the way out, so
 * nothing kept by one test reaches the next.
 */
#include "platform/preferences_window.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/drawing.hpp"
#include "platform/event.hpp"
#include "platform/geometry.hpp"
#include "platform/platform.hpp"
#include "platform/system_image.hpp"
#include "platform/task_environment.hpp"
#include "platform/user_defaults.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "scoped_home.hpp"

namespace platform {
namespace {

// A pane as the window asks it: a name, an image, a view; `appearances` counts viewWillAppear.
class Pane : public rt::Object {
 public:
  // Serves as the pane's identifier and as the start of its label, so "General" is labelled
  // "General label".
  std::string name;
  // Each pane's view starts at 300 by 100; the fixture resizes the other pane's view so that a
  // selection has to change the window's size.
  std::shared_ptr<View> view = rt::make<View>(make_rect(0, 0, 300, 100));
  int appearances = 0;
};

// A pane without viewWillAppear.
class QuietPane : public Pane {};

// The standard user defaults in a folder of their own for each test.
class PreferencesWindowTest : public ::testing::Test {
 protected:
  // Both classes are defined once for the suite; viewWillAppear is added only to
  // TestPreferencePane after the shared selectors, which leaves QuietPane without it.
  static void SetUpTestSuite() {
    init_platform();
    define_pane(rt::define_class<Pane>("TestPreferencePane"));
    define_pane(rt::define_class<QuietPane>("TestQuietPreferencePane"));
    rt::class_named("TestPreferencePane").def("viewWillAppear", [](Pane& self) { ++self.appearances; });
  }
  // Gives a pane class the four selectors the window sends it; both classes answer the same image.
  static void define_pane(rt::Class& pane) {
    pane.def("identifier", [](Pane& self) { return self.name; });
    pane.def("toolbarItemLabel", [](Pane& self) { return self.name + " label"; });
    pane.def("toolbarItemImage", [](Pane&) { return image_named(NSImageNamePreferencesGeneral); });
    pane.def("view", [](Pane& self) { return self.view; });
  }

  // Members are built in declaration order, so config_home already points at the folder when this
  // body creates it and resets the defaults to read from there.
  PreferencesWindowTest() {
    std::filesystem::create_directories(folder);
    UserDefaults::reset_standard();
    general->name = "General";
    other->name = "Other";
    other->view->set_frame(make_rect(0, 0, 200, 250));
  }
  // The defaults are reset before their folder is removed, so the next test starts from an empty
  // store.
  ~PreferencesWindowTest() override {
    UserDefaults::reset_standard();
    std::filesystem::remove_all(folder);
  }

  // The panes are handed over as one list, general then other, and that order is the toolbar's
  // order and the index order used by selectControllerAtIndex:.
  std::shared_ptr<PreferencesWindowControllerBase> make_controller() {
    auto controller = rt::make<PreferencesWindowControllerBase>();
    rt::send(controller, "initWithViewControllers:", rt::to_value(std::vector<rt::ObjectRef>{general, other}));
    return controller;
  }

  TaskEnvironment env;
  // The process id keeps two test programs running at once from sharing a folder.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("h21-prefs-" + std::to_string(getpid()));
  test_support::ScopedVariable config_home{config_home_variable, folder.string()};
  std::shared_ptr<Pane> general = rt::make<Pane>();
  std::shared_ptr<QuietPane> other = rt::make<QuietPane>();
};

TEST_F(PreferencesWindowTest, ToolbarItemsComeFromEachPaneInOrder) {
  auto controller = make_controller();
  ASSERT_EQ(controller->toolbar_items().size(), 2u);
  EXPECT_EQ(controller->toolbar_items()[0].identifier, "General");
  EXPECT_EQ(controller->toolbar_items()[1].label, "Other label");
  EXPECT_EQ(controller->toolbar_items()[1].image, rt::Value(image_named(NSImageNamePreferencesGeneral)));
  // The identifiers sent back through the runtime follow the same order as toolbar_items().
  EXPECT_EQ(rt::send(controller, "toolbarItemIdentifiers"), rt::to_value(std::vector<std::string>{"General", "Other"}));
}

TEST_F(PreferencesWindowTest, ShowingSelectsTheFirstPaneTellingItItWillAppear) {
  auto controller = make_controller();
  controller->show_window({});
  EXPECT_EQ(controller->selected_view_controller(), general);
  EXPECT_EQ(general->appearances, 1);
  const auto window = controller->window();
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(window->content_view(), general->view);
  EXPECT_EQ(window->title(), "General label");
  // The pane's view fills the content area, under the title bar and the toolbar.
  EXPECT_EQ(window->content_view()->frame().size, (rt::Size{300, 100}));
  // The window is taller than the pane by top_bar_height(): 100 for the pane plus the height of
  // the title bar and toolbar.
  EXPECT_EQ(window->frame().size, (rt::Size{300, 100 + window->top_bar_height()}));
}

TEST_F(PreferencesWindowTest, SelectingResizesKeepingTheTopEdgeAndAPaneWithoutViewWillAppearIsShownToo) {
  auto controller = make_controller();
  controller->show_window({});
  const rt::Rect before = controller->window()->frame();
  rt::send(controller, "selectControllerAtIndex:", rt::Value(1));
  const rt::Rect after = controller->window()->frame();
  // The top edge is max_y, so going from 100 to 250 content height moves origin.y down by 150
  // while max_y stays put.
  EXPECT_EQ(max_y(after), max_y(before));
  EXPECT_EQ(after.size, (rt::Size{200, 250 + controller->window()->top_bar_height()}));
  EXPECT_EQ(controller->window()->content_view(), other->view);
  // The general pane is not shown again, so its count stays 1, and the quiet pane is shown without
  // any viewWillAppear.
  EXPECT_EQ(general->appearances, 1);
  // Only indexes 0 and 1 name a pane; 2 is refused with ArgumentError rather than clamped.
  EXPECT_THROW(rt::send(controller, "selectControllerAtIndex:", rt::Value(2)), rt::ArgumentError);
}

TEST_F(PreferencesWindowTest, AClickOnAToolbarButtonThroughTheWindowSelectsItsPane) {
  auto controller = make_controller();
  controller->show_window({});
  const auto window = controller->window();
  const auto toolbar = window->toolbar_view();
  ASSERT_NE(toolbar, nullptr);
  ASSERT_EQ(toolbar->subviews().size(), 2u);
  EXPECT_EQ(toolbar->frame().size.height, preferences_toolbar_height);
  const auto button = [&](std::size_t i) {
    return std::dynamic_pointer_cast<ToolbarItemButton>(toolbar->subviews()[i]);
  };
  EXPECT_EQ(button(1)->title(), "Other label");
  EXPECT_EQ(button(1)->image(), rt::Value(image_named(NSImageNamePreferencesGeneral)));

  // The selected pane's button stands on a darker ground: the frame view's pixels, rows from the top.
  const auto ground_under = [&](std::size_t i) {
    // Renders the whole frame view into a bitmap and reads the pixel 6 by 2 points into button i.
    // Bitmap rows count from the top, so the row is height - 1 - y; with a height of 200 and y at
    // 150, the row is 49.
    const View& root = *window->frame_view();
    auto rep = bitmap_for_caching_display(root, root.bounds());
    cache_display(*window->frame_view(), root.bounds(), *rep);
    const rt::Point corner = button(i)->convert_point_to_view({6, 2}, nullptr);
    return rep->color_at(static_cast<int>(corner.x), static_cast<int>(root.bounds().size.height - 1 - corner.y));
  };
  // Only the low byte of each colour is compared; the smaller value is taken as the darker ground
  // of the selected button.
  EXPECT_LT(ground_under(0) & 0xFF, ground_under(1) & 0xFF) << "General marked";

  const double top = max_y(window->frame());
  // A point well inside the second button, converted to window coordinates; the down and up events
  // both travel through the window as a real click would.
  const rt::Point centre = button(1)->convert_point_to_view({36, 20}, nullptr);
  send_event(Event::mouse(NSLeftMouseDown, centre, window));
  send_event(Event::mouse(NSLeftMouseUp, centre, window));
  EXPECT_EQ(controller->selected_view_controller(), other);
  EXPECT_EQ(window->content_view(), other->view);
  EXPECT_EQ(window->title(), "Other label");
  EXPECT_EQ(max_y(window->frame()), top) << "the top edge stays";
  EXPECT_EQ(button(1)->state(), NSOnState);
  EXPECT_EQ(button(0)->state(), NSOffState);
  EXPECT_LT(ground_under(1) & 0xFF, ground_under(0) & 0xFF) << "Other marked";
}

TEST_F(PreferencesWindowTest, NextWindowOpensAtTheKeptFrameOnTheKeptPane) {
  auto first = make_controller();
  first->show_window({});
  first->select_controller_at_index(1);
  // The height matches the other pane plus the top bar, so reopening on that pane needs no resize
  // that would alter the kept frame.
  const rt::Rect moved = make_rect(50, 60, 200, 250 + first->window()->top_bar_height());
  first->window()->set_frame(moved);
  // Closing comes before the reset, so the frame and pane are in the store before a fresh read of
  // the defaults.
  first->close();
  UserDefaults::reset_standard();  // as a new run of the program reads them

  auto second = make_controller();
  second->show_window({});
  EXPECT_EQ(second->selected_view_controller(), other);
  EXPECT_EQ(second->window()->frame(), moved);
}

}  // namespace
}  // namespace platform
