/*
 * Exercises the DialogPresenter module through a host class that includes it. A sheet is shown
 * over the window holding the host's view, then ended by a button click, a key, or a direct
 * handle_modal_confirm: message. The fixture gives each host a fresh parent window and installs an
 * application delegate that writes into steps. That lets a test compare the order in which the
 * delegate and the confirm callable run. The sheet, its controller and its message field are all
 * reached through the :controller entry of the host's sheet_state dictionary, which is read afresh
 * on every call.
 */
#include "tessarine/ui/osx/dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/button.hpp"
#include "platform/event.hpp"
#include "platform/sheet.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"

namespace {

using platform::AppWindow;
using platform::Button;
using rt::Value;

// A presenter whose view stands in a window of its own, and an application delegate that records
// when it is told to deactivate its viewer window. Every step the tests watch goes into `steps`.
class DialogTest : public ::testing::Test {
 protected:
  // Defined once per suite, before SetUp asks for the class by name in each test.
  static void SetUpTestSuite() { rt::define_class("DialogPresenterHost").include(*rt::find_module("DialogPresenter")); }

  void SetUp() override {
    parent = rt::make<AppWindow>(rt::Rect{{100, 100}, {600, 400}}, platform::NSTitledWindowMask);
    host = rt::class_named("DialogPresenterHost").new_instance();
    // Held weakly so the method stored on host does not by itself keep the window alive; lock()
    // expects the window to still exist whenever view is asked for.
    const std::weak_ptr<AppWindow> weak_parent = parent;
    host->define_singleton_method("view", [weak_parent](rt::Object&, rt::Args, const Value&) {
      return Value(weak_parent.lock()->content_view());
    });
    delegate = rt::make<rt::Object>();
    // The step records whether the sheet is still attached when the delegate runs, so a test can
    // tell that confirming ends the sheet first.
    delegate->define_singleton_method("deactivate_viewer_window", [this](rt::Object&, rt::Args, const Value&) {
      steps.push_back(platform::attached_sheet(*parent) ? "delegate told, sheet attached" : "delegate told");
      return Value();
    });
    // The previous delegate is restored in TearDown, leaving the shared application as it was
    // found.
    previous_delegate = platform::App::shared()->delegate();
    platform::App::shared()->set_delegate(delegate);
  }
  void TearDown() override {
    platform::App::shared()->set_delegate(previous_delegate);
    parent->close();
  }

  // The callable answers its own step as well as recording it, so a test can check what the
  // presenter passes back from the handler.
  rt::CallableRef confirm_step(std::string step) {
    return rt::callable([this, step](rt::Args) {
      steps.push_back(step);
      return Value(step);
    });
  }
  rt::ObjectRef controller() const {
    return host->send("sheet_state").as_dict()->get(rt::Symbol("controller")).as_object();
  }
  std::shared_ptr<AppWindow> sheet() const { return controller()->send("window").as<AppWindow>(); }
  // Only the direct subviews of the sheet's content view are searched; the answer is nullptr when
  // none has the title.
  std::shared_ptr<Button> button_titled(const std::string& title) const {
    for (const auto& view : sheet()->content_view()->subviews())
      if (auto button = std::dynamic_pointer_cast<Button>(view); button && button->title() == title) return button;
    return nullptr;
  }
  // The user clicks the sheet's button with the title.
  void click(const std::string& title) const {
    const auto button = button_titled(title);
    ASSERT_NE(button, nullptr) << title;
    // The point (10, 10) inside the button is converted to window coordinates, where the mouse
    // events are placed.
    const rt::Point at = button->convert_point_to_view({10, 10}, nullptr);
    platform::send_event(platform::Event::mouse(platform::NSLeftMouseDown, at, sheet()));
    platform::send_event(platform::Event::mouse(platform::NSLeftMouseUp, at, sheet()));
  }
  std::string message_shown() const {
    return controller()->send("message_field").as<platform::Control>()->string_value();
  }

