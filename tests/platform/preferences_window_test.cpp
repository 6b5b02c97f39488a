#include "platform/preferences_window.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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
  std::string name;
  std::shared_ptr<View> view = rt::make<View>(make_rect(0, 0, 300, 100));
  int appearances = 0;
};

// A pane without viewWillAppear.
class QuietPane : public Pane {};

// The standard user defaults in a folder of their own for each test.
class PreferencesWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_platform();
    define_pane(rt::define_class<Pane>("TestPreferencePane"));
    define_pane(rt::define_class<QuietPane>("TestQuietPreferencePane"));
    rt::class_named("TestPreferencePane").def("viewWillAppear", [](Pane& self) { ++self.appearances; });
  }
  static void define_pane(rt::Class& pane) {
    pane.def("identifier", [](Pane& self) { return self.name; });
    pane.def("toolbarItemLabel", [](Pane& self) { return self.name + " label"; });
    pane.def("toolbarItemImage", [](Pane&) { return image_named(NSImageNamePreferencesGeneral); });
    pane.def("view", [](Pane& self) { return self.view; });
  }

  PreferencesWindowTest() {
    std::filesystem::create_directories(folder);
    UserDefaults::reset_standard();
    general->name = "General";
    other->name = "Other";
    other->view->set_frame(make_rect(0, 0, 200, 250));
  }
  ~PreferencesWindowTest() override {
    UserDefaults::reset_standard();
    std::filesystem::remove_all(folder);
  }

  std::shared_ptr<PreferencesWindowControllerBase> make_controller() {
    auto controller = rt::make<PreferencesWindowControllerBase>();
    rt::send(controller, "initWithViewControllers:", rt::to_value(std::vector<rt::ObjectRef>{general, other}));
    return controller;
  }

  TaskEnvironment env;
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
  EXPECT_EQ(window->frame().size, (rt::Size{300, 100}));
}

TEST_F(PreferencesWindowTest, SelectingResizesKeepingTheTopEdgeAndAPaneWithoutViewWillAppearIsShownToo) {
  auto controller = make_controller();
  controller->show_window({});
  const rt::Rect before = controller->window()->frame();
  rt::send(controller, "selectControllerAtIndex:", rt::Value(1));
  const rt::Rect after = controller->window()->frame();
  EXPECT_EQ(max_y(after), max_y(before));
  EXPECT_EQ(after.size, (rt::Size{200, 250}));
  EXPECT_EQ(controller->window()->content_view(), other->view);
  EXPECT_EQ(general->appearances, 1);
  EXPECT_THROW(rt::send(controller, "selectControllerAtIndex:", rt::Value(2)), rt::ArgumentError);
}

TEST_F(PreferencesWindowTest, NextWindowOpensAtTheKeptFrameOnTheKeptPane) {
  auto first = make_controller();
  first->show_window({});
  first->select_controller_at_index(1);
  first->window()->set_frame(make_rect(50, 60, 200, 250));
  first->close();
  UserDefaults::reset_standard();  // as a new run of the program reads them

  auto second = make_controller();
  second->show_window({});
  EXPECT_EQ(second->selected_view_controller(), other);
  EXPECT_EQ(second->window()->frame(), make_rect(50, 60, 200, 250));
}

}  // namespace
}  // namespace platform
