/*
 * Tests the notification helpers that runtime objects answer. watch_notification registers an
 * object with the default centre, send_notification posts from the sending object, and
 * watch_workspace_notification registers with the workspace centre. Observers are instances of
 * classes made fresh for each call, and the methods and callables they are given push "tag:name"
 * entries into heard, so each test can see which handler ran. Results are checked right after
 * posting, without running the task environment, so delivery happens within the posting call.
 */
#include "tessarine/sysint/notification_center.hpp"

#include <gtest/gtest.h>

#include "../kit_test_support.hpp"
#include "platform/log_sinks.hpp"
#include "platform/notification.hpp"
#include "platform/task_environment.hpp"
#include "runtime/startup.hpp"
#include "tessarine/legacy/object_utilities.hpp"

namespace {

using platform::LogSink;
using platform::Notification;
using platform::NotificationCenter;
using rt::Value;

class NotificationHelpersTest : public ::testing::Test {
 protected:
  // A fresh class per observer, never reused in the process (a repeated run of the suite reopens
  // no earlier class), so that methods given to one test's observers stay there.
  rt::ObjectRef observer(const std::function<void(rt::Class&)>& define = {}) {
    static int classes = 0;
    // The static counter is shared by every fixture, so names run Watcher0, Watcher1 and so on
    // across all tests. The define step runs before the instance is made.
    rt::Class& cls = rt::define_class("Watcher" + std::to_string(classes++));
    if (define) define(cls);
    return cls.new_instance();
  }
  // Records each notification a method of `cls` named `selector` receives.
  void record(rt::Class& cls, const char* selector, const std::string& tag) {
    // The defined method reads its first argument as a Notification and records the tag with the
    // notification's name, for example "forward:Ping".
    cls.define_method(selector, [this, tag](rt::Object&, rt::Args args, const Value&) {
      heard.push_back(tag + ":" + args[0].as<Notification>()->name());
      return Value();
    });
  }
  std::vector<std::string> info_lines() {
    // Only info-level lines on the terminal sink are kept; other sinks and levels are dropped.
    std::vector<std::string> lines;
    for (const auto& line : capture.lines())
      if (line.sink == LogSink::terminal && line.level == spdlog::level::info) lines.push_back(line.text);
    return lines;
  }

  platform::TaskEnvironment env;
  platform::LogCapture capture;
  std::vector<std::string> heard;
  rt::ObjectRef poster = rt::root_class().new_instance();
};

TEST_F(NotificationHelpersTest, AnObserverWithoutHandlerOrForwardLogsEachNotification) {
  const auto watcher = observer();
  // watch_notification answers the observer itself. An observer with neither a handle_ nor an on_
  // method gets one registration line, with an empty sender text, and one "received" line per
  // notification.
  EXPECT_EQ(watcher->send("watch_notification", "Quiet"), Value(watcher));
  poster->send("send_notification", "Quiet");
  const auto lines = info_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], watcher->description() + " registered for notification: Quiet from sender ");
  EXPECT_TRUE(lines[1].starts_with("Quiet received with NSConcreteNotification ")) << lines[1];
}

// on_<name>: is the forward, and handle_<name>: is the handler, which wins over the forward. A
// callable passed as the block replaces handle_Ping: for that object only, so "replaced" never
// appears. The entries in heard come out in the order of registering.
TEST_F(NotificationHelpersTest, HandlerForwardAndCallableAreChosenAsDocumented) {
  // The forward only: it receives the notification.
  const auto forward_only = observer([&](rt::Class& c) { record(c, "on_Ping:", "forward"); });
  // Its own handler: used unchanged, the forward is not called.
  const auto own_handler = observer([&](rt::Class& c) {
    record(c, "handle_Ping:", "own");
    record(c, "on_Ping:", "unused");
  });
  // A callable: it becomes the handler, replacing the class's for this object alone.
  const auto with_callable = observer([&](rt::Class& c) { record(c, "handle_Ping:", "replaced"); });
  forward_only->send("watch_notification", "Ping");
  own_handler->send("watch_notification", "Ping");
  with_callable->send_with_block(
      "watch_notification",
      Value(rt::callable([&](rt::Args args) { heard.push_back("callable:" + args[0].as<Notification>()->name()); })),
      "Ping");
  poster->send("send_notification", "Ping");
  EXPECT_EQ(heard, (std::vector<std::string>{"forward:Ping", "own:Ping", "callable:Ping"}));
}

