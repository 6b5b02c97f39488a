/*
 * Tests CorvelViewController and its subclasses. It covers how init derives the nib name from the
 * class name, and that both init and initWithCoder: call init_state. A pane's view is loaded from
 * a nib that a NibBundle writes. The view lands in a frame view when one is connected, setup fits
 * it there, and show, hide and clear_all work on that pair. Controllers are defined per test class
 * name through make_controller, since classes stay defined for the whole run.
 */
#include "tessarine/ui/view_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nib_bundle.hpp"
#include "platform/interface_file.hpp"
#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using platform::LogSink;
using platform::View;
using rt::Value;

// A pane with a view of its own and a frame view to hold it.
constexpr const char* framed_pane = R"(
<key>objects</key><array>
  <dict><key>class</key><string>NSView</string><key>id</key><string>frame</string>
        <key>frame</key><string>{{0, 0}, {300, 200}}</string></dict>
  <dict><key>class</key><string>NSView</string><key>id</key><string>view</string>
        <key>frame</key><string>{{5, 5}, {40, 30}}</string></dict>
</array>
<key>connections</key><array>
  <dict><key>outlet</key><string>view</string><key>destination</key><string>view</string></dict>
  <dict><key>outlet</key><string>frame_view</string><key>destination</key><string>frame</string></dict>
</array>)";

// A pane whose file connects no frame view.
constexpr const char* bare_pane = R"(
<key>objects</key><array>
  <dict><key>class</key><string>NSView</string><key>id</key><string>view</string>
        <key>frame</key><string>{{5, 5}, {40, 30}}</string></dict>
</array>
<key>connections</key><array>
  <dict><key>outlet</key><string>view</string><key>destination</key><string>view</string></dict>
</array>)";

// Classes persist across tests, so an existing class is reused rather than defined a second time.
// The base only matters the first time a name is seen.
rt::ObjectRef make_controller(const std::string& class_name, const std::string& base = "CorvelViewController") {
  rt::Class* cls = rt::find_class(class_name);
  if (!cls) cls = &rt::define_class(class_name, &rt::class_named(base));
  return cls->new_instance();
}

std::size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

TEST(ViewController, InitAsksForTheNibNamedAfterTheClassWithoutATrailingController) {
  const struct {
    const char* class_name;
    const char* nib;
  } cases[] = {
      {"GeneralPrefPaneController", "GeneralPrefPane"},
      {"SheetView", "SheetView"},
      {"ControllerPaneController", "ControllerPane"},
      {"PaneControllerHelper", "PaneControllerHelper"},
  };
  for (const auto& c : cases) {
    const auto controller = make_controller(c.class_name);
    controller->send("init");
    EXPECT_EQ(controller->send("nibName"), Value(c.nib)) << c.class_name;
  }
  const auto named = make_controller("SheetView");
  // A nib name passed to init overrides the derived one.
  named->send("init", "OtherNib");
  EXPECT_EQ(named->send("nibName"), Value("OtherNib"));
}

TEST(ViewController, InitialisersLogAndCallInitState) {
  platform::LogCapture capture;
  rt::Class* cls = rt::find_class("StatefulPaneController");
  if (!cls) {
    cls = &rt::define_class("StatefulPaneController", &rt::class_named("CorvelViewController"));
    // init_state marks the instance so each initialiser path can be checked for calling it.
    cls->def("init_state", [](rt::Object& self) { self.set_field("state_ready", true); });
  }
  const auto from_code = cls->new_instance();
  from_code->send("init");
  EXPECT_EQ(from_code->field("state_ready"), Value(true));

  const auto from_archive = cls->new_instance();
  // An empty archive supplies no nib name, which the log line below shows as nothing after the
  // colon.
  from_archive->send("initWithCoder:", rt::dict());
  EXPECT_EQ(from_archive->field("state_ready"), Value(true));

  const auto lines = capture.texts(LogSink::terminal);
  EXPECT_EQ(count_containing(lines, "inited " + Value(from_code).to_text() + " with nibName:StatefulPane"), 1u);
  // No nib name in the archive: nothing after the colon.
  EXPECT_TRUE(std::ranges::find(lines, "inited " + Value(from_archive).to_text() + " with nibName:") != lines.end());
}

