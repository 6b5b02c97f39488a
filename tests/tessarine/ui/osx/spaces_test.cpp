/*
 * Tests SpacesManager against a simulated desktop given as JSON. That desktop lists applications,
 * their windows and the Space each window is on. A TaskEnvironment built from the JSON supplies
 * the window list, the current Space and URL opening, which switches Spaces by activating an
 * application. The manager learns which Space it is on by placing an anchor window there and using
 * that window's number as the Space id. It keeps saved state per Space id and detects a dashboard
 * Space from a Dock widget window. Log lines are captured to check what it reports.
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
// Finder only its desktop.
constexpr const char* desktop = R"({
  "current_space": 1,
  "spaces": [1, 2],
  "applications": [
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 501,
      "windows": [ { "title": "Apple", "space": 1 }, { "space": 2 }, { "title": "", "space": 1 } ] },
    { "name": "Mail", "bundle_id": "com.apple.mail", "path": "/Applications/Mail.app", "running": true, "pid": 600,
      "windows": [ { "title": "Inbox", "space": 1 } ] },
    { "name": "Finder", "bundle_id": "com.apple.finder", "path": "/System/Library/CoreServices/Finder.app",
      "running": true, "pid": 300, "windows": [ { "space": 1, "desktop_element": true } ] }
  ]
})";

// The window names of the entries ("-" for none).
std::vector<std::string> names(const rt::ListRef& entries) {
  std::vector<std::string> result;
  for (const auto& entry : *entries) {
    const Value* name = entry.as_dict()->find(platform::kCGWindowName);
    result.push_back(name ? name->as_text() : "-");
  }
  return result;
}

platform::TaskEnvironment::Options with_desktop(const char* json) {
  return {.desktop = platform::read_description_text(json, "test"), .main_bundle = {}};
}

class SpacesTest : public ::testing::Test {
 protected:
  // env is declared before spaces, so the environment exists before the manager is made; swapping
  // the members would make the manager first.
  explicit SpacesTest(const char* json = desktop) : env(with_desktop(json)) {}

  // Opening a page with an application activates it, moving the user to its Space.
  void move_user_with(const char* bundle_id, int space) {
    // Opening a URL with a bundle id activates that application, which moves the user to a Space
    // where it has a window; the second assert pins which one.
    ASSERT_TRUE(env.desktop().open_url("https://example.com/", bundle_id));
    ASSERT_EQ(env.desktop().current_space(), space);
  }

  platform::TaskEnvironment env;
  std::shared_ptr<tessarine::SpacesManager> spaces = rt::make<tessarine::SpacesManager>();
};

TEST_F(SpacesTest, WindowInfoSelectsByOwnerNameForATextAndByPidForAnInteger) {
  // Each case pairs an owner argument with the titles expected back. "Apple" and "" are Safari's
  // two Space-1 windows.
  const struct {
    Value owner;
    std::vector<std::string> expected;
  } cases[] = {
      {"Safari", {"Apple", ""}},  // the window on Space 2 is not on screen
      {501, {"Apple", ""}},
      {600, {"Inbox"}},
      {"501", {}},  // the text form of a pid names no owner
      {"safari", {}},
      {501.5, {}},
      {Value(), {}},
  };
  // A text selects by exact, case-sensitive owner name and an integer by pid. The text "501", the
  // float 501.5 and nil match nothing.
  for (const auto& c : cases) EXPECT_EQ(names(spaces->window_info(c.owner)), c.expected) << c.owner.inspect();
  // Going through send checks that the selector name reaches the same method.
  EXPECT_EQ(names(spaces->send("window_info:", "Mail").as_list()), std::vector<std::string>{"Inbox"});
}

TEST_F(SpacesTest, SpaceWindowDataIsTheOnScreenListWithoutDesktopElementsAskedAnew) {
  // Finder's desktop element is on Space 1 but left out.
  EXPECT_EQ(names(spaces->space_window_data()), (std::vector<std::string>{"Apple", "", "Inbox"}));
  move_user_with("com.apple.mail", 1);
  // The list is read again on each call, so it now starts with the window the open made.
  EXPECT_EQ(names(spaces->space_window_data()), (std::vector<std::string>{"https://example.com/", "Apple", ""}));
}

struct DashboardCase {
  const char* name;
  const char* owner;
  const char* window_name;  // nullptr: the window has none
  bool dashboard;
};

// Gives gtest the case's name to print, instead of the struct's raw bytes.
void PrintTo(const DashboardCase& c, std::ostream* out) { *out << c.name; }

class DashboardTest : public ::testing::TestWithParam<DashboardCase> {};

TEST_P(DashboardTest, ADockWidgetWindowMakesTheSpaceTheDashboard) {
  const DashboardCase& c = GetParam();
  // One application with one window on Space 1; the title is added only when the case gives one,
  // so NoName has no title key at all.
  nlohmann::json description = {{"applications",
                                 {{{"name", c.owner},
                                   {"bundle_id", "com.example.owner"},
                                   {"path", "/x.app"},
                                   {"running", true},
                                   {"pid", 900},
                                   {"windows", {{{"space", 1}}}}}}}};
  if (c.window_name) description["applications"][0]["windows"][0]["title"] = c.window_name;
  platform::TaskEnvironment env({.desktop = platform::read_description(description, "test"), .main_bundle = {}});
  const auto spaces = rt::make<tessarine::SpacesManager>();
  platform::LogCapture capture;
  // Asking for the Space id is the step that checks for a dashboard before any anchor is placed.
  const Value id = spaces->send("current_space_id");
  const std::string detected = "space appears to be dashboard. no anchor operations.";
  const auto lines = capture.texts(LogSink::terminal);
  // From the cases, the space is a dashboard only if the owner is exactly "Dock" and a line of the
  // title ends in one or more slashes after the name. A bare name, text after the slash, a lone
  // slash or no title do not count, and neither do owners such as "Docks".
  if (c.dashboard) {
    EXPECT_TRUE(id.is_nil());
    EXPECT_EQ(lines, std::vector<std::string>{detected});
    EXPECT_TRUE(platform::application_windows().empty()) << "no anchor is placed";
  } else {
    EXPECT_TRUE(id.is_number());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), detected), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DashboardTest,
                         ::testing::Values(DashboardCase{"Widget", "Dock", "Weather.wdgt/", true},
                                           DashboardCase{"SeveralSlashes", "Dock", "Weather.wdgt///", true},
                                           DashboardCase{"FirstLine", "Dock", "Weather.wdgt/\nsecond line", true},
                                           DashboardCase{"LastLine", "Dock", "first line\nWeather.wdgt/", true},
                                           DashboardCase{"NoSlash", "Dock", "Weather.wdgt", false},
                                           DashboardCase{"MoreAfterSlash", "Dock", "Weather.wdgt/x", false},
                                           DashboardCase{"SlashAlone", "Dock", "/", false},
                                           DashboardCase{"NoName", "Dock", nullptr, false},
                                           DashboardCase{"OtherOwner", "Docks", "Weather.wdgt/", false},
                                           DashboardCase{"Safari", "Safari", "Weather.wdgt/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpacesTest, FirstAnchorIsPlacedOnTheSpaceAndIdentifiesIt) {
  platform::LogCapture capture;
  // The first id request is what places the anchor; find_anchors afterwards sees exactly that one.
  const Value id = spaces->send("current_space_id");
  const auto anchors = spaces->find_anchors();
  ASSERT_EQ(anchors.size(), 1u);
  const auto& anchor = anchors.front();
  EXPECT_EQ(id, Value(anchor->number()));
  EXPECT_EQ(anchor->title(), "AnchorWindow");
  EXPECT_TRUE(anchor->is_visible());
  // Ordering the anchor in must not make it key, or it would take focus from the user's windows.
  EXPECT_EQ(platform::key_window(), nullptr) << "an anchor takes no focus";
  EXPECT_EQ(spaces->current_anchor_window(), anchor);
  EXPECT_EQ(Value(spaces->anchor_cs()), Value(rt::list({anchor->window_controller()})));

  const auto lines = capture.texts(LogSink::terminal);
  // The three lines come in order: the drop notice, a call stack naming
  // update_current_anchor_window, and the id that results.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "drop new anchor.");
  EXPECT_NE(lines[1].find("update_current_anchor_window"), std::string::npos) << "the call stack: " << lines[1];
  EXPECT_EQ(lines[2], "after #update_current_anchor_window, anchor_window: " + id.to_text());
}

TEST_F(SpacesTest, AnchorDelayIsAnAttributeStartingAtHalf) {
  EXPECT_EQ(spaces->send("anchor_delay"), Value(0.5));
  spaces->send("anchor_delay=", 2);
  EXPECT_EQ(spaces->send("anchor_delay"), Value(2));
}

TEST_F(SpacesTest, WindowBeforeMeIsTheEntryBehindTheApplicationsFrontmostWindow) {
  platform::LogCapture capture;
  // With no window of its own on the list there is nothing to measure from, and nothing is logged.
  EXPECT_TRUE(spaces->send("window_before_me").is_nil()) << "no window of the application";
  EXPECT_TRUE(capture.lines().empty());

  const auto mine = rt::make<platform::AppWindow>();
  mine->order_front_regardless();
  // Activating puts this application's windows first, so the entry right after them is Safari's
  // "Apple".
  env.application()->activate();  // the application's windows in front
  const Value behind = spaces->send("window_before_me");
  ASSERT_TRUE(behind.if_dict());
  EXPECT_EQ(behind.as_dict()->get(platform::kCGWindowName), Value("Apple"));

  // Deactivating moves this application's windows to the end of the list, so no entry follows
  // them.
  env.application()->deactivate();  // the application's windows last
  const auto entries = spaces->space_window_data();
  ASSERT_EQ(entries->items.back().as_dict()->get(platform::kCGWindowOwnerPID), Value(::getpid()));
  EXPECT_TRUE(spaces->send("window_before_me").is_nil());
  // The log gives the index of the application's first window, here the last index, size - 1.
  EXPECT_EQ(capture.texts(LogSink::terminal),
            std::vector<std::string>{"no window after my first window at " + std::to_string(entries->size() - 1)});
}

// The user on Space 1; Mail has a window here, Notes only on Space 2.
constexpr const char* two_spaces = R"({
  "current_space": 1,
  "spaces": [1, 2],
  "applications": [
    { "name": "Mail", "bundle_id": "com.apple.mail", "path": "/Applications/Mail.app", "running": true, "pid": 600,
      "windows": [ { "title": "Inbox", "space": 1 } ] },
    { "name": "Notes", "bundle_id": "com.apple.Notes", "path": "/Applications/Notes.app", "running": true,
      "pid": 800, "windows": [ { "title": "Notes", "space": 2 } ] }
  ]
})";

class AnchorTest : public SpacesTest {
 protected:
  AnchorTest() : SpacesTest(two_spaces) {}

  // Mail is on Space 1 only and Notes on Space 2 only, so opening a URL with either lands the user
  // on a known Space.
  void move_to_space(int space) { move_user_with(space == 1 ? "com.apple.mail" : "com.apple.Notes", space); }
};

TEST_F(AnchorTest, StateIsKeptPerSpaceOnceTheSpaceIsIdentified) {
  {
    platform::LogCapture capture;
    // Before any id is known there is no key to store under, so both calls return nil and one line
    // is logged.
    EXPECT_TRUE(spaces->save_space_state("too early").is_nil());
    EXPECT_TRUE(spaces->current_space_state().is_nil());
    EXPECT_EQ(capture.texts(LogSink::terminal), std::vector<std::string>{"nil space_id, doing nothing."});
  }
  const Value on_1 = spaces->current_space_id();
  EXPECT_EQ(spaces->current_space_id(), on_1) << "the same Space, the same anchor";
  // save_space_state: answers the state it stored.
  EXPECT_EQ(spaces->send("save_space_state:", "state of 1"), Value("state of 1"));
  EXPECT_EQ(spaces->send("current_space_state"), Value("state of 1"));

  move_to_space(2);
  const Value on_2 = spaces->current_space_id();
  EXPECT_NE(on_2, on_1);
  // A fresh Space starts with no state, even though Space 1 has one.
  EXPECT_TRUE(spaces->current_space_state().is_nil());
  spaces->save_space_state("state of 2");

  move_to_space(1);
  EXPECT_EQ(spaces->current_space_id(), on_1);
  // Returning finds the first anchor again, so the id and its state both match.
  EXPECT_EQ(spaces->current_space_state(), Value("state of 1"));
  spaces->save_space_state("state of 1, again");
  // Saving again on Space 1 replaces that entry rather than adding one, so the count stays at two.
  EXPECT_EQ(spaces->states()->size(), 2u);
  EXPECT_EQ(spaces->anchor_cs()->size(), 2u) << "one anchor per Space visited";
}

TEST_F(AnchorTest, SeveralAnchorsOnASpaceAreCutToTheFirst) {
  // new_anchor_wc is called twice to force two anchors onto the same Space before any id is asked
  // for.
  const auto first = spaces->send("new_anchor_wc").as_object();
  const auto second = spaces->send("new_anchor_wc").as_object();
  first->send("showWindow:", Value());
  second->send("showWindow:", Value());
  const auto first_window = first->send("window").as<platform::AppWindow>();
  const auto second_window = second->send("window").as<platform::AppWindow>();

  platform::LogCapture capture;
  // The first anchor's number becomes the id; the second is hidden and dropped from anchor_cs.
  EXPECT_EQ(spaces->current_space_id(), Value(first_window->number()));
  EXPECT_EQ(spaces->current_anchor_window(), first_window);
  EXPECT_FALSE(second_window->is_visible());
  EXPECT_EQ(spaces->find_anchors(), std::vector{first_window});
  EXPECT_EQ(Value(spaces->anchor_cs()), Value(rt::list({first})));
  // This notice goes to the system log, not the terminal, and lists both windows in creation
  // order.
  EXPECT_EQ(capture.texts(LogSink::system_log),
            std::vector<std::string>{"multiple anchor windows found - " +
                                     rt::to_value(std::vector{first_window, second_window}).inspect()});
}

TEST_F(AnchorTest, WindowsInSpaceAreTheApplicationsWindowsOnTheActiveSpaceWhateverTheArgument) {
  const auto here = rt::make<platform::AppWindow>();
  const auto never_shown = rt::make<platform::AppWindow>();
  here->order_front_regardless();
  move_to_space(2);
  const auto there = rt::make<platform::AppWindow>();
  there->order_front_regardless();

  // never_shown was created on Space 1 but never ordered in, and it is listed. here, shown on
  // Space 1, is not, because the user is now on Space 2.
  const Value expected = rt::to_value(std::vector{never_shown, there});
  EXPECT_EQ(spaces->send("windows_in_space:"), expected);
  // The argument is ignored: nil, a text and an integer all give the same list.
  for (const Value& argument : {Value(), Value("anything"), Value(1)})
    EXPECT_EQ(spaces->send("windows_in_space:", argument), expected) << argument.inspect();
}

}  // namespace
