// The kit's own start-up sequence, status menu and developer tools, on a delegate built on the
// kit's base that keeps the base's `setup`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../platform/scoped_home.hpp"
#include "../../kit_test_support.hpp"
#include "platform/bundle.hpp"
#include "platform/event.hpp"
#include "platform/exception_handler.hpp"
#include "platform/log_sinks.hpp"
#include "platform/menu.hpp"
#include "platform/notification.hpp"
#include "platform/services.hpp"
#include "platform/status_bar.hpp"
#include "platform/task_environment.hpp"
#include "platform/user_defaults.hpp"
#include "platform/window.hpp"
#include "runtime/startup.hpp"
#include "tessarine/app/osx/app.hpp"
#include "tessarine/legacy/object_utilities.hpp"
#include "tessarine/sysint/notification_center.hpp"
#include "tessarine/ui/osx/spaces.hpp"

namespace {

using platform::LogSink;
using rt::Symbol;
using rt::Value;

// The warning the start-up prints when it fails, built from the kit's leading text, its support
// page and its trailing text. The tests count terminal lines that contain it.
const std::string startup_failed =
    std::string(tessarine::startup_failed_before) + tessarine::support_page + tessarine::startup_failed_after;

// Settings in a folder of this test's own, read afresh by each test.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(std::filesystem::path folder)
      : folder_(std::move(folder)), variable_(platform::config_home_variable, folder_.string()) {
    platform::UserDefaults::reset_standard();
  }
  ~ScopedConfigHome() {
    // Resets the standard defaults again before the folder they were read from is deleted.
    platform::UserDefaults::reset_standard();
    std::filesystem::remove_all(folder_);
  }

 private:
  // folder_ must stay declared before variable_, because members are initialised in declaration
  // order and variable_ is built from folder_.
  std::filesystem::path folder_;
  test_support::ScopedVariable variable_;
};

// Builds a name unique to this process and test, such as kit_startup_config_<pid>_<test name> in
// the temporary folder, so separate runs and tests never share files.
std::filesystem::path scratch(const std::string& what) {
  return std::filesystem::temp_directory_path() / ("kit_startup_" + what + "_" + std::to_string(::getpid()) + "_" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

class KitStartupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A delegate of the kit's base that keeps its setup, with the hooks an application gives.
    rt::Class& cls = rt::define_class("KitStartupDelegate", &rt::class_named("VellumAppDelegate"));
    for (const char* hook : {"on_active", "on_will_become_active", "on_will_resign"})
      cls.define_method(hook, [](rt::Object&, rt::Args, const Value&) { return Value(); });
  }

  // The start-up installs the delegate into the shared exception handler; later tests expect it
  // as they found it.
  ~KitStartupTest() override {
    // Puts back the shared state a launch changes: the system status bar is reset, and the
    // exception handler gets back the delegate and mask saved when the fixture was built.
    platform::StatusBar::reset_system();
    platform::ExceptionHandler::shared().set_delegate(handler_delegate_);
    platform::ExceptionHandler::shared().set_mask(handler_mask_);
  }

  // Starts the application with the delegate and runs the main queue until it is idle.
  void launch() {
    app->set_delegate(delegate);
    app->finish_launching();
    // Running the main queue to idle is what runs the second stage of start-up. Without it there
    // is no services provider, status item or observer yet, as the first test shows.
    env.run_until_idle();
  }

  // These initialisers run before the test body, so they hold the handler's state from before any
  // launch.
  rt::ObjectRef handler_delegate_ = platform::ExceptionHandler::shared().delegate();
  std::uint32_t handler_mask_ = platform::ExceptionHandler::shared().mask();

  // The delegate is an instance of a subclass of VellumAppDelegate, so this reference cast
  // succeeds. If it were not, the cast would throw std::bad_cast.
  tessarine::VellumAppDelegate& base() { return dynamic_cast<tessarine::VellumAppDelegate&>(*delegate); }
  std::shared_ptr<platform::Menu> menu() { return base().status_bar_menu().as<platform::Menu>(); }

  // Filters the captured terminal output down to the lines containing text. Counting these lines
  // is how the tests check what was reported and how often.
  std::vector<std::string> terminal_lines_with(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : capture.texts(LogSink::terminal))
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  // Members are built in order: the settings folder, the task environment, the log capture, the
  // environment's application and a fresh delegate. Each test therefore starts with new settings
  // and a new delegate.
  ScopedConfigHome config{scratch("config")};
  platform::TaskEnvironment env;
  platform::LogCapture capture;
  std::shared_ptr<platform::App> app = env.application();
  rt::ObjectRef delegate = rt::class_named("KitStartupDelegate").new_instance();
};

