/*
 * Tests the VellumAppDelegate base class by attaching a fresh delegate to the task environment's
 * application and driving its launch, activation, screen, file-opening and termination callbacks.
 * Any hook can be replaced by a recorder that appends a Hook to `hooks`, so a test compares the
 * whole sequence of hooks and arguments at once. Exceptions caught on the application's callback
 * path land in `top_level.messages`, and log lines land in `capture`, which lets a test tell a
 * handled failure from one that propagates.
 */
#include "tessarine/app/osx/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvc.hpp"

#include "../../kit_test_support.hpp"
#include "../../top_level_exceptions.hpp"

namespace {

using platform::LogSink;
using rt::Value;

// A hook the delegate received, with its arguments.
struct Hook {
  std::string selector;
  std::vector<Value> args;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of recorded hooks, selector and
  // arguments alike.
  friend bool operator==(const Hook&, const Hook&) = default;
};

// Gives gtest a readable form of a Hook on failure: the selector followed by its arguments,
// inspected as one runtime list.
void PrintTo(const Hook& hook, std::ostream* out) { *out << hook.selector << rt::to_value(hook.args).inspect(); }

class AppDelegateBaseTest : public ::testing::Test {
 protected:
  // Makes the delegate record `hook` (answering `answer`) instead of running its own.
  void record(const char* hook, Value answer = {}) {
    // The method is defined on this delegate object only, and the lambda keeps the name and answer
    // by value. Whatever it returns is what the hook's caller sees, so `answer` decides, for
    // example, how application:openFile: replies.
    delegate->define_singleton_method(hook, [this, hook, answer](rt::Object&, rt::Args args, const Value&) {
      hooks.push_back({hook, {args.begin(), args.end()}});
      return answer;
    });
  }

  // Replaces all seven hooks the tests observe; the two ending in a colon receive one argument.
  void record_every_hook() {
    for (const char* hook : {"setup", "on_terminate", "on_will_become_active", "on_active", "on_will_resign",
                             "on_screen_change:", "load_url:"})
      record(hook);
  }

