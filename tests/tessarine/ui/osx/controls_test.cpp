/*
 * Tests the closure-based control helpers: on_click= wiring a button to a closure through
 * handle_click:, right-click closures, and a pop-up button's on_select, items and select_value:.
 * UserAt places a control in a titled window and delivers mouse events through
 * platform::send_event, so clicks take the same path a user's would. Most tests check both the
 * wiring (target, action, stored closure) and what a delivered event calls. Several also capture
 * the terminal log for the lines the helpers write.
 */
#include "tessarine/ui/osx/controls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/button.hpp"
#include "platform/event.hpp"
#include "platform/log_sinks.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using platform::Button;
using platform::LogSink;
using platform::MenuItem;
using platform::PopUpButton;
using rt::Value;

// A fresh 80 by 22 button with no target or action; the type defaults to a momentary push button.
std::shared_ptr<Button> new_button(int type = platform::NSMomentaryPushInButton) {
  auto button = rt::make<Button>(rt::Rect{{0, 0}, {80, 22}});
  button->set_button_type(type);
  return button;
}

// A window holding one control, through which the user's mouse events reach it.
class UserAt {
 public:
  // The control is placed at (100,80) in a 300 by 200 window, and the destructor closes the window
  // so it does not outlive the test.
  explicit UserAt(const std::shared_ptr<platform::View>& control)
      : window_(rt::make<platform::AppWindow>(rt::Rect{{0, 0}, {300, 200}}, platform::NSTitledWindowMask)) {
    control->set_frame_origin({100, 80});
    window_->content_view()->add_subview(control);
  }
  ~UserAt() { window_->close(); }
  UserAt(const UserAt&) = delete;
  UserAt& operator=(const UserAt&) = delete;

  // A left click: pressed at one point of the window, released at another (the same by default).
  void click(rt::Point down, std::optional<rt::Point> up = std::nullopt) {
    send(platform::NSLeftMouseDown, down);
    send(platform::NSLeftMouseUp, up.value_or(down));
  }
  // Clicks five points in from the view's origin, converted to window coordinates by passing
  // nullptr, so the point lands inside the control.
  void click_on(const platform::View& view) { click(view.convert_point_to_view({5, 5}, nullptr)); }
  void send(platform::EventType type, rt::Point at) { platform::send_event(platform::Event::mouse(type, at, window_)); }

 private:
  std::shared_ptr<platform::AppWindow> window_;
};

// The value becomes the item's represented object, which select_value: and on_select work with.
std::shared_ptr<MenuItem> item_with_value(const std::string& title, Value value) {
  auto item = rt::make<MenuItem>(title, std::nullopt, std::string());
  item->set_represented_object(std::move(value));
  return item;
}

TEST(Controls, OnClickWiresAFreshButtonToItselfAndAClickCallsTheClosure) {
  platform::LogCapture capture;
  const auto button = new_button();
  std::vector<Value> senders;
  const auto closure = rt::callable([&](rt::Args args) { senders.push_back(args[0]); }, "#<Proc:click>");
  // On a button with no target, on_click= makes the button its own target with action
  // handle_click:. That action calls the stored closure with the sender and logs "calling handler"
  // followed by the closure's name.
  button->send("on_click=", closure);
  EXPECT_EQ(button->target(), button);
  EXPECT_EQ(button->send("action"), Value(rt::Symbol("handle_click:")));
  EXPECT_EQ(button->send("on_click"), Value(closure));

  // A temporary UserAt is enough, because its window closes at the end of the statement.
  UserAt(button).click_on(*button);
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], Value(button));
  const auto lines = capture.texts(LogSink::terminal);
  EXPECT_TRUE(std::ranges::find(lines, "calling handler #<Proc:click>") != lines.end());
}

TEST(Controls, ACheckboxChangesItsStateBeforeTheClosureRuns) {
  const auto checkbox = new_button(platform::NSSwitchButton);
  std::vector<std::int64_t> seen;
  // The closure reads the state, so the recorded values show the toggle happened before the call:
  // the click turns the checkbox on and performClick: turns it off.
  checkbox->send("on_click=", rt::callable([&](rt::Args args) { seen.push_back(args[0].as<Button>()->state()); }));
  UserAt user(checkbox);
  user.click_on(*checkbox);
  checkbox->send("performClick:", Value());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{platform::NSOnState, platform::NSOffState}));
  checkbox->set_enabled(false);
  // Once disabled, the click is ignored and nothing is recorded.
  user.click_on(*checkbox);
  EXPECT_EQ(seen.size(), 2u) << "a disabled button does nothing";
}

TEST(Controls, OnClickKeepsAButtonsExistingWiring) {
  const auto button = new_button();
  const auto other = rt::make<rt::Object>();
  // When a target and action are already set, on_click= only stores the closure and leaves both as
  // they were.
  button->set_target(other);
  button->set_action(rt::Symbol("elsewhere:"));
  const auto closure = rt::callable([](rt::Args) {});
  button->send("on_click=", closure);
  EXPECT_EQ(button->target(), other);
  EXPECT_EQ(button->send("action"), Value(rt::Symbol("elsewhere:")));
  EXPECT_EQ(tessarine::on_click(*button), Value(closure));
}