TEST_F(KitStartupTest, ADelegateOnTheKitsBaseStartsInTwoStages) {
  // Sampled before launching so that the one services update made by the second stage can be
  // counted.
  const int updates_before = platform::dynamic_services_updates();
  app->set_delegate(delegate);
  // finish_launching alone runs only the first stage, because the main queue is not run before the
  // checks below.
  app->finish_launching();

  // The first stage, inside applicationDidFinishLaunching:.
  EXPECT_EQ(platform::ExceptionHandler::shared().delegate(), delegate);
  // The first stage has loaded the factory defaults. The 'tags_by_description' setting read
  // through default: equals the dictionary the factory defaults hold.
  const Value tags = delegate->send("default:", Symbol("tags_by_description"));
  ASSERT_TRUE(tags.if_dict());
  EXPECT_EQ(base().factory_defaults().as_dict()->get("tags_by_description"), tags);
  const Value spaces = delegate->field("spaces_manager");
  // The first stage also creates a spaces manager and stores the shared screens manager instance.
  EXPECT_TRUE(spaces.if_a<tessarine::SpacesManager>());
  EXPECT_EQ(delegate->field("screens_manager"), rt::class_named("ScreensManager").send("instance"));
  EXPECT_TRUE(platform::services_provider(*app).is_nil()) << "the second stage waits for the main queue";
  EXPECT_EQ(base().status_item(), nullptr);

  // The second stage now runs. It makes the delegate the services provider with exactly one
  // dynamic services update, and it creates a variable-length status item that targets the
  // delegate.
  env.run_until_idle();
  EXPECT_EQ(platform::services_provider(*app), Value(delegate));
  EXPECT_EQ(platform::dynamic_services_updates(), updates_before + 1);
  const auto item = base().status_item();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->length(), platform::NSVariableStatusItemLength);
  EXPECT_TRUE(item->highlight_mode());
  EXPECT_EQ(item->target(), delegate);
  EXPECT_EQ(item->action(), Symbol("handle_status_menu_click:"));
  EXPECT_EQ(item->image(), rt::send(app, "icon"));
  EXPECT_EQ(item->menu(), nullptr) << "the click pops the menu up";
  EXPECT_EQ(rt::send(app, "status_bar_window"), Value(item->window()));
  ASSERT_TRUE(menu());
  // The status menu has six items. Indexes 2 and 3 are the developer items used by the menu tests
  // below.
  EXPECT_EQ(menu()->number_of_items(), 6);
  EXPECT_TRUE(terminal_lines_with(startup_failed).empty());
  EXPECT_TRUE(terminal_lines_with("** Exception **").empty());
}

TEST_F(KitStartupTest, TheSecondStageWatchesSixNotificationsOnTheDelegate) {
  std::vector<Value> space_changes;
  // Singleton methods on this one delegate catch the space-change and enter-full-screen calls. The
  // exit-full-screen and preference notifications reach the base, which logs a 'received with'
  // line for each.
  delegate->define_singleton_method("on_space_change:", [&](rt::Object&, rt::Args args, const Value&) {
    space_changes.push_back(args[0]);
    return Value();
  });
  std::vector<std::string> full_screen;
  delegate->define_singleton_method("on_NSWindowWillEnterFullScreenNotification:",
                                    [&](rt::Object&, rt::Args, const Value&) {
                                      full_screen.push_back("enter");
                                      return Value();
                                    });
  launch();
  // Each observation the second stage sets up logs one ' registered for notification: ' line, so
  // six lines means six registrations.
  EXPECT_EQ(terminal_lines_with(" registered for notification: ").size(), 6u);

  const auto running = env.desktop().running_applications();
  ASSERT_GE(running.size(), 2u);
  // Activating the second listed application records it as current_app and the first listed one as
  // previous_app.
  ASSERT_TRUE(env.desktop().activate(running[1].pid));
  EXPECT_EQ(delegate->field("current_app"), Value(running[1].localized_name));
  EXPECT_EQ(delegate->field("previous_app"), Value(running[0].localized_name));

  const auto center = platform::NotificationCenter::default_center();
  center->post("NSWindowWillEnterFullScreenNotification", Value());
  center->post("NSWindowWillExitFullScreenNotification", Value());
  center->post("Preference_updated_notification", Value());
  EXPECT_EQ(full_screen, std::vector<std::string>{"enter"});
  EXPECT_EQ(terminal_lines_with("NSWindowWillExitFullScreenNotification received with ").size(), 1u);
  EXPECT_EQ(terminal_lines_with("Preference_updated_notification received with ").size(), 1u);

  // Activating may have moved the user to another Space already.
  const std::size_t changes = space_changes.size();
  // Space changes are posted on the workspace center, not the default one, and the handler
  // receives the notification object itself.
  platform::NotificationCenter::workspace_center()->post("NSWorkspaceActiveSpaceDidChangeNotification", Value());
  ASSERT_EQ(space_changes.size(), changes + 1);
  EXPECT_EQ(space_changes.back().as<platform::Notification>()->name(), "NSWorkspaceActiveSpaceDidChangeNotification");
}