// The forward is looked up at each delivery, not at registration. A method added to the class
// after watching still receives the next post.
TEST_F(NotificationHelpersTest, AForwardGainedAfterRegisteringReceivesLaterNotifications) {
  const auto watcher = observer();
  watcher->send("watch_notification", "Late");
  poster->send("send_notification", "Late");
  EXPECT_TRUE(heard.empty());
  record(watcher->rt_class(), "on_Late:", "forward");
  poster->send("send_notification", "Late");
  EXPECT_EQ(heard, (std::vector<std::string>{"forward:Late"}));
}

TEST_F(NotificationHelpersTest, AGivenSenderFiltersAndTheDefaultSenderIsThePoster) {
  const auto watcher = observer([&](rt::Class& c) { record(c, "on_FromOne:", "heard"); });
  const auto other = rt::root_class().new_instance();
  // Passing the poster as sender filters out the same notification posted by another object.
  watcher->send("watch_notification", "FromOne", poster);
  other->send("send_notification", "FromOne");
  EXPECT_TRUE(heard.empty());
  poster->send("send_notification", "FromOne");
  EXPECT_EQ(heard, (std::vector<std::string>{"heard:FromOne"}));

  std::shared_ptr<Notification> received;
  const auto catcher = observer();
  // A nil sender accepts any sender, and the callable in the last argument position becomes the
  // handler. By default the notification's object is the poster and its user_info is nil;
  // send_notification's extra arguments set user_info and then the object.
  catcher->send("watch_notification", "Carried", Value(), Value(),
                Value(rt::callable([&](rt::Args args) { received = args[0].as<Notification>(); })));
  poster->send("send_notification", "Carried");
  ASSERT_TRUE(received);
  EXPECT_EQ(received->object(), Value(poster));
  EXPECT_TRUE(received->user_info().is_nil());
  poster->send("send_notification", "Carried", rt::dict({{"k", 1}}), other);
  EXPECT_EQ(received->object(), Value(other));
  EXPECT_EQ(received->user_info(), Value(rt::dict({{"k", 1}})));
}

TEST_F(NotificationHelpersTest, WorkspaceNotificationsStayOnTheWorkspaceCentre) {
  // The class handler is defined, and the callable passed as a block is ignored for workspace
  // watching.
  const auto watcher =
      observer([&](rt::Class& c) { record(c, "handle_NSWorkspaceActiveSpaceDidChangeNotification:", "ws"); });
  // A block is not passed on: the observer's own handler stays.
  watcher->send_with_block("watch_workspace_notification", Value(rt::callable([] {})),
                           "NSWorkspaceActiveSpaceDidChangeNotification");
  poster->send("send_notification", "NSWorkspaceActiveSpaceDidChangeNotification");
  EXPECT_TRUE(heard.empty()) << "the default centre reached a workspace observer";
  NotificationCenter::workspace_center()->post("NSWorkspaceActiveSpaceDidChangeNotification", Value());
  EXPECT_EQ(heard, (std::vector<std::string>{"ws:NSWorkspaceActiveSpaceDidChangeNotification"}));
}

// Watching holds no strong reference to the observer: after the last reference is dropped it is
// destroyed. A later post then calls nothing and raises nothing.
TEST_F(NotificationHelpersTest, WatchingKeepsNoObserverAliveAndAFreedOneIsNeverCalled) {
  auto watcher = observer([&](rt::Class& c) { record(c, "on_Gone:", "freed"); });
  std::weak_ptr<rt::Object> alive = watcher;
  watcher->send("watch_notification", "Gone");
  watcher->send("watch_notification", "Gone2", Value(), Value(), Value(rt::callable([] {})));
  watcher.reset();
  EXPECT_TRUE(alive.expired());
  poster->send("send_notification", "Gone");
  EXPECT_TRUE(heard.empty());
}

}  // namespace
