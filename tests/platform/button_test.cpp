/*
 * Sends mouse events through a titled window to a button and a pop-up button and checks, through a
 * Recorder target, when their act: action is sent. press feeds a left-button down and up pair to
 * send_event, so a test controls where a press starts and where it is released. The checkbox test
 * swaps in an observer object as target to read the button's state at the moment the action
 * arrives.
 */
#include "platform/button.hpp"

#include <gtest/gtest.h>

#include "platform/event.hpp"
#include "platform/geometry.hpp"
#include "platform/platform.hpp"
#include "platform/window.hpp"
#include "recorder.hpp"

namespace platform {
namespace {

// A window with a button at (20, 20), 80 x 24, and a pop-up at (120, 40), 100 x 20, whose actions
// reach a recorder.
class ButtonEventsTest : public ::testing::Test {
 protected:
  // Platform set-up runs once for the whole suite, before any window is made.
  static void SetUpTestSuite() { init_platform(); }

  void SetUp() override {
    window = rt::make<AppWindow>(make_rect(0, 0, 300, 200), NSTitledWindowMask);
    button = rt::make<Button>(make_rect(20, 20, 80, 24));
    pop_up = rt::make<PopUpButton>(make_rect(120, 40, 100, 20));
    for (const char* title : {"Safari", "Chrome", "Firefox"}) pop_up->add_item_with_title(title);
    // Cast to Control* so that both controls fit in one list and get the same target and action.
    for (Control* control : {static_cast<Control*>(button.get()), static_cast<Control*>(pop_up.get())}) {
      control->set_target(target.object);
      control->set_action(rt::Symbol("act:"));
    }
    window->content_view()->add_subview(button);
    window->content_view()->add_subview(pop_up);
  }
  // Each test's window is closed after it.
  void TearDown() override { window->close(); }

  // The up event's point decides the outcome: released over the control the action fires, released
  // elsewhere it is cancelled.
  void press(rt::Point down, rt::Point up) {
    send_event(Event::mouse(NSLeftMouseDown, down, window));
    send_event(Event::mouse(NSLeftMouseUp, up, window));
  }

  Recorder target{"act:"};
  std::shared_ptr<AppWindow> window;
  std::shared_ptr<Button> button;
  std::shared_ptr<PopUpButton> pop_up;
};

TEST_F(ButtonEventsTest, AClickInsideSendsTheActionOnceAndAMouseUpOutsideCancelsIt) {
  // Converts a point in the button's own coordinates into the form press passes with the window.
  const rt::Point inside = button->convert_point_to_view({40, 12}, nullptr);
  press(inside, inside);
  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_EQ(target.messages[0].args[0], rt::Value(button));

  // Pressed inside but released far outside, so no second action.
  press(inside, {250, 150});
  EXPECT_EQ(target.messages.size(), 1u);

  // A disabled button ignores even a full click inside it.
  button->set_enabled(false);
  press(inside, inside);
  EXPECT_EQ(target.messages.size(), 1u);
}

TEST_F(ButtonEventsTest, ACheckboxClickedThroughTheWindowFlipsItsStateBeforeItsAction) {
  button->set_button_type(NSSwitchButton);
  std::int64_t state_seen = -1;
  const rt::ObjectRef observer = rt::make<rt::Object>();
  // Reading the state inside the action shows that the click flipped it before the action was
  // sent.
  observer->define_singleton_method("act:", [&](rt::Object&, rt::Args args, const rt::Value&) {
    state_seen = args[0].as<Button>()->state();
    return rt::Value();
  });
  button->set_target(observer);
  const rt::Point inside = button->convert_point_to_view({5, 5}, nullptr);
  press(inside, inside);
  EXPECT_EQ(state_seen, NSOnState);
  press(inside, inside);
  EXPECT_EQ(state_seen, NSOffState);
}

TEST_F(ButtonEventsTest, APopUpChoosesTheItemWhoseRowTheMouseIsReleasedIn) {
  const rt::Point on_button = pop_up->menu_item_location(0);
  // The selected item stands over the button, so a plain click keeps it and still sends the action.
  press(on_button, on_button);
  EXPECT_EQ(pop_up->index_of_selected_item(), 0);
  ASSERT_EQ(target.messages.size(), 1u);

  press(on_button, pop_up->menu_item_location(2));
  EXPECT_EQ(pop_up->title_of_selected_item(), "Firefox");
  EXPECT_EQ(target.messages.size(), 2u);

  // Opened again, the menu stands with "Firefox" over the button: the first item is two rows up.
  EXPECT_EQ(pop_up->menu_item_location(2), on_button);
  press(on_button, pop_up->menu_item_location(0));
  EXPECT_EQ(pop_up->title_of_selected_item(), "Safari");
  EXPECT_EQ(target.messages.size(), 3u);
}

TEST_F(ButtonEventsTest, APopUpReleasedOutsideItsRowsOrDisabledChoosesNothing) {
  const rt::Point on_button = pop_up->menu_item_location(0);
  // Released outside the menu's rows: the selection stays at 0 and no action is sent.
  press(on_button, {10, 190});
  EXPECT_EQ(pop_up->index_of_selected_item(), 0);
  EXPECT_TRUE(target.messages.empty());

  // Disabled, even a release on another item's row changes nothing.
  pop_up->set_enabled(false);
  press(on_button, pop_up->menu_item_location(1));
  EXPECT_EQ(pop_up->index_of_selected_item(), 0);
  EXPECT_TRUE(target.messages.empty());
}

}  // namespace
}  // namespace platform
