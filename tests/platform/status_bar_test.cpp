/*
 * Tests the system status bar together with the services that a status-bar app relies on. A status
 * item made by length brings its own visible status-bar window, and that window is listed only
 * until the item is removed. A click either pops up the item's menu or sends its action to its
 * target. The other tests cover held modifier keys, the application's services provider and its
 * update counter, the focused element's selection on the frontmost application, and the shared
 * screens manager.
 */
#include "platform/status_bar.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/event.hpp"
#include "platform/screens_manager.hpp"
#include "platform/services.hpp"
#include "platform/task_environment.hpp"
#include "platform/ui_element.hpp"
#include "runtime/class.hpp"

namespace {

using platform::StatusBar;
using rt::Value;

class StatusBarTest : public ::testing::Test {
 protected:
  // The system status bar outlives each fixture, so it is reset after every test so that items do
  // not carry into the next test.
  ~StatusBarTest() override { StatusBar::reset_system(); }

  static bool listed(const std::shared_ptr<platform::AppWindow>& window) {
    // Takes a copy of the current window list, so later changes to that list do not affect the
    // search.
    const auto windows = platform::application_windows();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
  }

  platform::TaskEnvironment env;
};

TEST_F(StatusBarTest, AStatusItemBringsItsStatusBarWindowUntilRemoved) {
  const auto item = rt::send(rt::send(rt::class_named("NSStatusBar").self_value(), "systemStatusBar"),
                             "statusItemWithLength:", platform::NSVariableStatusItemLength)
                        .as<platform::StatusItem>();
  EXPECT_EQ(item->length(), platform::NSVariableStatusItemLength);
  const auto window = item->window();
  EXPECT_TRUE(window->is_a("NSStatusBarWindow"));
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(listed(window));

  StatusBar::system()->remove_status_item(item);
  EXPECT_FALSE(listed(window));
  EXPECT_TRUE(StatusBar::system()->items().empty());
}

TEST_F(StatusBarTest, AClickPopsUpTheItemsMenuOrSendsItsAction) {
  const auto item = StatusBar::system()->status_item_with_length(platform::NSVariableStatusItemLength);
  std::vector<Value> senders;
  const auto target = rt::root_class().new_instance();
  // The method is defined on this one object only. It records the sender, which is the first
  // argument, so the test can check that the item passed itself.
  target->define_singleton_method("clicked:", [&](rt::Object&, rt::Args args, const Value&) {
    senders.push_back(args[0]);
    return Value();
  });
  rt::send(Value(item), "setTarget:", target);
  rt::send(Value(item), "setAction:", "clicked:");
  rt::send(Value(item), "setHighlightMode:", true);
  EXPECT_TRUE(item->highlight_mode());
  item->click();
  EXPECT_EQ(senders, std::vector<Value>{Value(item)});
  EXPECT_TRUE(item->popped_up_menus().empty());

  const auto menu = rt::make<platform::Menu>("Status");
  // The explicit pop-up counts as one entry, and the click after set_menu adds the second. This is
  // why the expected list holds the same menu twice.
  rt::send(Value(item), "popUpStatusItemMenu:", menu);
  item->set_menu(menu);
  item->click();
  EXPECT_EQ(item->popped_up_menus(), (std::vector<std::shared_ptr<platform::Menu>>{menu, menu}));
  EXPECT_EQ(senders.size(), 1u) << "an item with a menu shows it instead of sending its action";
}

TEST_F(StatusBarTest, ModifierFlagsAreTheKeysHeldNow) {
  const Value event_class = rt::class_named("NSEvent").self_value();
  EXPECT_EQ(rt::send(event_class, "modifierFlags"), Value(0));
  {
    // The modifier flags are the OR of the keys held while option is alive; once it leaves scope
    // they are 0 again.
    platform::HeldKeys option(platform::NSAlternateKeyMask | platform::NSShiftKeyMask);
    EXPECT_EQ(rt::send(event_class, "modifierFlags"),
              Value(std::int64_t{platform::NSAlternateKeyMask | platform::NSShiftKeyMask}));
  }
  EXPECT_EQ(rt::send(event_class, "modifierFlags"), Value(0));
}

TEST_F(StatusBarTest, TheServicesProviderIsTheApplicationsAndUpdatesAreCounted) {
  const auto app = env.application();
  EXPECT_TRUE(platform::services_provider(*app).is_nil());
  const auto provider = rt::root_class().new_instance();
  rt::send(Value(app), "setServicesProvider:", provider);
  EXPECT_EQ(rt::send(Value(app), "servicesProvider"), Value(provider));
  // Compared against the value read before, not against zero, because the counter is shared across
  // tests.
  const int before = platform::dynamic_services_updates();
  platform::update_dynamic_services();
  EXPECT_EQ(platform::dynamic_services_updates(), before + 1);
}

TEST_F(StatusBarTest, TheFocusedElementIsTheFrontmostApplicationsAndReadsItsSelection) {
  const auto running = env.desktop().running_applications();
  ASSERT_FALSE(running.empty());
  const Value focused = rt::send(rt::class_named("QCUIElement").self_value(), "focusedElement");
  const Value application = rt::send(focused, "application");
  // The focused element belongs to the first entry of the running applications, which is the
  // frontmost one at start.
  EXPECT_EQ(rt::send(application, "processName"), Value(running.front().localized_name));
  EXPECT_TRUE(rt::send(application, "readString").is_nil()) << "nothing is selected at start";

  env.desktop().set_selected_text("chosen words");
  EXPECT_EQ(rt::send(application, "readString"), Value("chosen words"));
  // Once another application is in front, the element's application has no selection.
  if (running.size() > 1) {
    ASSERT_TRUE(env.desktop().activate(running[1].pid));
    EXPECT_TRUE(rt::send(application, "readString").is_nil());
  }
}

TEST_F(StatusBarTest, TheScreensManagerIsShared) {
  const Value cls = rt::class_named("ScreensManager").self_value();
  // Asking twice gives the same object, and that object is also the one the C++ side returns.
  EXPECT_EQ(rt::send(cls, "instance"), rt::send(cls, "instance"));
  EXPECT_EQ(rt::send(cls, "instance"), Value(platform::ScreensManager::instance()));
}

}  // namespace
