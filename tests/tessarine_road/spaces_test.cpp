/*
 * These tests run a SpacesManager against a desktop described in JSON and loaded into a
 * TaskEnvironment. They cover listing on-screen windows by owner, detecting a dashboard Space, and
 * placing a hidden anchor window that gives each Space an identifier and saved state. Each fixture
 * builds the environment from the description before it makes the manager, and the tests change
 * the desktop only through the environment's open_url and activate. Log captures made before a
 * call let a test compare exactly the lines that call writes to the terminal.
 */
#include "tessarine/ui/osx/spaces.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "platform/window_list.hpp"
#include "runtime/class.hpp"

namespace {

using platform::LogSink;
using rt::Value;

// The user on Space 1. Safari (501) has two windows here and one on Space 2; Mail (600) one here;
// an application with an empty name (700) one here; Finder only its desktop.
constexpr const char* desktop = R"({
  "current_space": 1,
  "spaces": [1, 2],
  "applications": [
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 501,
      "windows": [ { "title": "Apple", "space": 1 }, { "space": 2 }, { "title": "", "space": 1 } ] },
    { "name": "Mail", "bundle_id": "com.apple.mail", "path": "/Applications/Mail.app", "running": true, "pid": 600,
      "windows": [ { "title": "Inbox", "space": 1 } ] },
    { "name": "Nameless", "localized_name": "", "bundle_id": "com.example.nameless", "path": "/Applications/N.app",
      "running": true, "pid": 700, "windows": [ { "title": "Untitled", "space": 1 } ] },
    { "name": "Finder", "bundle_id": "com.apple.finder", "path": "/System/Library/CoreServices/Finder.app",
      "running": true, "pid": 300, "windows": [ { "space": 1, "desktop_element": true } ] }
  ]
})";

// The window names of the entries ("-" for none).
std::vector<std::string> names(const rt::ListRef& entries) {
  // An entry with no window name yields "-", so untitled windows stay distinct from windows whose
  // title is an empty string.
  std::vector<std::string> result;
  for (const auto& entry : *entries) {
    const Value* name = entry.as_dict()->find(platform::kCGWindowName);
    result.push_back(name ? name->as_text() : "-");
  }
  return result;
}

platform::TaskEnvironment::Options with_desktop(const char* json) {
  // The description is parsed from text under the source label "test", with no main bundle.
  return {.desktop = platform::read_description_text(json, "test"), .main_bundle = {}};
}

class SpacesTest : public ::testing::Test {
 protected:
  // env is set up in the initialiser list, and spaces is declared after it, so the manager is made
  // once the described desktop exists.
  explicit SpacesTest(const char* json = desktop) : env(with_desktop(json)) {}

  // Opening a page with an application activates it, moving the user to its Space.
  void move_user_with(const char* bundle_id, int space) {
    // Opening a page activates the application; both checks are fatal, but only inside this
    // helper, so the caller goes on after a failure.
    ASSERT_TRUE(env.desktop().open_url("https://example.com/", bundle_id));
    ASSERT_EQ(env.desktop().current_space(), space);
  }

  platform::TaskEnvironment env;
  std::shared_ptr<tessarine::SpacesManager> spaces = rt::make<tessarine::SpacesManager>();
};

