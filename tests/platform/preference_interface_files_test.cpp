// The application's interface files for the preferences window and the confirmation sheet, loaded
// as the kit loads them.
#include <gtest/gtest.h>

#include <string>

#include "platform/box.hpp"
#include "platform/bundle.hpp"
#include "platform/button.hpp"
#include "platform/control.hpp"
#include "platform/event.hpp"
#include "platform/geometry.hpp"
#include "platform/interface_file.hpp"
#include "platform/platform.hpp"
#include "platform/task_environment.hpp"
#include "platform/view_controller.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// Each test loads interface files by name from the main bundle and holds a TaskEnvironment for its
// lifetime.
class PreferenceInterfaceFilesTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the kit classes that load_view and load_interface
  // reach by name are registered.
  static void SetUpTestSuite() { init_platform(); }

  // The view of a new view controller for the file, as the kit's load_nib: takes it.
  static std::shared_ptr<View> load_view(const std::string& name) {
    // The controller is made by class name through the runtime, with an empty Value as the bundle;
    // its view comes back from a send of view and is cast to View.
    const rt::Value controller =
        rt::class_named("NSViewController").new_instance()->send("initWithNibName:bundle:", name, rt::Value());
    return controller.as_object()->send("view").as<View>();
  }

  // Answers null both when no view carries the tag and when the one that does is of another class,
  // so one ASSERT_TRUE covers both.
  template <class T>
  static std::shared_ptr<T> tagged(View& view, std::int64_t tag) {
    View* found = view.view_with_tag(tag);
    return found ? std::dynamic_pointer_cast<T>(found->self_view()) : nullptr;
  }

  TaskEnvironment env;
};

TEST_F(PreferenceInterfaceFilesTest, SettingViewsCarryTheirControlsUnderTheirTags) {
  const auto boolean = load_view("BooleanPreference");
  // Tag 101 is the control in both setting views; here it must be a switch-type Button, a
  // checkbox.
  const auto checkbox = tagged<Button>(*boolean, 101);
  ASSERT_TRUE(checkbox);
  EXPECT_EQ(checkbox->button_type(), NSSwitchButton);

  const auto list = load_view("ListPreference");
  EXPECT_TRUE(tagged<PopUpButton>(*list, 101));
  // Tag 102 is the list's label, a TextField beside the pop-up at 101.
  EXPECT_TRUE(tagged<TextField>(*list, 102));
}

// An owner with the outlets the General pane's file connects.
class PaneOwner : public rt::Object {
 public:
  std::shared_ptr<View> view;
  std::shared_ptr<View> frame_view;
};

TEST_F(PreferenceInterfaceFilesTest, SectionIsABoxAndTheGeneralPaneHasAPlaceForEachOfItsTwoSectionsAndAFrameView) {
  EXPECT_TRUE(std::dynamic_pointer_cast<Box>(load_view("PreferenceSection")));
  // The loader fills outlets through these setters, named set plus the outlet name with its first
  // letter raised; an outlet left unset fails the asserts below.
  rt::Class& owner_class = rt::define_class<PaneOwner>("TestPaneOwner");
  owner_class.def("setView:", [](PaneOwner& self, std::shared_ptr<View> view) { self.view = std::move(view); });
  owner_class.def("setFrame_view:",
                  [](PaneOwner& self, std::shared_ptr<View> view) { self.frame_view = std::move(view); });
  auto owner = rt::make<PaneOwner>();
  load_interface(*Bundle::main(), "GeneralPrefPane", owner);
  ASSERT_TRUE(owner->view);
  ASSERT_TRUE(owner->frame_view);
  EXPECT_NE(owner->view, owner->frame_view);
  // The pane's view and its frame view are distinct objects of equal size.
  EXPECT_EQ(owner->frame_view->frame().size, owner->view->frame().size) << "the pane's view fits its frame view";
  const auto& places = owner->view->subviews();
  ASSERT_EQ(places.size(), 2u);
  // A larger y is higher on screen, so the first section's place must have the greater origin.
  EXPECT_GT(places[0]->frame().origin.y, places[1]->frame().origin.y) << "the first section's place is above";
}

TEST_F(PreferenceInterfaceFilesTest, ListLabelIsRightAlignedBesideItsPopUpOnItsLine) {
  const auto list = load_view("ListPreference");
  const auto label = tagged<TextField>(*list, 102);
  const auto pop_up = tagged<PopUpButton>(*list, 101);
  ASSERT_TRUE(label && pop_up);
  EXPECT_EQ(label->alignment(), NSRightTextAlignment);
  EXPECT_FALSE(label->is_editable());
  // The label's right edge lies left of the pop-up's left edge, so they do not overlap.
  EXPECT_LT(max_x(label->frame()), pop_up->frame().origin.x);
  // Their middles on one line, to the point.
  EXPECT_NEAR(mid_y(label->frame()), mid_y(pop_up->frame()), 1);
}

// An owner with the outlets and actions the sheet's file connects.
class SheetOwner : public rt::Object {
 public:
  // Kept as a Value because the setter receives one; the test later checks that it holds a
  // TextField.
  rt::Value field;
  std::string heard;
};

TEST_F(PreferenceInterfaceFilesTest, DialogSheetConnectsItsWindowMessageFieldAndBothActionsToItsOwner) {
  rt::Class& owner_class = rt::define_class<SheetOwner>("TestSheetOwner");
  owner_class.def("setWindow:", [](SheetOwner&, const rt::Value&) {});
  owner_class.def("setMessage_field:", [](SheetOwner& self, const rt::Value& field) { self.field = field; });
  // Each action appends a word and a space, so the string records the order in which actions
  // arrived.
  owner_class.def("handle_modal_confirm:", [](SheetOwner& self, const rt::Value&) { self.heard += "confirm "; });
  owner_class.def("handle_modal_cancel:", [](SheetOwner& self, const rt::Value&) { self.heard += "cancel "; });
  auto owner = rt::make<SheetOwner>();
  // by_id maps the ids in the file to the loaded objects; at() throws if an id is missing.
  const LoadedInterface loaded = load_interface(*Bundle::main(), "DialogSheet", owner);
  ASSERT_TRUE(std::dynamic_pointer_cast<AppWindow>(loaded.by_id.at("window")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TextField>(owner->field.as_object()));
  // Cancel is clicked before confirm, so the expected record is "cancel confirm ".
  std::dynamic_pointer_cast<Button>(loaded.by_id.at("cancel"))->perform_click();
  std::dynamic_pointer_cast<Button>(loaded.by_id.at("confirm"))->perform_click();
  EXPECT_EQ(owner->heard, "cancel confirm ");

  // Return answers OK and Escape Cancel, as key-downs through the sheet's window; other keys
  // neither.
  const auto window = std::dynamic_pointer_cast<AppWindow>(loaded.by_id.at("window"));
  owner->heard.clear();
  // Return with key code 36 and Escape with 53 reach the two buttons; x with code 7 reaches
  // neither.
  send_event(Event::key(window, "\r", 36));
  send_event(Event::key(window, "\x1b", 53));
  send_event(Event::key(window, "x", 7));
  EXPECT_EQ(owner->heard, "confirm cancel ");
  // Once confirm is disabled, Return adds nothing to the record.
  std::dynamic_pointer_cast<Button>(loaded.by_id.at("confirm"))->set_enabled(false);
  send_event(Event::key(window, "\r", 36));
  EXPECT_EQ(owner->heard, "confirm cancel ") << "a disabled button takes no key";
}

}  // namespace
}  // namespace platform