  std::shared_ptr<AppWindow> parent;
  rt::ObjectRef host;
  rt::ObjectRef delegate;
  rt::ObjectRef previous_delegate;
  std::vector<std::string> steps;
};

TEST_F(DialogTest, ASheetShowsItsMessageAttachedToThePresentersWindow) {
  // The callable goes in as the block and the message as the argument.
  host->send_with_block("show_sheet:", Value(confirm_step("confirmed")), "Delete the history?");
  EXPECT_EQ(host->send("presenter_window"), Value(parent));
  EXPECT_EQ(platform::attached_sheet(*parent), sheet());
  EXPECT_TRUE(sheet()->is_visible());
  EXPECT_EQ(message_shown(), "Delete the history?");
  controller()->send("message=", "Delete everything?");
  EXPECT_EQ(message_shown(), "Delete everything?") << "a later message reaches the field";
}

TEST_F(DialogTest, CancelEndsTheSheetAndTellsNobody) {
  host->send_with_block("show_sheet:", Value(confirm_step("confirmed")), "Sure?");
  const auto shown = sheet();
  click("Cancel");
  EXPECT_EQ(platform::attached_sheet(*parent), nullptr);
  EXPECT_FALSE(shown->is_visible());
  // Neither the delegate nor the callable was called.
  EXPECT_TRUE(steps.empty());
}

TEST_F(DialogTest, ConfirmEndsTheSheetBeforeTheDelegateAndTheCallableHearOfIt) {
  const auto parameters =
      rt::dict({{rt::Symbol("message"), "Sure?"}, {rt::Symbol("confirm_handler"), confirm_step("first handler")}});
  host->send("show_dialog:", parameters);
  // The handler is looked up when the user confirms, not when the sheet is shown.
  parameters->set(rt::Symbol("confirm_handler"), confirm_step("handler at confirmation"));
  const auto shown = sheet();
  // handle_modal_confirm: answers whatever the handler returns.
  EXPECT_EQ(controller()->send("handle_modal_confirm:", Value()), Value("handler at confirmation"));
  // "delegate told" without ", sheet attached" shows the sheet had already ended when the delegate
  // ran.
  EXPECT_EQ(steps, (std::vector<std::string>{"delegate told", "handler at confirmation"}));
  EXPECT_FALSE(shown->is_visible());

  host->send_with_block("show_sheet:", Value(confirm_step("confirmed")), "Again?");
  // Cleared after the second sheet is up, so only the steps of the OK click are compared.
  steps.clear();
  click("OK");
  EXPECT_EQ(steps, (std::vector<std::string>{"delegate told", "confirmed"}));
  EXPECT_EQ(platform::attached_sheet(*parent), nullptr);
}

TEST_F(DialogTest, ReturnConfirmsAndEscapeCancelsThroughTheSheetsWindow) {
  const auto press = [](const std::shared_ptr<AppWindow>& window, const char* keys, std::uint16_t code) {
    platform::send_event(platform::Event::key(window, keys, code));
  };
  host->send_with_block("show_sheet:", Value(confirm_step("confirmed")), "Sure?");
  press(sheet(), "\x1b", 53);
  EXPECT_EQ(platform::attached_sheet(*parent), nullptr) << "Escape is Cancel";
  EXPECT_TRUE(steps.empty());

  host->send_with_block("show_sheet:", Value(confirm_step("confirmed")), "Sure?");
  // A key other than Return or Escape.
  press(sheet(), "x", 7);
  EXPECT_EQ(platform::attached_sheet(*parent), sheet()) << "another key leaves the sheet up";
  press(sheet(), "\r", 36);
  EXPECT_EQ(steps, (std::vector<std::string>{"delegate told", "confirmed"})) << "Return is OK";
  EXPECT_EQ(platform::attached_sheet(*parent), nullptr);
}

TEST_F(DialogTest, AMessageGivenBeforeTheWindowLoadsIsShownOnceItDoes) {
  const rt::ObjectRef early = rt::class_named("DialogSheetController").new_instance();
  early->send("init");
  early->send("message=", "Before loading");
  // Before the window loads, the field does not exist, so the message is only kept.
  EXPECT_TRUE(early->send("message_field").is_nil());
  // Asking for the window loads it and puts the kept message into the field.
  early->send("window");
  EXPECT_EQ(early->send("message_field").as<platform::Control>()->string_value(), "Before loading");
}

TEST_F(DialogTest, TheNextSheetReplacesTheStateAndTheFirstControllerGoes) {
  host->send_with_block("show_sheet:", Value(confirm_step("first")), "First");
  // Held weakly so that expired() below shows nothing else keeps the first controller once the
  // second sheet replaces the state.
  const std::weak_ptr<rt::Object> first = controller();
  click("Cancel");
  host->send_with_block("show_sheet:", Value(confirm_step("second")), "Second");
  EXPECT_NE(controller(), first.lock());
  // The :handler entry now holds the second sheet's callable, which answers "second".
  EXPECT_EQ(host->send("sheet_state").as_dict()->get(rt::Symbol("handler")).as_callable()->call({}), Value("second"));
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(message_shown(), "Second");
}

}  // namespace