  platform::TaskEnvironment env;
  platform::LogCapture capture;
  kit_test::TopLevelExceptions top_level;
  rt::ObjectRef delegate = rt::class_named("VellumAppDelegate").new_instance();
  std::shared_ptr<platform::App> app = env.application();
  std::vector<Hook> hooks;
};

TEST_F(AppDelegateBaseTest, TheApplicationsCallbacksReachTheHooksWithoutTheirNotifications) {
  record_every_hook();
  app->set_delegate(delegate);
  app->finish_launching();
  app->deactivate();
  app->terminate(Value());

  // Launching gives setup, will-become-active and active; deactivating gives only will-resign;
  // terminating gives on_terminate. Each arrives with no arguments, because the notifications are
  // not passed on.
  EXPECT_EQ(hooks, (std::vector<Hook>{{"setup", {}},
                                      {"on_will_become_active", {}},
                                      {"on_active", {}},
                                      {"on_will_resign", {}},
                                      {"on_terminate", {}}}));
  EXPECT_TRUE(top_level.messages.empty());
}

TEST_F(AppDelegateBaseTest, AChangeOfScreenParametersIsLoggedBeforeTheHookGetsTheNotification) {
  std::vector<std::string> logged_before_hook;
  // The hook samples the terminal log at the moment it runs, so the last expectation proves the
  // screen line was written before the hook was called.
  delegate->define_singleton_method("on_screen_change:", [&](rt::Object&, rt::Args args, const Value&) {
    hooks.push_back({"on_screen_change:", {args.begin(), args.end()}});
    logged_before_hook = capture.texts(LogSink::terminal);
    return Value();
  });
  app->set_delegate(delegate);
  app->change_screen_parameters();

  ASSERT_EQ(hooks.size(), 1u);
  ASSERT_EQ(hooks[0].args.size(), 1u);
  const Value notification = hooks[0].args[0];
  EXPECT_EQ(rt::send(notification, "name"), Value(platform::did_change_screen_parameters_notification));
  EXPECT_EQ(logged_before_hook, std::vector<std::string>{"screen params change: " + notification.to_text()});
}

TEST_F(AppDelegateBaseTest, OpeningFilesLoadsTheLastFileName) {
  record("load_url:");
  app->set_delegate(delegate);
  // Only the last of the three paths reaches load_url:. Sending application:openFiles: directly
  // does the same with its own list and answers nil.
  app->open_files({"/tmp/a.html", "/tmp/b.html", "/tmp/c.html"});
  EXPECT_EQ(delegate->send("application:openFiles:", app, rt::list({"x", "y"})), Value());

  EXPECT_EQ(hooks, (std::vector<Hook>{{"load_url:", {"/tmp/c.html"}}, {"load_url:", {"y"}}}));
}

TEST_F(AppDelegateBaseTest, OpenFileLoadsItsFileAndAnswersYesUnlessLoadingAnsweredNilOrFalse) {
  struct Case {
    Value loaded;
    bool answer;
  };
  // Runtime truthiness decides the reply: 0 and the empty string count as loaded and give true,
  // and only false and nil give false.
  const Case cases[] = {{"loaded", true}, {0, true}, {"", true}, {false, false}, {Value(), false}};
  for (const Case& c : cases) {
    hooks.clear();
    // Redefining the singleton method each round swaps in the new answer, and clearing `hooks`
    // first means each round checks exactly one call.
    record("load_url:", c.loaded);
    EXPECT_EQ(delegate->send("application:openFile:", app, "/tmp/page.html"), Value(c.answer)) << c.loaded.inspect();
    EXPECT_EQ(hooks, (std::vector<Hook>{{"load_url:", {"/tmp/page.html"}}}));
  }
}

TEST_F(AppDelegateBaseTest, TheHooksNoClassDefinesCompleteOnTheBaseClass) {
  // Nothing is recorded, so the base class's own hooks run here.
  app->set_delegate(delegate);
  app->change_screen_parameters();
  app->open_files({"/tmp/a.html"});
  app->terminate(Value());

  EXPECT_TRUE(top_level.messages.empty()) << top_level.messages.front();
  // The base load_url: answers nil or false, so application:openFile: replies false.
  EXPECT_EQ(delegate->send("application:openFile:", app, "/tmp/a.html"), Value(false)) << "no file was opened";
}

TEST_F(AppDelegateBaseTest, AnExceptionOfAHookGoesToTheExceptionHandlerAndTheApplicationCarriesOn) {
  record_every_hook();
  // The failing on_active replaces its recorder, so it is absent from `hooks`, while the
  // will-resign hook after it still runs.
  delegate->define_singleton_method(
      "on_active", [](rt::Object&, rt::Args, const Value&) -> Value { throw rt::RuntimeError("activation failed"); });
  app->set_delegate(delegate);
  app->finish_launching();
  app->deactivate();

  EXPECT_EQ(top_level.messages, std::vector<std::string>{"activation failed"});
  EXPECT_EQ(hooks, (std::vector<Hook>{{"setup", {}}, {"on_will_become_active", {}}, {"on_will_resign", {}}}));
  // Only the application's callback path catches; a direct send of the same selector lets the
  // error out.
  EXPECT_THROW(delegate->send("applicationDidBecomeActive:", Value()), rt::RuntimeError) << "nothing is caught";
}

TEST_F(AppDelegateBaseTest, AHookTheDelegateLacksFailsTheCallback) {
  // The activation hooks are the subclass's to define.
  EXPECT_THROW(delegate->send("applicationDidBecomeActive:", Value()), rt::NoMethodError);
}

// Both attributes start nil and read back whatever was last written, whether through the generated
// setter or through key-value coding.
TEST_F(AppDelegateBaseTest, TheBaseCarriesItsMixInsAndAttributes) {
  rt::Class& base = rt::class_named("VellumAppDelegate");
  EXPECT_TRUE(base.includes(*rt::find_module("DefaultsAccess")));
  EXPECT_TRUE(base.includes(*rt::find_module("ExceptionHandling")));

  for (const char* attribute : {"factory_defaults", "status_bar_menu"}) {
    EXPECT_TRUE(delegate->send(attribute).is_nil()) << attribute;
    const Value by_setter = rt::dict({{rt::Symbol("set by"), "setter"}});
    delegate->send(std::string(attribute) + "=", by_setter);
    EXPECT_EQ(delegate->send(attribute), by_setter) << attribute;
    rt::set_value_for_key(delegate, attribute, "by key");
    EXPECT_EQ(rt::value_for_key(delegate, attribute), Value("by key")) << attribute;
  }
}

}  // namespace