TEST_F(KitStartupTest, AFailedFirstStageWarnsOnceReachesTheExceptionHandlerAndSchedulesNothing) {
  // A bundle without factory defaults.
  const std::filesystem::path bundle = scratch("bundle") / "Bare.app";
  // A bundle with only an empty Resources folder has no defaults file, so the first stage fails
  // when it reads data/defaults.plist.
  std::filesystem::create_directories(bundle / "Contents" / "Resources");
  platform::set_main_bundle_path(bundle);

  launch();
  // The real main bundle is restored before any check, so an ASSERT that returns early cannot
  // leave the path pointing at a deleted folder.
  platform::set_main_bundle_path(std::nullopt);
  std::filesystem::remove_all(bundle.parent_path());

  EXPECT_EQ(terminal_lines_with(startup_failed).size(), 1u);
  EXPECT_EQ(capture.texts(LogSink::system_log).size(), 2u) << "the warning and the handler's report";
  const auto reports = terminal_lines_with("** Exception **");
  ASSERT_EQ(reports.size(), 1u) << "the exception handler reports the error once";
  EXPECT_NE(reports[0].find("data/defaults.plist"), std::string::npos) << reports[0];

  // The application still finishes launching and stays active, but no part of the second stage
  // runs: there is no services provider, no status item and no observer.
  EXPECT_TRUE(app->is_launched());
  EXPECT_TRUE(app->is_active()) << "the application carries on after the failed callback";
  EXPECT_TRUE(platform::services_provider(*app).is_nil());
  EXPECT_EQ(base().status_item(), nullptr);
  EXPECT_TRUE(terminal_lines_with(" registered for notification: ").empty());
}

TEST_F(KitStartupTest, AFailedStatusMenuKeepsTheServicesAndRegistersNoObserver) {
  // This failure is only in the status menu step. The services provider has already been set by
  // then, but the step runs before the observers are registered, so a later activation records no
  // current_app.
  delegate->define_singleton_method("setup_status_menu", [](rt::Object&, rt::Args, const Value&) -> Value {
    throw rt::RuntimeError("no status bar today");
  });
  launch();

  EXPECT_EQ(platform::services_provider(*app), Value(delegate));
  EXPECT_TRUE(terminal_lines_with(" registered for notification: ").empty());
  const auto reports = terminal_lines_with("no status bar today");
  ASSERT_EQ(reports.size(), 2u) << "reported by the stage, then by try";
  // The later report gives the attempt count, here one attempt.
  EXPECT_NE(reports[1].find(" failed 1 attempts"), std::string::npos) << reports[1];
  // The failure happened inside the second stage, so the start-up failure warning is not printed.
  EXPECT_TRUE(terminal_lines_with(startup_failed).empty());
  EXPECT_TRUE(app->is_active());

  const auto running = env.desktop().running_applications();
  ASSERT_TRUE(env.desktop().activate(running[1].pid));
  EXPECT_TRUE(delegate->field("current_app").is_nil());
}

