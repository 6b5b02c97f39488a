/*
 * Exercises application windows and window controllers on the default desktop. Each test makes
 * windows with rt::make and checks them both through C++ calls and through selectors sent by the
 * runtime, so the two paths must agree. CountingController is registered once per suite as a
 * runtime subclass of NSWindowController, which lets showWindow: and close sent by selector reach
 * its load_window override. `switch_to_space_2` moves the user away by opening a page in the
 * application whose only window is on Space 2.
 */
#include "platform/window.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// A controller whose window is made on first use, counting how often.
class CountingController : public WindowController {
 public:
  // Rises once per load_window call; the controller test expects exactly 1 after both showWindow:
  // and window().
  int made = 0;

 protected:
  std::shared_ptr<AppWindow> load_window() override {
    ++made;
    return rt::make<AppWindow>();
  }
};

// The default desktop: the user on Space 1, Safari's only window on Space 2.
class WindowTest : public ::testing::Test {
 protected:
  // Opening a page in Safari moves the user to Safari's window, on Space 2.
  void switch_to_space_2() {
    ASSERT_TRUE(env.desktop().open_url("https://example.com/", "com.apple.Safari"));
    ASSERT_EQ(env.desktop().current_space(), 2);
  }

  rt::Value app_windows() { return rt::send(env.application(), "windows"); }

  static void SetUpTestSuite() {
    init_platform();
    // The registration stays in the runtime's registry for the whole run, so it is made once per
    // suite rather than per test.
    rt::define_class<CountingController>("CountingController", &rt::class_named("NSWindowController"));
  }

  TaskEnvironment env;
};

TEST_F(WindowTest, ApplicationListsItsWindowsInOrderOfMakingUntilClosedOrGone) {
  auto first = rt::make<AppWindow>();
  auto second = rt::make<AppWindow>();
  auto third = rt::make<AppWindow>();
  EXPECT_EQ(app_windows(), rt::to_value(std::vector{first, second, third}));
  // Closing a window removes it from the list, and so does dropping the test's last reference to
  // it, so the list does not keep windows alive.
  second->close();
  third.reset();
  EXPECT_EQ(app_windows(), rt::to_value(std::vector{first}));
  EXPECT_LT(first->number(), second->number());
  EXPECT_GE(first->number(), first_window_number);
}

TEST_F(WindowTest, ShownWindowStaysOnItsSpaceWhenTheUserMoves) {
  auto window = rt::make<AppWindow>();
  window->order_front_regardless();
  EXPECT_TRUE(rt::send(window, "isVisible").as_bool());
  EXPECT_TRUE(rt::send(window, "isOnActiveSpace").as_bool());
  switch_to_space_2();
  EXPECT_FALSE(window->is_on_active_space());
  window->order_out({});
  // An ordered-out window counts as on the active Space, and showing it again puts it on the
  // current one.
  EXPECT_TRUE(window->is_on_active_space()) << "a window off screen would be shown on the active Space";
  window->order_front_regardless();
  EXPECT_TRUE(window->is_on_active_space());
}

TEST_F(WindowTest, KeyAndMainWindowAreTheWindowLastMadeKeyWhileItIsOnScreen) {
  EXPECT_TRUE(rt::send(env.application(), "keyWindow").is_nil());
  auto first = rt::make<AppWindow>();
  auto second = rt::make<AppWindow>();
  rt::send(first, "makeKeyAndOrderFront:", rt::Value());
  second->make_key_and_order_front({});
  EXPECT_EQ(rt::send(env.application(), "keyWindow"), rt::Value(second));
  EXPECT_EQ(rt::send(env.application(), "mainWindow"), rt::Value(second));
  second->order_out({});
  // Ordering the key window out leaves no key window; the earlier window does not take over.
  EXPECT_TRUE(rt::send(env.application(), "keyWindow").is_nil());
  first->make_key_and_order_front({});
  first->close();
  EXPECT_TRUE(rt::send(env.application(), "mainWindow").is_nil());
}

TEST_F(WindowTest, ClosedWindowIsNotShownAgain) {
  auto window = rt::make<AppWindow>();
  window->close();
  // A closed window ignores a later request to show it and stays out of the key window and the
  // window list.
  window->make_key_and_order_front({});
  EXPECT_FALSE(window->is_visible());
  EXPECT_EQ(key_window(), nullptr);
  EXPECT_TRUE(app_windows().as_list()->empty());
}

TEST_F(WindowTest, ControllerMakesItsWindowOnceOnFirstUseAndOwnsIt) {
  auto controller = rt::make<CountingController>();
  EXPECT_TRUE(app_windows().as_list()->empty());
  // The first showWindow: loads the window; the window() call after it reuses that window, so made
  // stays 1.
  controller->send("showWindow:", rt::Value());
  const auto window = controller->window();
  EXPECT_EQ(controller->made, 1);
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(key_window(), window);
  EXPECT_EQ(rt::send(window, "windowController"), rt::Value(controller));
  controller->send("close");
  EXPECT_FALSE(window->is_visible());
  EXPECT_TRUE(app_windows().as_list()->empty());
}

TEST_F(WindowTest, PlainControllerHasNoWindow) {
  // The base class loads no window, so showWindow: and close do nothing and window stays nil.
  const auto controller = rt::class_named("NSWindowController").new_instance();
  controller->send("showWindow:", rt::Value());
  controller->send("close");
  EXPECT_TRUE(controller->send("window").is_nil());
}

TEST_F(WindowTest, StatusBarWindowIsAWindow) {
  const auto window = rt::class_named("NSStatusBarWindow").new_instance();
  EXPECT_TRUE(window->is_a("NSWindow"));
  EXPECT_EQ(app_windows(), rt::to_value(std::vector{window}));
}

TEST_F(WindowTest, AChildWindowNamesItsParentUntilRemovedOrClosed) {
  const auto parent = rt::make<AppWindow>();
  const auto child = rt::make<AppWindow>();
  rt::send(rt::Value(parent), "addChildWindow:ordered:", child, 1);
  EXPECT_EQ(rt::send(rt::Value(child), "parentWindow"), rt::Value(parent));
  EXPECT_EQ(parent->child_windows(), std::vector<std::shared_ptr<AppWindow>>{child});

  const auto other = rt::make<AppWindow>();
  // Adding the child to another parent moves it, emptying the first parent's list.
  other->add_child_window(child);
  EXPECT_EQ(child->parent_window(), other) << "a child has one parent";
  EXPECT_TRUE(parent->child_windows().empty());

  other->close();
  EXPECT_EQ(child->parent_window(), nullptr);
  parent->add_child_window(child);
  parent->remove_child_window(child);
  EXPECT_EQ(child->parent_window(), nullptr);
}

}  // namespace
}  // namespace platform
