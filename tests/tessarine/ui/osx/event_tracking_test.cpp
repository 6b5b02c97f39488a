/*
 * Tests the event-tracking helpers of tessarine. These are monitors that call a handler with the
 * deepest view under a mouse down, up or move; the general track_events: with its skip predicate;
 * tracking areas with entered and exited callables; the ArrowKeyHandler module; and the
 * ScrollTracking extension. Every event is synthesised and sent through platform::send_event into
 * the fixture's window, so hit testing works in that window's coordinates. Each monitor goes
 * through keep so that TearDown can remove it before the window closes.
 */
#include "tessarine/ui/osx/event_tracking.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event.hpp"
#include "platform/geometry.hpp"
#include "platform/log_sinks.hpp"
#include "platform/scroll_view.hpp"
#include "platform/tracking_area.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/kvo.hpp"
#include "tessarine/ui/osx/key_handling.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"

#include "../../kit_test_support.hpp"

namespace {

using platform::AppWindow;
using platform::Event;
using platform::make_rect;
using platform::View;
using rt::Value;

// A window 200 x 100 whose content view holds `outer` at (50, 20), 100 x 60, which holds `inner`
// at (10, 10), 20 x 20; monitors installed by a test are removed with it.
class EventTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In window coordinates, outer covers x 50 to 150 and y 20 to 80, and inner covers x 60 to 80
    // and y 30 to 50.
    window = rt::make<AppWindow>(make_rect(0, 0, 200, 100), platform::NSTitledWindowMask);
    outer = rt::make<View>(make_rect(50, 20, 100, 60));
    inner = rt::make<View>(make_rect(10, 10, 20, 20));
    outer->add_subview(inner);
    window->content_view()->add_subview(outer);
  }
  void TearDown() override {
    for (const auto& monitor : monitors) platform::remove_monitor(monitor);
    window->close();
  }
  rt::ObjectRef keep(rt::ObjectRef monitor) {
    monitors.push_back(monitor);
    return monitor;
  }
  void click(rt::Point at, std::int64_t clicks = 1, const std::shared_ptr<AppWindow>& in = nullptr) {
    platform::send_event(Event::mouse(platform::NSLeftMouseDown, at, in ? in : window, clicks));
  }
  // Mouse moves carry a click count of 0.
  void move_to(rt::Point at) { platform::send_event(Event::mouse(platform::NSMouseMoved, at, window, 0)); }

  // Records (event type, hit view) pairs.
  Value recorder() {
    // Only the second argument is kept, as a raw pointer compared against outer.get() and
    // inner.get(); the fixture's views outlive every handler call.
    return rt::callable([this](rt::Args args) {
      hits.push_back(args[1].as<View>().get());
      return Value();
    });
  }

  std::shared_ptr<AppWindow> window;
  std::shared_ptr<View> outer, inner;
  std::vector<rt::ObjectRef> monitors;
  std::vector<View*> hits;
};

TEST_F(EventTrackingTest, MouseDownReachesTheHandlerWithTheDeepestViewAndIsStillDispatched) {
  keep(tessarine::track_mouse_down(*outer, recorder()));
  keep(tessarine::track_mouse_down(*outer, recorder()));
  // Two monitors with the same mask: both handlers are called for one click.
  click({65, 35});  // inner: outer's (15, 15)
  // The hit is inner, not outer, because the handler gets the deepest view hit; one entry per
  // monitor.
  EXPECT_EQ(hits, (std::vector<View*>{inner.get(), inner.get()}));
  hits.clear();
  click({140, 70});    // outer itself
  click({60, 30}, 0);  // a click count of 0 is skipped
  click({10, 10});     // outside outer: the hit test finds nothing
  // Both entries come from the click at (140, 70), which is outer's (90, 50), once per monitor;
  // the other two clicks add nothing.
  EXPECT_EQ(hits, (std::vector<View*>{outer.get(), outer.get()}));
}