TEST_F(KitStartupTest, ExistingManagersAreKept) {
  const auto spaces = rt::make<tessarine::SpacesManager>();
  delegate->set_field("spaces_manager", spaces);
  const auto screens = rt::root_class().new_instance();
  delegate->set_field("screens_manager", screens);
  // setup runs twice with both manager fields already set, and both given objects survive. A
  // manager is created only when none is set.
  delegate->send("setup");
  delegate->send("setup");
  env.run_until_idle();
  EXPECT_EQ(delegate->field("spaces_manager"), Value(spaces));
  EXPECT_EQ(delegate->field("screens_manager"), Value(screens));
}

TEST_F(KitStartupTest, ATagIsTheSymbolOfTheFirstDescriptionGivingIt) {
  delegate->send("setup_defaults");
  const struct {
    Value tag;
    const char* symbol;
  } cases[] = {{2, "menu_item_debug_window_DEV"}, {4, "menu_item_quit"}, {99, ""}, {"2", ""}};
  // to_sym: answers the description whose tag equals the given one. The number 99 and the text '2'
  // match no entry, since a text never equals the number 2.
  for (const auto& c : cases) EXPECT_EQ(delegate->send("to_sym:", c.tag), Value(Symbol(c.symbol))) << c.tag.inspect();

  // Two descriptions share tag 5, and the one that comes first in insertion order is the one
  // returned.
  delegate->send("set_default", Symbol("tags_by_description"), rt::dict({{"first", 5}, {"second", 5}}));
  EXPECT_EQ(delegate->send("to_sym:", 5), Value(Symbol("first")));
}

TEST_F(KitStartupTest, TheStatusMenuShowsDeveloperItemsOnlyWhileOptionIsHeld) {
  launch();
  const auto item = base().status_item();
  const auto& items = menu()->items();
  items[0]->set_hidden(true);  // not a developer item: never touched

  const auto states = [&] {
    std::vector<bool> hidden;
    for (const auto& menu_item : items) hidden.push_back(menu_item->is_hidden());
    return hidden;
  };
  item->click();
  // Without option held, developer items 2 and 3 are hidden. Item 0 keeps the hidden state set on
  // it by hand.
  EXPECT_EQ(states(), (std::vector<bool>{true, false, true, true, false, false}));
  {
    // Option held together with command still counts as option held, so both developer items show.
    platform::HeldKeys option(platform::NSAlternateKeyMask | platform::NSCommandKeyMask);
    item->click();
  }
  EXPECT_EQ(states(), (std::vector<bool>{true, false, false, false, false, false}));
  {
    // Shift alone does not count, so the developer items are hidden again.
    platform::HeldKeys shift(platform::NSShiftKeyMask);
    item->click();
  }
  EXPECT_EQ(states(), (std::vector<bool>{true, false, true, true, false, false}));
  // Each of the three clicks popped up the same menu.
  EXPECT_EQ(item->popped_up_menus().size(), 3u);
  EXPECT_EQ(item->popped_up_menus().back(), menu());

  // dev_menu_items answers the two developer items in menu order.
  EXPECT_EQ(delegate->send("dev_menu_items"), Value(rt::to_value(std::vector{items[2], items[3]})));
}

TEST_F(KitStartupTest, AStatusMenuWithoutDeveloperItemsPopsUpUnchanged) {
  launch();
  // With only the quit entry in tags_by_description, no item counts as a developer item, so the
  // click hides nothing and pops the menu up once.
  delegate->send("set_default", "tags_by_description", rt::dict({{"menu_item_quit", 4}}));
  base().status_item()->click();
  for (const auto& item : menu()->items()) EXPECT_FALSE(item->is_hidden()) << item->title();
  EXPECT_EQ(base().status_item()->popped_up_menus().size(), 1u);
}

TEST_F(KitStartupTest, TheMenusActionsActivateOpenADebugWindowAndPrintAMarker) {
  launch();
  app->deactivate();
  // Item 0 activates the application again after deactivate. Item 2 opens a debug console kept in
  // debug_sessions, and item 3 prints a marker.
  ASSERT_TRUE(menu()->perform_action_for_item_at_index(0));
  EXPECT_TRUE(app->is_active());

  ASSERT_TRUE(menu()->perform_action_for_item_at_index(2));
  const Value sessions = delegate->field("debug_sessions");
  ASSERT_TRUE(sessions.if_list());
  ASSERT_EQ(sessions.as_list()->size(), 1u);
  const auto window = sessions.as_list()->items[0].as<platform::WindowController>()->window();
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(window->title(), "Debug Console");
  // Closing the window lets its controller go.
  const std::weak_ptr<rt::Object> controller = sessions.as_list()->items[0].as_object();
  window->close();
  // Closing the window removes its controller from debug_sessions, and the weak pointer expiring
  // shows that nothing else still held the controller.
  EXPECT_TRUE(sessions.as_list()->empty());
  EXPECT_TRUE(controller.expired());

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(menu()->perform_action_for_item_at_index(3));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bam\n");
}