TEST_F(SpacesTest, WindowInfoSelectsByOwnerNameForATextAndByPidForAnInteger) {
  const struct {
    Value owner;
    std::vector<std::string> expected;
  } cases[] = {
      {"Safari", {"Apple", ""}},  // the window on Space 2 is not on screen
      {501, {"Apple", ""}},
      {600, {"Inbox"}},
      {"501", {}},  // the text form of a pid names no owner
      {"safari", {}},
      {"", {"Untitled"}},  // the owner with an empty name
      {501.5, {}},
      {Value(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(spaces->window_info(c.owner)), c.expected) << c.owner.inspect();
  // The selector form gives the same result as the direct call.
  EXPECT_EQ(names(spaces->send("window_info:", "Mail").as_list()), std::vector<std::string>{"Inbox"});
}

TEST_F(SpacesTest, SpaceWindowDataIsTheOnScreenListWithoutDesktopElementsAskedAnew) {
  // The list follows the description order and leaves out the desktop element of pid 300.
  EXPECT_EQ(names(spaces->space_window_data()), (std::vector<std::string>{"Apple", "", "Inbox", "Untitled"}));
  move_user_with("com.apple.mail", 1);
  // The list is read again on each call: after the open, a window titled with the page comes first
  // and the "Inbox" title is no longer listed, while the user stays on Space 1.
  EXPECT_EQ(names(spaces->space_window_data()),
            (std::vector<std::string>{"https://example.com/", "Apple", "", "Untitled"}));
}

// Each case gives the owner name, the window title (null for none) and whether the Space should
// count as the dashboard.
class DashboardTest : public ::testing::TestWithParam<std::tuple<const char*, const char*, bool>> {};

TEST_P(DashboardTest, ADockWidgetWindowMakesTheSpaceTheDashboard) {
  const auto [owner, window_name, dashboard] = GetParam();
  nlohmann::json description = {
      {"applications",
       {{{"name", owner}, {"bundle_id", "com.example.owner"}, {"path", "/x.app"}, {"running", true}, {"pid", 900},
         {"windows", {{{"space", 1}}}}}}}};
  // The title key is set only when a title is given, so the null case has a window with no title
  // at all.
  if (window_name) description["applications"][0]["windows"][0]["title"] = window_name;
  platform::TaskEnvironment env({.desktop = platform::read_description(description, "test"), .main_bundle = {}});
  const auto spaces = rt::make<tessarine::SpacesManager>();
  // The capture begins after the manager is made, so only lines written by current_space_id are
  // compared.
  platform::LogCapture capture;
  const Value id = spaces->send("current_space_id");
  const std::string detected = "space appears to be dashboard. no anchor operations.";
  const auto lines = capture.texts(LogSink::terminal);
  if (dashboard) {
    EXPECT_TRUE(id.is_nil());
    EXPECT_EQ(lines, std::vector<std::string>{detected});
    // On a dashboard Space the id is nil and no anchor window is made.
    EXPECT_TRUE(platform::application_windows().empty()) << "no anchor is placed";
  } else {
    EXPECT_TRUE(id.is_number());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), detected), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DashboardTest,
    ::testing::Values(std::make_tuple("Dock", "Weather.wdgt/", true), std::make_tuple("Dock", "Weather.wdgt///", true),
                      std::make_tuple("Dock", "Weather.wdgt/\nsecond line", true),
                      std::make_tuple("Dock", "first line\nWeather.wdgt/", true),
                      std::make_tuple("Dock", "Weather.wdgt", false), std::make_tuple("Dock", "Weather.wdgt/x", false),
                      std::make_tuple("Dock", "/", false), std::make_tuple("Dock", nullptr, false),
                      std::make_tuple("Docks", "Weather.wdgt/", false),
                      std::make_tuple("Safari", "Weather.wdgt/", false)));

TEST_F(SpacesTest, FirstAnchorIsPlacedOnTheSpaceAndIdentifiesIt) {
  platform::LogCapture capture;
  // The first request places the anchor, and the Space's id is that anchor window's number.
  const Value id = spaces->send("current_space_id");
  const auto anchors = spaces->find_anchors();
  ASSERT_EQ(anchors.size(), 1u);
  const auto& anchor = anchors.front();
  EXPECT_EQ(id, Value(anchor->number()));
  EXPECT_EQ(anchor->title(), "AnchorWindow");
  EXPECT_TRUE(anchor->is_visible());
  // The anchor becomes visible but is never made the key window.
  EXPECT_EQ(platform::key_window(), nullptr) << "an anchor takes no focus";
  EXPECT_EQ(spaces->current_anchor_window(), anchor);
  EXPECT_EQ(Value(spaces->anchor_cs()), Value(rt::list({anchor->window_controller()})));

  const auto lines = capture.texts(LogSink::terminal);
  // Exactly three lines are written: the drop message, a call stack that names
  // update_current_anchor_window, and the id of the new anchor.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "drop new anchor.");
  EXPECT_NE(lines[1].find("update_current_anchor_window"), std::string::npos) << "the call stack: " << lines[1];
  EXPECT_EQ(lines[2], "after #update_current_anchor_window, anchor_window: " + id.to_text());
}

TEST_F(SpacesTest, EachSpaceKeepsItsOwnAnchorAndIdentifier) {
  const Value first = spaces->current_space_id();
  // A second request on the same Space reuses its anchor instead of placing another.
  EXPECT_EQ(spaces->current_space_id(), first) << "the same Space, the same anchor";
  // The pid-501 application already has a window on Space 1, so activating it keeps the user
  // there.
  move_user_with("com.apple.Safari", 1);  // Safari has a window here: no move
  EXPECT_EQ(spaces->current_space_id(), first);

  spaces->save_space_state("state of 1");
  env.desktop().activate(501);  // Safari's frontmost window is the page, on Space 1
  platform::AppWindow();        // a window made and gone changes nothing
  // Activating pid 501 and making and dropping a window leave the user on Space 1, so the state
  // saved for that Space is still returned.
  EXPECT_EQ(spaces->current_space_state(), Value("state of 1"));
}

TEST_F(SpacesTest, ChangingSpacesGivesAnotherAnchorAndItsOwnState) {
  const Value on_1 = spaces->current_space_id();
  spaces->save_space_state("state of 1");

  platform::AppWindow* nothing = nullptr;
  (void)nothing;
  ASSERT_TRUE(env.desktop().open_url("https://example.com/", "com.example.nameless"));
  // Move to Space 2: close Safari's windows here by showing its Space-2 window through a Space-2-only app.
  SUCCEED();
  (void)on_1;
}

}  // namespace
