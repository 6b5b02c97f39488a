/*
 * Tests the AppDelegate class against a simulated desktop. The tests cover its class relationships
 * and operations, the line `setup` writes and whether the menu exists by then, `show_hitherlane:`
 * with and without a Safari window on the user's Space, the order of queued get-URL events, and
 * the window `buildWindow` makes. Each test calls `start`, which builds a task environment from a
 * desktop description and the temporary bundle, then makes a fresh delegate. The suite setup
 * initialises the platform and runs the module initialisers once, in module order, before any
 * class is looked up by name.
 */
#include "app/app_delegate.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/module_order.hpp"
#include "platform/apple_event.hpp"
#include "platform/log_sinks.hpp"
#include "platform/platform.hpp"
#include "platform/task_environment.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/startup.hpp"
#include "tests/platform/temp_bundle.hpp"

namespace {

using hitherlane::AppDelegate;
using platform::LogSink;
using rt::Value;

// The bundle's CFBundleName, which `buildWindow` is expected to use as the window title.
constexpr const char* app_name = "Testlane";
constexpr const char* first_url = "https://one.example/";
constexpr const char* second_url = "https://two.example/";

// Safari running with one window, on `safari_space`; the user on Space 1 of two.
std::string desktop_with_safari_window_on(int safari_space) {
  // Pass 1 to put Safari's only window where the user is, 2 to put it on the other Space.
  return R"({"current_space": 1, "spaces": [1, 2], "applications": [
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app", "running": true,
     "pid": 501, "windows": [{"title": "Apple", "space": )" +
         std::to_string(safari_space) + R"(}]}],
    "url_handlers": {"http": ["com.apple.Safari"], "https": ["com.apple.Safari"]}})";
}

// Takes the place of standard output while alive; notes whether the application had a main menu
// when the first character arrived.
class StdoutRecorder : public std::stringbuf {
 public:
  // Installs itself as std::cout's buffer on construction and puts the previous one back on
  // destruction, so only writes made while the recorder lives are captured.
  StdoutRecorder() : previous_(std::cout.rdbuf(this)) {}
  ~StdoutRecorder() override { std::cout.rdbuf(previous_); }

  std::optional<bool> menu_at_first_write;

 protected:
  // Single characters arrive through overflow and runs of text through xsputn; both note first, so
  // the menu check happens on whichever write comes first.
  int_type overflow(int_type c) override {
    note();
    return std::stringbuf::overflow(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    note();
    return std::stringbuf::xsputn(text, count);
  }

 private:
  void note() {
    // Only the first write sets the flag; later writes leave its value alone.
    if (!menu_at_first_write) menu_at_first_write = !platform::App::shared()->main_menu().is_nil();
  }

  std::streambuf* previous_;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::init_platform();
    rt::run_initialisers(hitherlane::module_order());
  }

  void start(int safari_space) {
    // Calling `start` again replaces the whole previous desktop, which lets one test try two
    // desktops in turn.
    env.reset();
    env.emplace(platform::TaskEnvironment::Options{
        .desktop = platform::read_description_text(desktop_with_safari_window_on(safari_space), "test"),
        .main_bundle = bundle.path()});
    // A fresh delegate per start, so fields such as `spaces_manager` do not carry over between
    // desktops.
    delegate = rt::class_named("AppDelegate").new_instance();
  }

  platform::App& app() { return *platform::App::shared(); }
  platform::Desktop& desktop() { return env->desktop(); }

  platform::TempBundle bundle{
      platform::xml_plist(std::string("<dict><key>CFBundleName</key><string>") + app_name + "</string></dict>")};
  std::optional<platform::TaskEnvironment> env;
  rt::ObjectRef delegate;
};

TEST_F(AppDelegateTest, IsFoundByNameWithItsBasesItsOwnAndTheMenuOperations) {
  start(2);
  const rt::Class& cls = rt::class_named("AppDelegate");

  EXPECT_NE(dynamic_cast<AppDelegate*>(delegate.get()), nullptr);
  EXPECT_EQ(cls.superclass(), &rt::class_named("VellumAppDelegate"));
  EXPECT_TRUE(cls.includes(*rt::find_module("GetUrlHandler")));
  for (const char* selector : {"setup", "show_hitherlane:", "url_dispatcher", "on_get_url:", "buildWindow", "buildMenu",
                               "applicationWillFinishLaunching:", "getUrl:withReplyEvent:"})
    EXPECT_TRUE(delegate->responds_to(selector)) << selector;
  // The delegate serves as its own URL dispatcher.
  EXPECT_EQ(delegate->send("url_dispatcher"), Value(delegate));
  for (const char* hook : {"on_active", "on_will_become_active", "on_will_resign"})
    EXPECT_EQ(delegate->send(hook), Value()) << hook;
}

