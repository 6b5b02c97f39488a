/*
 * Tests NotificationCenter: registering observers with a selector, an optional name and an
 * optional sender, and posting a Notification to each matching observer in registration order. It
 * also covers removing registrations and the separate default and workspace centres that the
 * desktop posts to. Listener is a runtime class defined once per suite. Its heard: appends
 * "tag:name" to a log that every listener in a test shares, so one vector records the overall
 * order of deliveries. Tests that use the shared default or workspace centre remove their
 * observers at the end, so later tests start with those centres unobserved.
 */
#include "platform/notification.hpp"

#include <gtest/gtest.h>

#include "platform/desktop.hpp"
#include "platform/workspace.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using platform::Notification;
using platform::NotificationCenter;
using rt::Value;

// Records, in order, "<tag>:<notification name>" for each notification it receives.
class Listener : public rt::Object {
 public:
  explicit Listener(std::shared_ptr<std::vector<std::string>> log, std::string tag = "")
      : log(std::move(log)), tag(std::move(tag)) {}
  std::shared_ptr<std::vector<std::string>> log;
  std::string tag;
  // Every notification delivered to heard:, kept so that tests can read its object and user info
  // afterwards.
  std::vector<std::shared_ptr<Notification>> received;
  // An optional hook run after heard: has logged, so a test can act on the centre from inside a
  // delivery.
  std::function<void()> on_receive;
};

class NotificationCenterTest : public ::testing::Test {
 protected:
  // Runs once, before the suite's tests, so the NotificationListener class exists when listeners
  // are registered. heard: takes the notification as its argument; poked takes none.
  static void SetUpTestSuite() {
    rt::define_class<Listener>("NotificationListener")
        .def("heard:",
             [](Listener& self, const std::shared_ptr<Notification>& notification) {
               self.log->push_back(self.tag + ":" + notification->name());
               self.received.push_back(notification);
               if (self.on_receive) self.on_receive();
             })
        .def("poked", [](Listener& self) { self.log->push_back(self.tag + ":poked"); });
  }

  // Every listener writes into this fixture's one log.
  std::shared_ptr<Listener> listener(const std::string& tag) { return rt::make<Listener>(log, tag); }

  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<NotificationCenter> center = rt::make<NotificationCenter>();
};

TEST_F(NotificationCenterTest, DeliversToMatchingObserversInRegistrationOrder) {
  const auto sender = rt::root_class().new_instance();
  const auto other = rt::root_class().new_instance();
  auto any = listener("any"), named = listener("named"), from_sender = listener("sender"), poked = listener("poke");
  // Registration order is named, any, from_sender, poked. A nullopt name matches every name, and
  // an empty object matches every sender.
  center->add_observer(named, "heard:", "Ping", {});
  center->add_observer(any, "heard:", std::nullopt, {});
  center->add_observer(from_sender, "heard:", "Ping", sender);
  center->add_observer(poked, "poked", "Ping", {});

  // Ping from sender reaches all four observers, Ping from other skips from_sender, and Pong
  // reaches only the observer registered without a name.
  center->post("Ping", sender);
  center->post("Ping", other);
  center->post("Pong", sender, rt::dict({{"k", 1}}));
  EXPECT_EQ(*log, (std::vector<std::string>{"named:Ping", "any:Ping", "sender:Ping", "poke:poked", "named:Ping",
                                            "any:Ping", "poke:poked", "any:Pong"}));
  EXPECT_EQ(any->received.back()->object(), Value(sender));
  EXPECT_EQ(any->received.back()->user_info(), Value(rt::dict({{"k", 1}})));
}

TEST_F(NotificationCenterTest, AFreedObserverIsNeverCalledAndNotKeptAlive) {
  auto observer = listener("gone");
  // Only a weak pointer, so the check below can show that the centre keeps no strong reference.
  std::weak_ptr<Listener> watch = observer;
  center->add_observer(observer, "heard:", "Ping", {});
  observer.reset();
  EXPECT_TRUE(watch.expired()) << "registration kept the observer alive";
  // The freed observer's registration must be skipped rather than called.
  center->post("Ping", {});
  EXPECT_TRUE(log->empty());
}

TEST_F(NotificationCenterTest, ObserversMayChangeTheCentreAndPostDuringDelivery) {
  auto first = listener("first"), second = listener("second"), late = listener("late");
  // Acts only on the first notification it receives, so the Echo it posts and the later Ping do
  // not repeat these changes.
  first->on_receive = [&] {
    if (first->received.size() > 1) return;
    center->add_observer(late, "heard:", "Ping", {});  // from the next post on
    center->remove_observer(*second);                  // still called for this post: the snapshot was taken
    center->post("Echo", {});                          // the lock is not held while observers run
  };
  center->add_observer(first, "heard:", std::nullopt, {});
  center->add_observer(second, "heard:", "Ping", {});
  center->post("Ping", {});
  center->post("Ping", {});
  // The trace: first hears Ping, adds late, removes second and posts Echo, which first hears at
  // once. second still hears that first Ping. The second Ping reaches first and late but not
  // second.
  EXPECT_EQ(*log, (std::vector<std::string>{"first:Ping", "first:Echo", "second:Ping", "first:Ping", "late:Ping"}));
}