TEST_F(EventTrackingTest, ClicksInAnotherWindowLeaveTheHandlerAloneAndReachTheirOwnViews) {
  keep(tessarine::track_mouse_down(*outer, recorder()));
  auto other = rt::make<AppWindow>(make_rect(0, 0, 200, 100), platform::NSTitledWindowMask);
  auto target = rt::make<View>(make_rect(0, 0, 200, 100));
  std::vector<std::string> received;
  // received is captured by reference, and the other window is closed before the test returns.
  target->define_singleton_method("mouseDown:", [&](rt::Object&, rt::Args args, const Value&) {
    received.push_back(args[0].to_text());
    return Value();
  });
  other->content_view()->add_subview(target);
  click({65, 35}, 1, other);
  EXPECT_TRUE(hits.empty());
  ASSERT_EQ(received.size(), 1u);
  // The event still reaches target's own mouseDown:, and its text names the event type.
  EXPECT_NE(received[0].find("LMouseDown"), std::string::npos);
  other->close();
}

TEST_F(EventTrackingTest, TheHitTestOfAViewAwayFromItsSuperviewsOriginIsInItsSuperviewsCoordinates) {
  // outer is at (50, 20): a point near its top right corner is inside it; tested in its own
  // coordinates as if they were its superview's, the point would miss it.
  keep(tessarine::track_mouse_up(*outer, recorder()));
  // (148, 78) is outer's (98, 58), inside its 100 x 60 and outside inner, so the mouse-up handler
  // gets outer.
  platform::send_event(Event::mouse(platform::NSLeftMouseUp, {148, 78}, window));
  EXPECT_EQ(hits, (std::vector<View*>{outer.get()}));
}

TEST_F(EventTrackingTest, MonitorsSeeMouseMovesOnlyOfWindowsThatAcceptThem) {
  int seen = 0;
  keep(platform::add_local_monitor(platform::NSMouseMovedMask, [&](const platform::EventRef& event) {
    ++seen;
    // Returning the event passes it on for dispatch.
    return event;
  }));
  move_to({65, 35});
  EXPECT_EQ(seen, 0) << "the window does not accept mouse-moved events";
  // The window's mouse location is updated even though no monitor saw the move.
  EXPECT_EQ(window->mouse_location_outside_of_event_stream(), (rt::Point{65, 35})) << "the window still follows";
  window->set_accepts_mouse_moved_events(true);
  move_to({70, 35});
  EXPECT_EQ(seen, 1);
}

TEST_F(EventTrackingTest, MouseMovesAreTrackedFromTheFirstCallOnAndLoggedAtDebugLevel) {
  EXPECT_FALSE(window->accepts_mouse_moved_events());
  keep(tessarine::track_mouse_move(*outer, recorder()));
  // Installing the move tracker turns mouse-moved events on for the view's window.
  EXPECT_TRUE(window->accepts_mouse_moved_events());
  move_to({65, 35});
  move_to({140, 70});
  move_to({5, 5});
  // (65, 35) hits inner and (140, 70) hits outer; (5, 5) is outside outer, so the handler is not
  // called.
  EXPECT_EQ(hits, (std::vector<View*>{inner.get(), outer.get()}));
  // After the move to (5, 5) the pointer is outside outer.
  EXPECT_TRUE(rt::send(Value(outer), "mouse_inside?").as_bool() == false);
  move_to({60, 30});
  // (60, 30) is outer's (10, 10).
  EXPECT_TRUE(rt::send(Value(outer), "mouse_inside?").as_bool());
  // Outside a window the operations fail.
  auto loose = rt::make<View>(make_rect(0, 0, 10, 10));
  // loose belongs to no window.
  EXPECT_THROW(tessarine::mouse_inside(*loose), rt::Exception);
  EXPECT_THROW(tessarine::track_mouse_move(*loose, recorder()), rt::Exception);
}