TEST_F(KitStartupTest, ActivationParametersNameTheFrontmostApplicationAndItsSelection) {
  const auto frontmost = env.desktop().running_applications().front();
  env.desktop().set_selected_text("some words");
  // With a selection and a frontmost application, the enabled parse answers both under symbol
  // keys.
  EXPECT_EQ(delegate->send("parse_activation_parameters_enabled"),
            Value(rt::dict({{Symbol("selection"), "some words"}, {Symbol("process_name"), frontmost.localized_name}})));

  // Any failure yields nothing for both, the process name found before it too.
  delegate->define_singleton_method(
      "execute_policy:", [](rt::Object&, rt::Args, const Value&) -> Value { throw rt::RuntimeError("no policy"); });
  EXPECT_EQ(delegate->send("parse_activation_parameters_enabled"),
            Value(rt::dict({{Symbol("selection"), Value()}, {Symbol("process_name"), Value()}})));
  EXPECT_TRUE(terminal_lines_with("parsed activation params. ").empty()) << "debug lines stay below the threshold";
}

TEST_F(KitStartupTest, VisibleWindowsAreTheOrdinaryOnes) {
  const auto make = [](const char* class_name, const char* title) {
    const auto window = std::dynamic_pointer_cast<platform::AppWindow>(rt::class_named(class_name).new_instance());
    window->set_title(title);
    window->order_front_regardless();
    return window;
  };
  // The guards let the test define its window classes only once per process.
  if (!rt::find_class("_KitPrivateWindow")) rt::define_class("_KitPrivateWindow", &rt::class_named("NSWindow"));
  if (!rt::find_class("KitOverlayWindow")) rt::define_class("KitOverlayWindow", &rt::class_named("NSWindow"));

  // Of all the windows ordered front here, plus the status item and the debug window, only the
  // ordinary 'Documents' window is expected. The one never ordered front, the child, AnchorWindow,
  // the masking window, and the private and overlay classes are all left out.
  const auto ordinary = make("NSWindow", "Documents");
  const auto hidden = rt::make<platform::AppWindow>();
  const auto child = make("NSWindow", "Child");
  ordinary->add_child_window(child);
  const auto anchor = make("NSWindow", "AnchorWindow");
  const auto masking = make("MaskingWindow", "Mask");
  const auto private_window = make("_KitPrivateWindow", "Private");
  const auto overlay = make("KitOverlayWindow", "Overlay");
  const auto status = platform::StatusBar::system()->status_item_with_length(platform::NSSquareStatusItemLength);
  delegate->send("new_debug_window:");

  EXPECT_EQ(delegate->send("visible_windows"), Value(rt::list({ordinary})));
}

TEST_F(KitStartupTest, SettingsGoThroughDefaultsAccessAndSurviveARestart) {
  std::vector<std::pair<Value, Value>> heard;
  // watch_default: takes a block and a key. Setting that default through set_default calls the
  // block once with the key and the new value.
  delegate->send_with_block(
      "watch_default:", rt::callable([&](rt::Args args) { heard.emplace_back(args[0], args[1]); }),
      Symbol("show_preview_prefs"));
  delegate->send("set_default", Symbol("show_preview_prefs"), true);
  EXPECT_EQ(delegate->send("default:", "show_preview_prefs"), Value(true));
  EXPECT_EQ(heard, (std::vector<std::pair<Value, Value>>{{Symbol("show_preview_prefs"), true}}));

  platform::UserDefaults::reset_standard();  // as a new run of the program
  // The value is still true after the reset, so set_default wrote it to the stored settings
  // instead of keeping it only in memory.
  EXPECT_EQ(delegate->send("default", Symbol("show_preview_prefs")), Value(true));
}

}  // namespace