TEST_F(NotificationCenterTest, RemovingByNameAndSenderLeavesTheOtherRegistrations) {
  const auto sender = rt::root_class().new_instance();
  auto observer = listener("o");
  center->add_observer(observer, "heard:", "Ping", {});
  center->add_observer(observer, "heard:", "Pong", sender);
  // Removing by name drops only the Ping registration; the Pong one, tied to sender, stays.
  center->remove_observer(*observer, "Ping");
  center->post("Ping", {});
  center->post("Pong", sender);
  EXPECT_EQ(*log, (std::vector<std::string>{"o:Pong"}));
  center->remove_observer(*observer);
  center->post("Pong", sender);
  EXPECT_EQ(log->size(), 1u);
}

TEST_F(NotificationCenterTest, TheDefaultAndTheWorkspaceCentresAreSeparate) {
  auto on_default = listener("default"), on_workspace = listener("workspace");
  // The selector is given here as a string and to the workspace centre as a symbol; both are
  // accepted.
  rt::class_named("NSNotificationCenter")
      .send("defaultCenter")
      .as_object()
      ->send("addObserver:selector:name:object:", on_default, "heard:", "Shared", Value());
  const Value workspace_center =
      rt::class_named("NSWorkspace").send("sharedWorkspace").as_object()->send("notificationCenter");
  workspace_center.as_object()->send("addObserver:selector:name:object:", on_workspace, rt::Symbol("heard:"), "Shared",
                                     Value());
  // Each centre delivers only to its own observer, so there is one log entry per post.
  NotificationCenter::default_center()->post("Shared", {});
  workspace_center.as_object()->send(
      "postNotification:",
      rt::class_named("NSNotification").send("notificationWithName:object:userInfo:", "Shared", Value(), Value()));
  EXPECT_EQ(*log, (std::vector<std::string>{"default:Shared", "workspace:Shared"}));
  // The shared centres outlive the test, so the observers are removed before later tests run.
  NotificationCenter::default_center()->remove_observer(*on_default);
  NotificationCenter::workspace_center()->remove_observer(*on_workspace);
}

TEST_F(NotificationCenterTest, TheDesktopTellsTheWorkspaceOfActivationsAndSpaceChanges) {
  // Finder is running with its window on the current Space 1. Mail, localised as Post, has its
  // only window on Space 2. Safari is described but not running.
  platform::Desktop desktop(platform::read_description_text(R"({
    "current_space": 1, "spaces": [1, 2],
    "applications": [
      {"name": "Finder", "bundle_id": "com.apple.finder", "path": "/F.app", "running": true, "pid": 301,
       "windows": [{"title": "Documents", "space": 1}]},
      {"name": "Mail", "bundle_id": "com.apple.mail", "path": "/M.app", "running": true, "pid": 601,
       "localized_name": "Post", "windows": [{"title": "Inbox", "space": 2}]},
      {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/S.app"}
    ]})",
                                                            "test"));
  auto observer = listener("ws");
  const auto workspace = NotificationCenter::workspace_center();
  workspace->add_observer(observer, "heard:", std::nullopt, {});

  // Activating 601 posts, in this order, deactivation of the previous front application,
  // activation of Mail, then the space change.
  ASSERT_TRUE(desktop.activate(601));  // only elsewhere: the user moves to Space 2
  EXPECT_EQ(*log, (std::vector<std::string>{"ws:NSWorkspaceDidDeactivateApplicationNotification",
                                            "ws:NSWorkspaceDidActivateApplicationNotification",
                                            "ws:NSWorkspaceActiveSpaceDidChangeNotification"}));
  // Reads the RunningApp stored under workspace_application_key in the user info of the i-th
  // received notification.
  auto application = [&](std::size_t i) {
    const auto info = observer->received.at(i)->user_info().as_dict();
    return info->get(platform::workspace_application_key).as<platform::RunningApp>();
  };
  EXPECT_EQ(application(0)->localized_name(), "Finder");
  EXPECT_EQ(application(1)->localized_name(), "Post");
  EXPECT_EQ(application(1)->process_identifier(), 601);
  // The space change is posted with the shared Workspace as its object and carries no user info.
  EXPECT_EQ(observer->received.at(2)->object(), Value(platform::Workspace::shared()));
  EXPECT_TRUE(observer->received.at(2)->user_info().is_nil());

  log->clear();
  // Activating the front application again, or an unknown pid, posts nothing.
  ASSERT_TRUE(desktop.activate(601));  // already in front: nothing changes, nothing is told
  EXPECT_FALSE(desktop.activate(999));
  EXPECT_TRUE(log->empty());

  // Opening the URL launches Safari. The received list keeps the three earlier notifications, so
  // the activation here is index 4.
  ASSERT_TRUE(desktop.open_url("http://example.com/", "com.apple.Safari"));  // launched on Space 2
  EXPECT_EQ(*log, (std::vector<std::string>{"ws:NSWorkspaceDidDeactivateApplicationNotification",
                                            "ws:NSWorkspaceDidActivateApplicationNotification"}));
  EXPECT_EQ(application(4)->bundle_identifier(), "com.apple.Safari");
  workspace->remove_observer(*observer);
}

}  // namespace