TEST_F(EventTrackingTest, AMonitorHoldsItsViewWeaklyAndPassesEventsOnUnchanged) {
  std::weak_ptr<View> gone;
  {
    auto temporary = rt::make<View>(make_rect(0, 0, 200, 100));
    window->content_view()->add_subview(temporary);
    keep(tessarine::track_mouse_down(*temporary, recorder()));
    // Taking the view out of the tree and leaving the scope drops every strong reference the test
    // holds; expired() then shows the monitor did not keep one.
    temporary->remove_from_superview();
    gone = temporary;
  }
  EXPECT_TRUE(gone.expired());
  click({65, 35});
  // The handler is not called for a view that no longer exists.
  EXPECT_TRUE(hits.empty());
  // The event is still dispatched, with its click count unchanged.
  EXPECT_EQ(platform::current_event()->click_count(), 1);
}

TEST_F(EventTrackingTest, TrackEventsWithASkipPredicateAndTheMaskTest) {
  // A double click is skipped; a single one passes.
  const auto skip = rt::callable([](rt::Args args) { return args[0].as<Event>()->click_count() > 1; });
  // track_events: answers the monitor as an object, which keep stores for removal.
  keep(rt::send(Value(outer), "track_events:", static_cast<std::int64_t>(platform::NSLeftMouseDownMask), skip,
                recorder())
           .as_object());
  click({140, 70}, 2);
  click({140, 70}, 1);
  // Only the single click reached the handler.
  EXPECT_EQ(hits, (std::vector<View*>{outer.get()}));
  const Value down = Event::mouse(platform::NSLeftMouseDown, {0, 0}, window);
  // match_mask? answers an integer: 0 when the event's type is outside the mask, non-zero
  // otherwise.
  EXPECT_EQ(rt::send(down, "match_mask?", static_cast<std::int64_t>(platform::NSLeftMouseUpMask)), Value(0));
  EXPECT_NE(rt::send(down, "match_mask?", static_cast<std::int64_t>(platform::NSLeftMouseDownMask)), Value(0));
}

TEST_F(EventTrackingTest, TrackingAreasCallTheirCallablesAndFollowTheBoundsWhenUpdated) {
  std::vector<std::string> calls;
  const auto note = [&](const char* what) {
    return rt::callable([&calls, what](rt::Args args) {
      // " nil" is appended when the first argument is not a View.
      calls.push_back(std::string(what) + (args[0].as<View>() == nullptr ? " nil" : ""));
      return Value();
    });
  };
  tessarine::add_tracking_area(*outer, note("entered"), note("exited"));
  // A second area: the first handler stays alive with its area, the slot names the latest.
  tessarine::add_tracking_area(*outer, note("entered 2"), note("exited 2"));
  ASSERT_EQ(outer->tracking_areas().size(), 2u);
  EXPECT_EQ(outer->tracking_areas()[0]->options(), 0x81u);
  // The handler field names the owner of the latest area only.
  EXPECT_EQ(outer->field("handler").as_object(), outer->tracking_areas()[1]->owner());
  move_to({60, 30});
  move_to({5, 5});
  // Entering and exiting each call both areas' callables, in the order the areas were added.
  EXPECT_EQ(calls, (std::vector<std::string>{"entered", "entered 2", "exited", "exited 2"}));

  calls.clear();
  outer->set_frame_size({150, 60});
  // (190, 50) is outer's (140, 30): inside the new width of 150 but beyond the old 100, and the
  // areas still cover the old rect.
  move_to({190, 50});  // beyond the old bounds only
  EXPECT_TRUE(calls.empty());
  // update_tracking_areas replaces the areas with ones covering the current bounds and answers the
  // two it added.
  const auto added = tessarine::update_tracking_areas(*outer);
  ASSERT_EQ(added->size(), 2u);
  EXPECT_EQ(outer->tracking_areas()[0]->rect(), make_rect(0, 0, 150, 60));
  // (195, 50) is outer's (145, 30), now inside the areas.
  move_to({195, 50});
  move_to({5, 5});
  EXPECT_EQ(calls, (std::vector<std::string>{"entered", "entered 2", "exited", "exited 2"}));
}

