/*
 * Tests the window-controller helpers: the nib name derived from a controller class name,
 * setup_wc, which loads, shows and stores a controller on a host object, and the add_vc: and
 * title_frame_view messages. Each test makes a NibBundle, so the interface files it writes sit in
 * a bundle that is main only while the test runs. window_nib describes one titled 400 by 300
 * window wired to the controller's window outlet. Controller classes are defined by name and
 * reused, since several tests ask for the same name.
 */
#include "tessarine/ui/osx/appkit_ext.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../nib_bundle.hpp"
#include "platform/view.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using platform::AppWindow;
using platform::View;
using rt::Value;

// A titled window 400 by 300.
constexpr const char* window_nib = R"(
<key>objects</key><array>
  <dict><key>class</key><string>NSWindow</string><key>id</key><string>window</string>
        <key>styleMask</key><integer>15</integer><key>title</key><string>Test</string>
        <key>frame</key><string>{{100, 100}, {400, 300}}</string></dict>
</array>
<key>connections</key><array>
  <dict><key>outlet</key><string>window</string><key>destination</key><string>window</string></dict>
</array>)";

// Looking the class up first lets a second call with the same name return it rather than define it
// again.
rt::Class& window_controller_class(const std::string& name) {
  if (rt::Class* cls = rt::find_class(name)) return *cls;
  return rt::define_class(name, &rt::class_named("NSWindowController"));
}

// A view controller with a view of its own, made in code.
rt::ObjectRef view_controller() {
  // The view is supplied in code, so embedding this controller needs no nib of its own.
  auto controller = rt::class_named("NSViewController").new_instance();
  controller->send("setView:", rt::make<View>(rt::Rect{{0, 0}, {10, 10}}));
  return controller;
}

TEST(AppkitExt, TheWindowNibNameLosesEveryController) {
  // Every occurrence of "Controller" is removed, so "ControllerPanelController" keeps only
  // "Panel", and a name without one is unchanged.
  EXPECT_EQ(tessarine::window_nib_name("ControllerPanelController"), "Panel");
  EXPECT_EQ(tessarine::window_nib_name("AboutWindowController"), "AboutWindow");
  EXPECT_EQ(tessarine::window_nib_name("Plain"), "Plain");
}

TEST(AppkitExt, SetupWcLoadsShowsAndKeepsTheControllerByName) {
  kit_test::NibBundle bundle;
  bundle.write("TestWindow", window_nib);
  rt::Class& cls = window_controller_class("TestWindowController");
  const auto host = rt::make<rt::Object>();
  // The nib is the class name minus "Controller", here TestWindow. With no field name, each
  // controller is stored in "component_" plus the class name, so the second call overwrites the
  // first.
  const auto first = tessarine::setup_wc(*host, cls);
  const auto second = tessarine::setup_wc(*host, cls);
  EXPECT_EQ(host->field("component_TestWindowController"), Value(second)) << "the second replaces the first";
  EXPECT_NE(first, second);
  const auto window = second->send("window").as<AppWindow>();
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(window->title(), "Test");
  EXPECT_EQ(window->window_controller(), second);

  // Given a name, the controller goes into that field and the default field keeps its earlier
  // value.
  const auto named = tessarine::setup_wc(*host, cls, "about");
  EXPECT_EQ(host->field("about"), Value(named));
  EXPECT_EQ(host->field("component_TestWindowController"), Value(second));
}

TEST(AppkitExt, AMissingWindowNibIsAnErrorNamingTheFile) {
  kit_test::NibBundle bundle;
  // No nib is written for this class, so show fails with a runtime exception whose message holds
  // the file it looked for.
  const auto controller = window_controller_class("GoneWindowController").new_instance();
  controller->send("init");
  try {
    controller->send("show");
    FAIL() << "no error";
  } catch (const rt::Exception& e) {
    EXPECT_TRUE((e.message().find("GoneWindow.nib") != std::string::npos)) << e.message();
  }
}

TEST(AppkitExt, AddVcEmbedsFilledViewsAndWarnsOfMasking) {
  kit_test::NibBundle bundle;
  bundle.write("TestWindow", window_nib);
  const auto controller = window_controller_class("TestWindowController").new_instance();
  controller->send("init");
  controller->send("show");
  const auto content = controller->send("view").as<View>();

  const auto first = view_controller();
  ::testing::internal::CaptureStdout();
  // The embedded view takes the content view's bounds and follows its width and height; add_vc:
  // answers the list of embedded controllers.
  const Value once = controller->send("add_vc:", first);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(once.as_list()->size(), 1u);
  const auto view = first->send("view").as<View>();
  EXPECT_EQ(view->superview(), content);
  EXPECT_EQ(view->frame(), content->bounds());
  EXPECT_EQ(view->autoresizing_mask(), platform::NSViewWidthSizable | platform::NSViewHeightSizable);

  const auto second = view_controller();
  // The text of the content's subviews before the second add, which the warning quotes.
  const std::string listed = Value(rt::list({Value(view)})).to_text();
  ::testing::internal::CaptureStdout();
  // A second add still embeds the view but warns that existing subviews may be covered; it returns
  // the same list object, now holding two entries.
  const Value twice = controller->send("add_vc:", second);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "subviews " + listed + " will potentially be masked\n");
  EXPECT_EQ(twice, once) << "the same list";
  EXPECT_EQ(twice.as_list()->size(), 2u);
  EXPECT_EQ(content->subviews().size(), 2u) << "embedded all the same";

  const auto window = controller->send("window").as<AppWindow>();
  window->set_frame({{0, 0}, {500, 400}});
  EXPECT_EQ(view->frame(), content->bounds()) << "resized with the window";
}

TEST(AppkitExt, TheTitleFrameViewIsMadeOnceAndFollowsTheTitleArea) {
  kit_test::NibBundle bundle;
  bundle.write("TestWindow", window_nib);
  const auto controller = window_controller_class("TestWindowController").new_instance();
  controller->send("init");
  const auto window = controller->send("window").as<AppWindow>();
  const auto title = controller->send("title_frame_view").as<View>();
  // The title view spans the full width at the top, at y = 300 minus the title bar height, and
  // sits in the frame view rather than the content view.
  EXPECT_EQ(title->frame(), (rt::Rect{{0, 300 - platform::title_bar_height}, {400, platform::title_bar_height}}));
  EXPECT_EQ(title->superview(), window->frame_view());

  // After resizing to 600 by 500 the same view is returned, and its frame tracks the new top edge.
  window->set_frame({{0, 0}, {600, 500}});
  EXPECT_EQ(controller->send("title_frame_view"), Value(title)) << "no second view";
  EXPECT_EQ(title->frame(), (rt::Rect{{0, 500 - platform::title_bar_height}, {600, platform::title_bar_height}}));
  EXPECT_EQ(window->frame_view()->subviews().size(), 2u) << "the content view and the title view";
}

}  // namespace
