/*
 * Tests the preference pane controllers, which are built over a host view factory. The tests cover
 * names and toolbar images, layout when a pane appears, and the Developer pane's inspector
 * checkbox. They also cover the Input Field checkbox, which is stored under the viewer window and
 * reported to that window's controller, and the generic view controller. Each test gets scratch
 * settings, a task environment and a new host from the fixture. Panes are made with
 * initWithViewFactory: on that host and inspected through their view trees.
 */
#include "tessarine/misc/osx/preference_panes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "platform/system_image.hpp"
#include "preferences_support.hpp"

namespace {

using namespace prefs_test;
using platform::Box;
using platform::Button;
using platform::TextField;
using platform::View;

// Matches substrings of terminal lines only, since the expected lines embed object descriptions
// that vary per run.
bool logged_containing(platform::LogCapture& capture, const std::string& part) {
  const auto lines = capture.texts(platform::LogSink::terminal);
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A host whose viewer window controller (`wc`) records what the input-field setting sends it.
rt::ObjectRef host_with_viewer_window() {
  // Later calls find both classes already defined and only make a new host instance.
  rt::Class* cls = rt::find_class("PrefsViewerHost");
  if (!cls) {
    rt::Class& recorder = rt::define_class("InputFieldRecorder");
    for (const char* selector : {"handle_focus_input_field:", "handle_hide_input_field:"}) {
      // Each handler stores [selector, component] in the field heard, so each message replaces the
      // last and the test sees only the latest.
      recorder.def(selector, [selector](rt::Object& self, const Value& component) {
        self.set_field("heard", rt::list({Value(selector), component}));
      });
    }
    cls = &rt::define_class("PrefsViewerHost", &host_class());
    cls->def("wc", [](rt::Object& self) {
      // wc is made on first send and kept in a field, so the test and the checkbox reach the same
      // recorder.
      if (self.field("wc").is_nil()) self.set_field("wc", rt::class_named("InputFieldRecorder").new_instance());
      return self.field("wc");
    });
  }
  return cls->new_instance();
}

class PreferencePanesTest : public ::testing::Test {
 protected:
  rt::ObjectRef pane(const char* class_name) {
    return rt::class_named(class_name).new_instance()->send("initWithViewFactory:", host).as_object();
  }
  static std::shared_ptr<View> view_of(const rt::ObjectRef& pane) { return pane->send("view").as<View>(); }

  // Members are built in this order, so settings and the task environment exist before new_host
  // makes the host.
  ScratchSettings settings;
  platform::TaskEnvironment env;
  rt::ObjectRef host = new_host();
};

// The Prerelease pane's identifier is not derived from its class name; all three panes share the
// General preferences image.
TEST_F(PreferencePanesTest, EachPaneNamesItselfAndShowsTheSameToolbarImage) {
  const struct {
    const char* class_name;
    const char* identifier;
  } cases[] = {{"GeneralPrefPaneController", "General"},
               {"PreviewPrefPaneController", "Prerelease"},
               {"DeveloperPrefPaneController", "Developer"}};
  const Value image(platform::image_named(platform::NSImageNamePreferencesGeneral));
  ASSERT_FALSE(image.is_nil());
  for (const auto& c : cases) {
    const auto made = pane(c.class_name);
    EXPECT_EQ(made->send("identifier"), Value(c.identifier));
    EXPECT_EQ(made->send("toolbarItemLabel"), Value(c.identifier));
    EXPECT_EQ(made->send("toolbarItemImage"), image) << c.class_name;
    EXPECT_TRUE(made->send("factory") == Value(host)) << c.class_name;
  }
}

TEST_F(PreferencePanesTest, ContainerPanesRearrangeAtEachAppearanceAndTheGeneralPaneKeepsItsLayout) {
  platform::LogCapture capture;
  const auto developer = pane("DeveloperPrefPaneController");
  const auto view = view_of(developer);
  ASSERT_EQ(view->subviews().size(), 1u);
  const auto section = view->subviews()[0];
  // The section is moved away so that viewWillAppear visibly redoes the layout.
  section->set_frame_origin({33, -50});
  developer->send("viewWillAppear");
  // The section returns to y 0 and keeps x 33, and the view is then sized to the section and a
  // resize line is logged.
  EXPECT_EQ(section->frame().origin, (rt::Point{33, 0})) << "stacked again from the top, then fitted";
  EXPECT_EQ(view->frame().size, section->frame().size);
  EXPECT_TRUE(logged_containing(capture, developer->description() + tessarine::resized_view_text));

  const auto general = pane("GeneralPrefPaneController");
  const auto general_section = view_of(general)->subviews()[0]->subviews().at(0);
  general_section->set_frame_origin({7, 9});
  general->send("viewWillAppear");
  // The General pane does not rearrange on appearance, so the origin set by hand is kept.
  EXPECT_EQ(general_section->frame().origin, (rt::Point{7, 9}));
}

TEST_F(PreferencePanesTest, GeneralPaneCentresEachSectionInItsPlace) {
  const auto view = view_of(pane("GeneralPrefPaneController"));
  for (std::size_t place = 0; place < 2; ++place) {
    const auto& holder = view->subviews()[place];
    ASSERT_EQ(holder->subviews().size(), 1u);
    const rt::Rect frame = holder->subviews()[0]->frame();
    // Each of the two places holds one section, centred horizontally and with its top edge at the
    // place's full height.
    EXPECT_DOUBLE_EQ(frame.origin.x + frame.size.width / 2, holder->frame().origin.x + holder->frame().size.width / 2);
    EXPECT_DOUBLE_EQ(frame.origin.y + frame.size.height, holder->frame().size.height) << "at the top of its place";
  }
}

TEST_F(PreferencePanesTest, DeveloperPaneShowsTheWebInspectorCheckboxAndThePlaceOfTheUserAgent) {
  // The value is stored before the pane is built, so the checkbox must start checked from the
  // stored setting.
  store("WebViewPreferenceExposer.inspector", true);
  const auto view = view_of(pane("DeveloperPrefPaneController"));
  const auto section = std::dynamic_pointer_cast<Box>(view->subviews().at(0));
  ASSERT_TRUE(section);
  const auto& settings_views = section->content_view()->subviews();
  ASSERT_EQ(settings_views.size(), 2u);
  // The checkbox row sits above the user-agent field because a greater y is higher in this layout.
  EXPECT_GT(settings_views[0]->frame().origin.y, settings_views[1]->frame().origin.y);
  const auto checkbox = std::dynamic_pointer_cast<Button>(settings_views[0]->view_with_tag(101)->self_view());
  EXPECT_EQ(checkbox->title(), "Web Inspector");
  EXPECT_EQ(checkbox->state(), platform::NSOnState);
  EXPECT_EQ(std::dynamic_pointer_cast<TextField>(settings_views[1])->string_value(), "nil view!");

  checkbox->send("performClick:", Value());
  // One click flips the stored setting from true to false.
  EXPECT_EQ(stored("WebViewPreferenceExposer.inspector"), Value(false));
}

TEST_F(PreferencePanesTest, InputFieldSettingIsStoredUnderTheViewerWindowAndTellsIt) {
  const struct {
    Value key;
    const char* full;
  } keys[] = {{Value(), "ViewerWindowController"},
              {Symbol("handle_focus_input_field"), "ViewerWindowController.handle_focus_input_field"}};
  host = host_with_viewer_window();
  // Registering only WindowPreferenceExposer makes it the sole exposer the Prerelease pane shows.
  host->send("register:", Value(rt::class_named("WindowPreferenceExposer").self()), Value());
  const Value exposer = host->send("component:", Value(rt::class_named("WindowPreferenceExposer").self()));
  for (const auto& k : keys) {
    // With no key, full_key: answers just the owner name; with a key it answers "owner.key".
    const Value full =
        k.key.is_nil() ? exposer.as_object()->send("full_key:") : exposer.as_object()->send("full_key:", k.key);
    EXPECT_EQ(full, Value(k.full)) << "a text, not a symbol";
  }

  // Through the Prerelease pane's checkbox.
  const auto view = view_of(pane("PreviewPrefPaneController"));
  ASSERT_EQ(view->subviews().size(), 1u) << "only the registered exposer has a section";
  const auto boxes = all_of<Button>(*view);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->title(), "Input Field");
  const Value wc = host->send("wc");
  // The first click stores true and sends handle_focus_input_field: with the exposer; the second
  // click stores false and sends handle_hide_input_field:.
  boxes[0]->send("performClick:", Value());
  EXPECT_EQ(stored("ViewerWindowController.handle_focus_input_field"), Value(true));
  EXPECT_EQ(wc.as_object()->field("heard"), Value(rt::list({"handle_focus_input_field:", exposer})));
  boxes[0]->send("performClick:", Value());
  EXPECT_EQ(stored("ViewerWindowController.handle_focus_input_field"), Value(false));
  EXPECT_EQ(wc.as_object()->field("heard"), Value(rt::list({"handle_hide_input_field:", exposer})));
}

TEST_F(PreferencePanesTest, GenericControllerTakesAnExistingViewAndPanesAnswerDefinedProperties) {
  platform::LogCapture capture;
  const auto view = rt::make<View>(rt::Rect{{0, 0}, {10, 10}});
  const Value controller = rt::class_named("GenericViewController").new_instance()->send("initWithView:", view);
  EXPECT_EQ(controller.as_object()->send("view"), Value(view));
  // initWithView: logs a line naming the controller and the view it was given.
  EXPECT_TRUE(logged_containing(capture, "set " + controller.to_text() + "'s view " + view->description() + ": "));

  const auto general = pane("GeneralPrefPaneController");
  // def_properties: defines a reader for each [name, value] pair; the number 3 and the symbol Main
  // both read back as texts.
  general->send("def_properties:", rt::list({rt::list({"count", 3}), rt::list({"title", Symbol("Main")})}));
  EXPECT_EQ(general->send("count"), Value("3"));
  EXPECT_EQ(general->send("title"), Value("Main"));
}

}  // namespace
