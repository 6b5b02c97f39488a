/*
 * Drives the shared application object under a TaskEnvironment and checks which delegate callbacks
 * it sends, in what order, with which notification and on which thread, as recorded by a Recorder
 * set as delegate. Each test first installs its own Recorder. It then either pumps the main queue
 * with run_until_idle or blocks in run until a terminate or stop ends the loop. Other tests cover
 * the runtime messages reached through the class looked up by name, the refusal to be driven from
 * another thread, and the text form of a notification.
 */
#include "platform/application.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/notification.hpp"
#include "platform/task_environment.hpp"
#include "recorder.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// The selectors a Recorder built from this list is made to answer; the order here is not the order
// any test expects.
const std::initializer_list<const char*> every_callback = {
    "applicationWillFinishLaunching:",       "applicationDidFinishLaunching:", "applicationWillBecomeActive:",
    "applicationDidBecomeActive:",           "applicationWillResignActive:",   "applicationDidResignActive:",
    "applicationDidChangeScreenParameters:", "applicationWillTerminate:",
};

// The notification name that each recorded callback carried.
std::vector<std::string> notification_names(const Recorder& delegate) {
  // Reads the first argument of each recorded message as a Notification; at throws if a message
  // carries no argument.
  std::vector<std::string> names;
  for (const auto& message : delegate.messages) names.push_back(message.args.at(0).as<Notification>()->name());
  return names;
}

// Members are built in declaration order, so env exists before App::shared is called and is
// destroyed after the app pointer is released.
class ApplicationTest : public ::testing::Test {
 protected:
  TaskEnvironment env;
  std::shared_ptr<App> app = App::shared();
};

TEST_F(ApplicationTest, LaunchSendsTheLaunchCallbacksOnceInThePlatformsOrder) {
  Recorder delegate(every_callback);
  app->set_delegate(delegate.object);

  // Running until idle twice checks that launching happens once: the second pass must add nothing
  // to the four expected callbacks.
  app->run_until_idle();
  app->run_until_idle();

  EXPECT_EQ(delegate.selectors(),
            (std::vector<std::string>{"applicationWillFinishLaunching:", "applicationDidFinishLaunching:",
                                      "applicationWillBecomeActive:", "applicationDidBecomeActive:"}));
  EXPECT_EQ(notification_names(delegate),
            (std::vector<std::string>{will_finish_launching_notification, did_finish_launching_notification,
                                      will_become_active_notification, did_become_active_notification}));
  // Every callback carries the application itself as its notification's object and ran on the main
  // thread.
  for (const auto& message : delegate.messages) {
    auto notification = message.args.at(0).as<Notification>();
    EXPECT_EQ(notification->object(), rt::Value(app));
    EXPECT_TRUE(message.on_main_thread);
  }
  EXPECT_TRUE(app->is_launched());
  EXPECT_TRUE(app->is_active());
}

TEST_F(ApplicationTest, ActivationAndScreenChangesSendTheirCallbacksOnlyOnAChange) {
  Recorder delegate(every_callback);
  app->set_delegate(delegate.object);
  app->run_until_idle();
  // Clearing after the launch pass leaves only the messages caused by the calls below.
  delegate.messages.clear();

  app->activate();  // already active: nothing
  app->deactivate();
  app->deactivate();  // already inactive: nothing
  app->activate();
  app->change_screen_parameters();

  // Only the deactivate and activate that change state, plus the screen change, count: five
  // notifications in this order.
  EXPECT_EQ(notification_names(delegate),
            (std::vector<std::string>{will_resign_active_notification, did_resign_active_notification,
                                      will_become_active_notification, did_become_active_notification,
                                      did_change_screen_parameters_notification}));
}

TEST_F(ApplicationTest, CallbacksGoOnlyToADelegateThatRespondsToThem) {
  // This delegate answers only two selectors, so of the launch, resign, screen and terminate
  // callbacks only these two may arrive.
  Recorder delegate({"applicationDidFinishLaunching:", "applicationWillTerminate:"});
  app->set_delegate(delegate.object);

  // Stderr is captured so the check below can require it to stay empty while callbacks the
  // delegate does not answer are skipped.
  testing::internal::CaptureStderr();
  app->run_until_idle();
  app->deactivate();
  app->change_screen_parameters();
  app->terminate(rt::Value());
  const std::string reported = testing::internal::GetCapturedStderr();

  EXPECT_EQ(delegate.selectors(),
            (std::vector<std::string>{"applicationDidFinishLaunching:", "applicationWillTerminate:"}));
  EXPECT_EQ(reported, "") << "a callback the delegate does not answer must not be sent";
}

TEST_F(ApplicationTest, AnExceptionEscapingACallbackIsReportedAndTheNextCallbackStillRuns) {
  // The handler throws only for the first launch callback and returns an empty value for every
  // other selector.
  Recorder delegate(every_callback, [](const std::string& selector, rt::Args) -> rt::Value {
    if (selector == "applicationWillFinishLaunching:") throw rt::RuntimeError("launch hook failed");
    return {};
  });
  app->set_delegate(delegate.object);

  testing::internal::CaptureStderr();
  app->run_until_idle();
  const std::string reported = testing::internal::GetCapturedStderr();

  // The exception's message must reach stderr, and the second recorded message must still be the
  // next launch callback, so the failure did not end the sequence.
  EXPECT_NE(reported.find("launch hook failed"), std::string::npos) << reported;
  ASSERT_GE(delegate.messages.size(), 2u);
  EXPECT_EQ(delegate.messages[1].selector, "applicationDidFinishLaunching:");
}

