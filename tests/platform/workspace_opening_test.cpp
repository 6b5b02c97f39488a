/*
 * Tests the workspace's lookups and URL opening against a desktop with one application running
 * with a window and one installed but not running. SetUp builds and installs a fresh Desktop for
 * each test and keeps a pointer to it, so each test reads only the URL events it caused. `open`
 * sends the five-part open selector with the default launch option and nil for the last two
 * arguments.
 */
#include "platform/workspace_opening.hpp"

#include <gtest/gtest.h>

#include "platform/desktop.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* open_selector =
    "openURLs:withAppBundleIdentifier:options:additionalEventParamDescriptor:launchIdentifiers:";

// Safari running with a window here, Chrome installed but not running.
class WorkspaceOpening : public testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_shared<Desktop>(read_description_text(R"({
      "applications": [
        {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app", "running": true,
         "pid": 501, "windows": [{"title": "Apple", "space": 1}]},
        {"name": "Google Chrome", "bundle_id": "com.google.Chrome", "path": "/Applications/Google Chrome.app"}
      ]})",
                                                               "test"));
    install_desktop(desktop_);
    workspace_ = rt::class_named("NSWorkspace").send("sharedWorkspace");
  }

  rt::Value open(const rt::Value& urls, const char* bundle_id) {
    return rt::send(workspace_, open_selector, urls, bundle_id, workspace_launch_default, nullptr, nullptr);
  }

  std::shared_ptr<Desktop> desktop_;
  rt::Value workspace_;
};

TEST_F(WorkspaceOpening, BundlePathOfAnInstalledApplicationRunningOrNot) {
  // Lookup by bundle identifier answers the installed path whether or not the application runs,
  // and nil for an unknown identifier.
  EXPECT_EQ(rt::send(workspace_, "absolutePathForAppBundleWithIdentifier:", "com.google.Chrome"),
            rt::Value("/Applications/Google Chrome.app"));
  EXPECT_EQ(rt::send(workspace_, "absolutePathForAppBundleWithIdentifier:", "com.apple.Safari"),
            rt::Value("/Applications/Safari.app"));
  EXPECT_TRUE(rt::send(workspace_, "absolutePathForAppBundleWithIdentifier:", "com.example.None").is_nil());
}

TEST_F(WorkspaceOpening, IconNamesItsFile) {
  const rt::Value icon = rt::send(workspace_, "iconForFile:", "/Applications/Safari.app");
  ASSERT_TRUE(icon.if_a<Image>());
  EXPECT_EQ(icon.if_a<Image>()->file(), "/Applications/Safari.app");
  EXPECT_EQ(icon.as_object()->rt_class().name(), "NSImage");
  EXPECT_EQ(icon.to_text(), "#<NSImage icon of /Applications/Safari.app>");
}

TEST_F(WorkspaceOpening, OpensEachUrlInOrderWithTheApplication) {
  const auto first = Url::from_string("http://a.example/");
  // The escaped space must reach the recorded event unchanged.
  const auto second = Url::from_string("https://b.example/x%20y");
  EXPECT_EQ(open(rt::list({first, second}), "com.google.Chrome"), rt::Value(true));

  const auto events = desktop_->url_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].url, "http://a.example/");
  EXPECT_EQ(events[1].url, "https://b.example/x%20y");
  for (const auto& event : events) {
    EXPECT_EQ(event.via, via_workspace);
    EXPECT_EQ(event.bundle_id, "com.google.Chrome");
  }
  // Only the first event is checked for a launch, since the application was not running before it.
  EXPECT_TRUE(events[0].launched);
}

TEST_F(WorkspaceOpening, AnswersFalseWhenNothingCanBeOpened) {
  // An unknown application, an empty list and a nil list each answer false and record no event.
  EXPECT_EQ(open(rt::list({Url::from_string("http://a.example/")}), "com.example.None"), rt::Value(false));
  EXPECT_EQ(open(rt::list(), "com.apple.Safari"), rt::Value(false));
  EXPECT_EQ(open(nullptr, "com.apple.Safari"), rt::Value(false));
  EXPECT_TRUE(desktop_->url_events().empty());
}

TEST_F(WorkspaceOpening, OnlyUrlsCanBeOpened) {
  // A plain text where a Url belongs raises TypeError, and nothing is opened before the refusal.
  EXPECT_THROW(open(rt::list({"http://a.example/"}), "com.apple.Safari"), rt::TypeError);
  EXPECT_TRUE(desktop_->url_events().empty());
}

}  // namespace
}  // namespace platform