TEST(Controls, HandleClickWithoutAClosureRaisesNilHandlerAndLogsNothing) {
  platform::LogCapture capture;
  const auto button = new_button();
  try {
    // Called directly with no closure stored, handle_click: raises "nil handler" and writes no
    // terminal line.
    button->send("handle_click:", Value(button));
    FAIL() << "no error";
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(e.message(), "nil handler");
  }
  EXPECT_TRUE(capture.texts(LogSink::terminal).empty());
}

TEST(Controls, ARightClickClosureBelongsToOneButtonOnly) {
  const auto button = new_button();
  const auto other = new_button();
  std::vector<Value> calls;
  // Each closure records the button, the event and a tag, so a call shows which closure ran.
  const auto first = rt::callable([&](rt::Args args) { calls.push_back(rt::list({args[0], args[1], "first"})); });
  const auto second = rt::callable([&](rt::Args args) { calls.push_back(rt::list({args[0], args[1], "second"})); });
  // on_r_click answers the closure it stores; a second call replaces the first, so only "second"
  // runs on the right mouse-down.
  EXPECT_EQ(button->send("on_r_click", first), Value(first));
  button->send("on_r_click", second);
  UserAt user(button);
  user.send(platform::NSRightMouseDown, button->convert_point_to_view({5, 5}, nullptr));
  ASSERT_EQ(calls.size(), 1u);
  const rt::List& call = *calls[0].as_list();
  EXPECT_EQ(call[0], Value(button));
  EXPECT_NE(call[1].if_a<platform::Event>(), nullptr) << "the right mouse-down itself";
  EXPECT_EQ(call[2], Value("second"));
  EXPECT_EQ(button->send("r_click_handler"), Value(second));
  // The handler is defined on that one button only, so another button of the same class does not
  // respond to r_click_handler.
  EXPECT_FALSE(other->responds_to(rt::Symbol("r_click_handler")));
}

TEST(Controls, OnSelectCallsTheClosureWithTheChosenItem) {
  const auto pop_up = rt::make<PopUpButton>(rt::Rect{{0, 0}, {120, 26}});
  const auto a = item_with_value("A", "a");
  const auto b = item_with_value("B", "b");
  pop_up->send("items=", rt::list({Value(a), Value(b)}));
  pop_up->set_target(rt::make<rt::Object>());
  std::vector<Value> chosen;
  // on_select answers the action name and takes over the target. Pressing on the first item and
  // releasing on the second chooses b, whose item is passed to the closure.
  EXPECT_EQ(pop_up->send("on_select", rt::callable([&](rt::Args args) { chosen.push_back(args[0]); })),
            Value("handle_popup_select:"));
  EXPECT_EQ(pop_up->target(), pop_up) << "replacing the earlier target";
  UserAt(pop_up).click(pop_up->menu_item_location(0), pop_up->menu_item_location(1));
  EXPECT_EQ(chosen, (std::vector<Value>{Value(b)}));
  EXPECT_EQ(pop_up->send("items"), Value(rt::list({Value(a), Value(b)})));
}

TEST(Controls, SelectValueSelectsTheFirstAcceptedItemOrNone) {
  // Accepts when the text of its two arguments matches ignoring letter case.
  const auto ignoring_case = rt::callable([](rt::Args args) {
    auto lower = [](std::string text) {
      std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
      return text;
    };
    return lower(args[0].to_text()) == lower(args[1].to_text());
  });
  const struct {
    const char* what;
    Value wanted;
    Value matcher;
    std::int64_t selected;
  } cases[] = {
      {"equal value", "chrome", Value(), 1},
      {"first of two equal values", "safari", Value(), 0},
      {"no item holds it", "opera", Value(), -1},
      {"the same letters are not the same value", "Safari", Value(), -1},
      {"matcher ignoring case", "Safari", Value(ignoring_case), 0},
  };
  // The items hold safari, chrome and safari, and the third is selected before each case.
  // select_value: picks the first item whose value equals, or with a matcher is accepted for, the
  // wanted value, so "safari" selects index 0. With no match it selects nothing: index -1 and a
  // nil selectedItem.
  for (const auto& c : cases) {
    const auto pop_up = rt::make<PopUpButton>();
    tessarine::set_items(*pop_up,
                         rt::list({Value(item_with_value("S", "safari")), Value(item_with_value("C", "chrome")),
                                   Value(item_with_value("S2", "safari"))}));
    pop_up->select_item_at_index(2);
    if (c.matcher.is_nil())
      pop_up->send("select_value:", c.wanted);
    else
      pop_up->send("select_value:", c.wanted, c.matcher);
    EXPECT_EQ(pop_up->index_of_selected_item(), c.selected) << c.what;
    EXPECT_EQ(pop_up->send("selectedItem").is_nil(), c.selected < 0) << c.what;
  }
}

}  // namespace