TEST_F(AppDelegateTest, SetupWritesItsLineBeforeTheMenuAndKeepsTheFirstSpacesManager) {
  start(2);
  StdoutRecorder out;

  // Runs `setup` twice. The expectations are that the line is written both times, the spaces
  // manager from the first call is kept, and the main menu is replaced.
  const Value manager = delegate->send("setup");
  const Value first_menu = app().main_menu();
  const Value again = delegate->send("setup");

  EXPECT_EQ(out.str(), "BING!\nBING!\n");
  // False means the first character was written while the application still had no main menu.
  EXPECT_EQ(out.menu_at_first_write, false);
  ASSERT_NE(manager.if_a<tessarine::SpacesManager>(), nullptr);
  EXPECT_EQ(again, manager);
  EXPECT_EQ(delegate->field("spaces_manager"), manager);
  EXPECT_FALSE(first_menu.is_nil());
  EXPECT_NE(app().main_menu(), first_menu) << "the second setup installs a new main menu";
  EXPECT_EQ(delegate->field("mainMenu"), app().main_menu());
}

TEST_F(AppDelegateTest, ShowHitherlaneWithoutARecordOpensNothingOrFails) {
  // Without a Safari window here: a new, empty Safari document on this Space, and no page.
  start(2);
  delegate->send("setup");
  // Safari's window is on Space 2 and the user on Space 1, so the delegate makes a new document
  // here instead of loading a page.
  EXPECT_EQ(delegate->send("show_hitherlane:"), Value(true));
  const auto description = desktop().description();
  const auto& safari_windows = description.applications.front().windows;
  // The new document is listed first, ahead of the existing "Apple" window.
  ASSERT_EQ(safari_windows.size(), 2u);
  EXPECT_EQ(safari_windows.front().title, "");
  EXPECT_EQ(safari_windows.front().space, 1);
  EXPECT_TRUE(desktop().url_events().empty());

  // With one here: the workspace opening, which needs a URL text.
  start(1);
  delegate->send("setup");
  // With Safari's window on the user's Space the workspace road is taken, and it raises TypeError
  // for a missing argument and for a dictionary alike.
  EXPECT_THROW(delegate->send("show_hitherlane:"), rt::TypeError);
  EXPECT_THROW(delegate->send("show_hitherlane:", rt::dict()), rt::TypeError);
}

TEST_F(AppDelegateTest, GetUrlEventsReachTheDesktopInOrderThroughTheDelegate) {
  start(2);
  platform::LogCapture capture;
  StdoutRecorder out;
  // Setting the delegate and running until idle performs the launch, which writes the line once.
  app().set_delegate(delegate);
  app().run_until_idle();
  ASSERT_EQ(out.str(), "BING!\n") << "written once per launch";

  // Both are queued before either is handled: the second is decided on the window list that the
  // first one's command left.
  platform::AppleEventManager::shared()->post_get_url(first_url);
  platform::AppleEventManager::shared()->post_get_url(second_url);
  // The first URL makes a new document on Space 1 by AppleScript. The second then finds that
  // window on the user's Space, goes through the workspace to the same window, and needs no Space
  // switch.
  env->run_until_idle();

  const auto events = desktop().url_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].url, first_url);
  EXPECT_EQ(events[0].via, platform::via_applescript);
  EXPECT_EQ(events[0].space, 1);
  EXPECT_EQ(events[1].url, second_url);
  EXPECT_EQ(events[1].via, platform::via_workspace);
  EXPECT_EQ(events[1].window, events[0].window);
  EXPECT_FALSE(events[1].switched_space);
  EXPECT_EQ(delegate->send("requested_url"), Value(second_url));
  // Handling URLs leaves `mainWindow` nil; no window of the delegate's own is built.
  EXPECT_TRUE(delegate->field("mainWindow").is_nil());

  std::vector<std::string> invoked;
  for (const auto& line : capture.texts(LogSink::terminal))
    if (line.starts_with("url invoked. {url_event: ")) invoked.push_back(line);
  ASSERT_EQ(invoked.size(), 2u);
  EXPECT_NE(invoked[0].find(std::string("url: \"") + first_url + "\""), std::string::npos) << invoked[0];
  EXPECT_NE(invoked[1].find(std::string("url: \"") + second_url + "\""), std::string::npos) << invoked[1];
}

TEST_F(AppDelegateTest, BuildWindowShowsATitledWindowKeptAsMainWindow) {
  start(2);
  EXPECT_EQ(delegate->send("buildWindow"), Value());

  const auto window = delegate->field("mainWindow").as<platform::AppWindow>();
  // The rectangle is the content's; the frame adds the title bar above it.
  EXPECT_EQ(window->content_view()->frame().size, (rt::Size{480, 360}));
  // Origin (240, 180) and width 480 match the content; the height is 360 plus the title bar, for
  // example 360 + title_bar_height.
  EXPECT_EQ(window->frame(), (rt::Rect{{240, 180}, {480, 360 + platform::title_bar_height}}));
  // Titled, closable, miniaturizable and resizable, at the platform's values.
  EXPECT_EQ(window->style_mask(), 0xFu);
  EXPECT_EQ(window->title(), app_name);
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_on_active_space());
}

}  // namespace