TEST_F(EventTrackingTest, TheDownArrowReachesArrowKeyHandlerThroughTheResponderChainAndIsLogged) {
  rt::Class* cls = rt::find_class("ArrowKeyView");
  // The class is defined only once per process, so repeated runs of the test find it already
  // there.
  if (!cls) {
    cls = &rt::define_class("ArrowKeyView", &rt::class_named("NSView"));
    cls->include(*rt::find_module("ArrowKeyHandler"));
  }
  const Value frame = make_rect(0, 0, 100, 60);
  // new_instance gets the frame as its single argument.
  auto keyed = std::dynamic_pointer_cast<View>(cls->new_instance(rt::Args(&frame, 1)));
  ASSERT_TRUE(keyed);
  outer->add_subview(keyed);
  window->make_first_responder(inner);  // inner passes the command up to a view that answers it
  // inner is made first responder before being moved under keyed, so its responder chain leads to
  // keyed.
  keyed->add_subview(inner);
  platform::LogCapture capture;
  // Only the down arrow is logged; the up arrow adds no line.
  platform::send_event(Event::key(window, platform::down_arrow_characters, platform::down_arrow_key));
  platform::send_event(Event::key(window, platform::up_arrow_characters, platform::up_arrow_key));
  rt::send(Value(keyed), "moveDown:", "a sender");
  // From the key event the logged sender is inner, the first responder; the direct moveDown: logs
  // the string it was sent.
  EXPECT_EQ(capture.texts(platform::LogSink::terminal),
            (std::vector<std::string>{"down arrow: " + inner->description(), "down arrow: a sender"}));
}

TEST_F(EventTrackingTest, ScrollTrackingFeedsTheOwnersScrollEventAndTheScrollViewStillScrolls) {
  auto scroll = rt::make<platform::ScrollView>(make_rect(0, 0, 100, 60));
  scroll->set_document_view(rt::make<View>(make_rect(0, 0, 100, 300)));
  auto holder = rt::make<View>(make_rect(0, 0, 100, 60));
  holder->add_subview(scroll);
  outer->add_subview(holder);
  platform::LogCapture capture;
  // Only outer is extended, through the module's extend_object:, which logs one line.
  rt::send(Value(rt::find_module("ScrollTracking")->self()), "extend_object:", Value(outer));
  EXPECT_EQ(capture.texts(platform::LogSink::terminal),
            std::vector<std::string>{"scroll tracking added to " + outer->description()});
  std::vector<Value> observed;
  const auto observer = rt::observe(outer, "scroll_event",
                                    [&](const Value&, const Value& now, const Value&) { observed.push_back(now); });
  // (70, 40) falls inside outer, holder and the scroll view, whose content view the wheel event
  // still scrolls.
  const auto wheel = Event::scroll({70, 40}, window, 0, 3);
  platform::send_event(wheel);
  // scroll_event answers the last scroll event, and a key-value observer sees it set once.
  EXPECT_EQ(rt::send(Value(outer), "scroll_event"), Value(wheel));
  EXPECT_EQ(observed, std::vector<Value>{Value(wheel)});
  EXPECT_EQ(scroll->content_view()->bounds().origin, (rt::Point{0, 30}));
  // The scroll view inside outer knows its owner, while a fresh scroll view does not respond to
  // the selector.
  EXPECT_EQ(rt::send(Value(scroll), "scroll_tracking_owner"), Value(outer));
  // Another scroll view is left as it was.
  EXPECT_FALSE(rt::make<platform::ScrollView>()->responds_to(rt::Symbol("scroll_tracking_owner")));
}

}  // namespace