TEST(ViewController, LoadsItsNibIntoItsFrameViewAndFitsItOnSetup) {
  kit_test::NibBundle bundle;
  bundle.write("FramedPane", framed_pane);
  platform::LogCapture capture;
  const auto controller = make_controller("FramedPaneController", "PEViewController");
  controller->send("init");

  // Asking for the view loads the nib, and awakeFromNib then moves the view into the frame view.
  const auto view = controller->send("view").as<View>();
  const auto frame = controller->send("frame_view").as<View>();
  ASSERT_EQ(frame->subviews().size(), 1u) << "awakeFromNib puts the view into the frame view";
  EXPECT_EQ(frame->subviews()[0], view);
  EXPECT_EQ(view->frame(), (rt::Rect{{5, 5}, {40, 30}})) << "without fitting it";
  EXPECT_EQ(count_containing(capture.texts(LogSink::terminal), Value(controller).to_text() + " awoke from nib."), 2u)
      << "a PEViewController says it twice";

  // setup answers the frame view's bounds, and the view is resized to them without being added a
  // second time.
  EXPECT_EQ(controller->send("setup"), Value(frame->bounds()));
  EXPECT_EQ(frame->subviews().size(), 1u) << "the view is in its frame view once";
  EXPECT_EQ(view->frame(), frame->bounds());

  // hide and show answer the visibility they leave.
  EXPECT_EQ(controller->send("hide"), Value(false));
  EXPECT_EQ(controller->send("visible"), Value(false));
  EXPECT_EQ(controller->send("show"), Value(true));
  EXPECT_EQ(controller->send("visible"), Value(true));

  view->add_subview(rt::make<View>());
  // clear_all answers the subviews it removed.
  EXPECT_EQ(controller->send("clear_all").as_list()->size(), 1u);
  EXPECT_TRUE(view->subviews().empty());
}

TEST(ViewController, WithoutAFrameViewSetupOnlyLogs) {
  kit_test::NibBundle bundle;
  bundle.write("BarePane", bare_pane);
  platform::LogCapture capture;
  const auto controller = make_controller("BarePaneController");
  controller->send("init");
  const auto view = controller->send("view").as<View>();
  // With no frame view, setup answers nil and leaves the view where the nib put it.
  EXPECT_TRUE(controller->send("setup").is_nil());
  EXPECT_EQ(view->superview(), nullptr);
  EXPECT_EQ(view->frame(), (rt::Rect{{5, 5}, {40, 30}}));
  const std::string description = Value(controller).to_text();
  EXPECT_EQ(
      count_containing(capture.texts(LogSink::terminal), description + " has nil frame_view, skipping view setup."),
      1u);
  EXPECT_EQ(count_containing(capture.texts(LogSink::terminal), "no frame view set up for for " + description), 1u);
  // hide and visible go through the frame view, so with none they raise NilReceiverError.
  EXPECT_THROW(controller->send("hide"), rt::NilReceiverError);
  EXPECT_THROW(controller->send("visible"), rt::NilReceiverError);
}

TEST(ViewController, AMissingNibIsAnErrorNamingTheFile) {
  // The bundle has no files, so loading the view must fail and name AbsentPane.nib.
  kit_test::NibBundle bundle;
  const auto controller = make_controller("AbsentPaneController");
  controller->send("init");
  try {
    controller->send("view");
    FAIL() << "no error";
  } catch (const rt::Exception& e) {
    EXPECT_TRUE((e.message().find("AbsentPane.nib") != std::string::npos)) << e.message();
  }
}

TEST(ViewController, AControllerInAnInterfaceFileIsMadeFromTheArchive) {
  kit_test::NibBundle bundle;
  bundle.write("BarePane", bare_pane);
  bundle.write("Holder", R"(
<key>objects</key><array>
  <dict><key>class</key><string>BarePaneController</string><key>id</key><string>pane</string>
        <key>nibName</key><string>BarePane</string></dict>
</array>)");
  // The class must exist before loading, so the archive can make a BarePaneController by name.
  make_controller("BarePaneController");
  const auto loaded = platform::load_interface(*platform::Bundle::main(), "Holder", nullptr);
  const auto& pane = loaded.by_id.at("pane");
  EXPECT_EQ(pane->send("nibName"), Value("BarePane"));
  // The archived controller loads its own nib when asked for its view, just like one made in code.
  const Value view = pane->send("view");
  EXPECT_NE(view.if_a<View>(), nullptr);
}

}  // namespace
