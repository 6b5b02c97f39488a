/*
 * Exercises the window list query against a described desktop with two Spaces, Space 1 being
 * current. `entries` rebuilds each dictionary that CGWindowListCopyWindowInfo returns through
 * `entry`, so whole lists compare as printed strings and any other keys are ignored. The expected
 * entries are numbered in the description's order. The tests check which windows each option keeps
 * and in what order, that a later call sees a change in the desktop, and where this process's own
 * windows fall depending on whether its application is active.
 */
#include "platform/window_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/task_environment.hpp"
#include "platform/window.hpp"
#include "platform/workspace.hpp"

namespace platform {
namespace {

// The first application has one window on Space 2, one on Space 1 with no title key and one on
// Space 1 with an empty title; the second has a titled window and a desktop element, both on Space
// 1.
constexpr const char* two_spaces = R"({
  "current_space": 1,
  "spaces": [1, 2],
  "applications": [
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 501,
      "windows": [ { "title": "Apple", "space": 2 }, { "space": 1 }, { "title": "", "space": 1 } ] },
    { "name": "Finder", "bundle_id": "com.apple.finder", "path": "/System/Library/CoreServices/Finder.app",
      "running": true, "pid": 300,
      "windows": [ { "title": "Home", "space": 1 }, { "space": 1, "desktop_element": true } ] }
  ]
})";

// An entry in its printed form, its keys in a fixed order; an absent window name is left out.
std::string entry(const rt::Value& owner, int pid, int number, std::optional<std::string> name, int layer) {
  auto info = rt::dict({{kCGWindowOwnerName, owner}, {kCGWindowOwnerPID, pid}, {kCGWindowNumber, number}});
  // An absent name leaves the key out, which keeps a window with no title apart from one titled
  // with the empty string.
  if (name) info->set(kCGWindowName, *name);
  info->set(kCGWindowLayer, layer);
  return rt::Value(info).inspect();
}

std::vector<std::string> entries(CGWindowListOption options) {
  std::vector<std::string> result;
  const auto list = CGWindowListCopyWindowInfo(options, kCGNullWindowID);
  for (const auto& value : *list) {
    const auto& info = *value.as_dict();
    // A missing key gives null here, which becomes nullopt, so the rebuilt entry leaves the name
    // out just as the expected one does.
    const auto* name = info.find(kCGWindowName);
    result.push_back(entry(info.get(kCGWindowOwnerName), int(info.get(kCGWindowOwnerPID).as_int()),
                           int(info.get(kCGWindowNumber).as_int()),
                           name ? std::optional(name->as_text()) : std::nullopt,
                           int(info.get(kCGWindowLayer).as_int())));
  }
  return result;
}

// Windows are numbered in the description's order, from 1.
const auto apple = entry("Safari", 501, 1, "Apple", normal_window_layer);
const auto unnamed = entry("Safari", 501, 2, std::nullopt, normal_window_layer);
const auto empty_named = entry("Safari", 501, 3, "", normal_window_layer);
const auto home = entry("Finder", 300, 4, "Home", normal_window_layer);
const auto desktop = entry("Finder", 300, 5, std::nullopt, desktop_element_layer);
using Entries = std::vector<std::string>;

class WindowListTest : public ::testing::Test {
 protected:
  TaskEnvironment env{{.desktop = read_description_text(two_spaces, "test"), .main_bundle = {}}};
};

TEST_F(WindowListTest, OptionsSelectTheWindowsFrontToBack) {
  // On-screen only drops window 1, which is on Space 2; excluding desktop elements drops window 5;
  // the all option keeps all five, in description order.
  const struct {
    CGWindowListOption options;
    Entries expected;
  } cases[] = {
      {kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, {unnamed, empty_named, home}},
      {kCGWindowListOptionOnScreenOnly, {unnamed, empty_named, home, desktop}},
      {kCGWindowListExcludeDesktopElements, {apple, unnamed, empty_named, home}},
      {kCGWindowListOptionAll, {apple, unnamed, empty_named, home, desktop}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(c.options), c.expected) << "options " << c.options;
}

TEST_F(WindowListTest, FollowsTheDesktopBetweenCalls) {
  ASSERT_TRUE(env.desktop().open_url("https://example.com/", "com.apple.finder"));
  const auto now = entries(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements);
  // Window 4 moves in front and is named after the page, while window 1 stays absent.
  EXPECT_EQ(now, (Entries{entry("Finder", 300, 4, "https://example.com/", normal_window_layer), unnamed, empty_named}))
      << "Finder activated, in front, its window showing the page";
}

TEST_F(WindowListTest, OwnWindowsComeInFrontWhileTheApplicationIsActiveAndBehindOtherwise) {
  const auto me = RunningApp::current();
  auto hidden = rt::make<AppWindow>();
  auto shown = rt::make<AppWindow>();
  shown->set_title("Mine");
  shown->order_front_regardless();
  const auto mine = entry(me->localized_name(), ::getpid(), shown->number(), "Mine", normal_window_layer);
  // The window never given a title is still listed, with an empty name rather than none.
  const auto mine_hidden = entry(me->localized_name(), ::getpid(), hidden->number(), "", normal_window_layer);
  const auto on_screen = kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements;

  EXPECT_EQ(entries(on_screen), (Entries{unnamed, empty_named, home, mine}));
  env.application()->activate();
  EXPECT_EQ(entries(on_screen), (Entries{mine, unnamed, empty_named, home}));
  // Without the on-screen filter both own windows lead, shown before hidden, and window 1 from
  // Space 2 follows them.
  EXPECT_EQ(entries(kCGWindowListExcludeDesktopElements),
            (Entries{mine, mine_hidden, apple, unnamed, empty_named, home}));
}

}  // namespace
}  // namespace platform