TEST_F(ApplicationTest, TerminateFromAJobSendsWillTerminateOnceAndRunReturns) {
  Recorder delegate(every_callback);
  app->set_delegate(delegate.object);
  // Posted before run, so the job runs inside the loop; the second terminate checks that a
  // repeated call sends no second applicationWillTerminate:.
  DispatchQueue::main().post([this] {
    app->terminate(rt::Value());
    app->terminate(rt::Value());
  });

  // fired() is checked below to tell whether run() came back in time.
  Watchdog watchdog;
  app->run();

  EXPECT_FALSE(watchdog.fired()) << "run() did not return after terminate:";
  EXPECT_FALSE(app->is_running());
  const auto selectors = delegate.selectors();
  EXPECT_EQ(std::count(selectors.begin(), selectors.end(), "applicationWillTerminate:"), 1);
  // applicationWillTerminate: is also the last callback recorded.
  EXPECT_EQ(selectors.back(), "applicationWillTerminate:");
}

TEST_F(ApplicationTest, StopFromAnotherThreadEndsRunWithoutTerminating) {
  Recorder delegate(every_callback);
  app->set_delegate(delegate.object);
  // Sent once the loop runs, so that the stop cannot come before run() starts.
  std::thread stopper;
  // The thread is created from a main-queue job, sends stop: through the runtime from off the main
  // thread, and is joined only after run returns.
  DispatchQueue::main().post([&] { stopper = std::thread([this] { app->send("stop:", rt::Value()); }); });

  Watchdog watchdog;
  app->run();
  stopper.join();

  EXPECT_FALSE(watchdog.fired()) << "run() did not return after stop:";
  const auto selectors = delegate.selectors();
  // stop: ends the loop without terminating, so no applicationWillTerminate: is recorded.
  EXPECT_EQ(std::count(selectors.begin(), selectors.end(), "applicationWillTerminate:"), 0);
}

TEST_F(ApplicationTest, OpenFilesPrefersTheListCallbackAndOtherwiseSendsEachFile) {
  const std::vector<std::string> paths{"/tmp/a.html", "/tmp/b.html"};
  struct Case {
    const char* name;
    std::initializer_list<const char*> responds_to;
    std::vector<std::string> expected;
  };
  // Each case sets which open selectors the delegate answers and what is expected: the list form
  // alone whenever it is answered, the single form once per path otherwise, and nothing when
  // neither is.
  const Case cases[] = {
      {"both", {"application:openFiles:", "application:openFile:"}, {"application:openFiles:"}},
      {"list only", {"application:openFiles:"}, {"application:openFiles:"}},
      {"single only", {"application:openFile:"}, {"application:openFile:", "application:openFile:"}},
      {"neither", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder delegate(c.responds_to);
    // Each case gets its own Recorder as delegate, so messages do not carry over between cases.
    app->set_delegate(delegate.object);

    app->open_files(paths);

    EXPECT_EQ(delegate.selectors(), c.expected);
    // Every open message carries the application as its first argument.
    for (const auto& message : delegate.messages) EXPECT_EQ(message.args.at(0), rt::Value(app));
    // The list form carries both paths in one list; the single form sends two messages carrying
    // the paths in order.
    if (c.expected == std::vector<std::string>{"application:openFiles:"}) {
      EXPECT_EQ(delegate.messages[0].args.at(1), rt::Value(rt::list({paths[0], paths[1]})));
    } else if (!c.expected.empty()) {
      EXPECT_EQ(delegate.messages[0].args.at(1), rt::Value(paths[0]));
      EXPECT_EQ(delegate.messages[1].args.at(1), rt::Value(paths[1]));
    }
  }
}

TEST_F(ApplicationTest, TheSharedApplicationAnswersItsMessages) {
  Recorder delegate({"applicationDidFinishLaunching:"});
  // The class looked up by name must hand back the same object as App::shared.
  rt::Value shared = rt::class_named("NSApplication").send("sharedApplication");
  ASSERT_EQ(shared, rt::Value(app));

  rt::send(shared, "setDelegate:", delegate.object);
  rt::send(shared, "setMainMenu:", "a menu");
  // finishLaunching sends applicationDidFinishLaunching:, the one callback this delegate answers,
  // and leaves the application active.
  rt::send(shared, "finishLaunching");

  EXPECT_EQ(rt::send(shared, "delegate"), rt::Value(delegate.object));
  EXPECT_EQ(rt::send(shared, "mainMenu"), rt::Value("a menu"));
  EXPECT_EQ(rt::send(shared, "isActive"), rt::Value(true));
  EXPECT_EQ(delegate.selectors(), std::vector<std::string>{"applicationDidFinishLaunching:"});
}

TEST_F(ApplicationTest, DrivingTheApplicationFromAnotherThreadIsRefused) {
  // EXPECT_THROW runs on the other thread; joining before the test ends keeps the thread from
  // outliving the fixture.
  std::thread other([this] { EXPECT_THROW(app->change_screen_parameters(), std::logic_error); });
  other.join();
}

// Builds a notification through the runtime class and checks that its name, object and user info
// appear in its text form in this layout.
TEST(NotificationTest, DescriptionNamesTheNotificationAndItsObject) {
  TaskEnvironment env;
  auto notification = rt::class_named("NSNotification")
                          .send("notificationWithName:object:userInfo:", "Changed", "sender",
                                rt::dict({{rt::Symbol("url"), "http://x"}}));

  EXPECT_EQ(rt::send(notification, "name"), rt::Value("Changed"));
  EXPECT_EQ(rt::send(notification, "object"), rt::Value("sender"));
  const std::string text = notification.to_text();
  EXPECT_NE(text.find("name = Changed; object = sender; userInfo = {url: \"http://x\"}"), std::string::npos) << text;
}

}  // namespace
}  // namespace platform
