/*
 * Exercises AppleEventManager's GetURL delivery. A Recorder is installed as the handler by sending
 * Objective-C style messages through rt. post_get_url then builds an event and a reply and queues
 * the event. TaskEnvironment's loop later calls the handler with both on the main thread. The
 * tests cover delivery timing, cross-thread ordering, direct-object descriptors, events with no
 * handler, and a handler that throws.
 */
#include "platform/apple_event.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/task_environment.hpp"
#include "recorder.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// The selector takes two arguments, so the handler receives the event and then the reply, as
// args[0] and args[1] check.
constexpr const char* handler_selector = "getUrl:withReplyEvent:";

class AppleEventTest : public ::testing::Test {
 protected:
  // Installs the handler by message, as the kit does.
  void install(const Recorder& handler) {
    // The tests expect the manager reached through this class message to share its handlers with
    // the manager member that posts events.
    const rt::Value manager = rt::class_named("NSAppleEventManager").send("sharedAppleEventManager");
    rt::send(manager, "setEventHandler:andSelector:forEventClass:andEventID:", handler.object, handler_selector,
             kInternetEventClass, kAEGetURL);
  }

  // env is declared first, so it is constructed before manager and destroyed after it.
  TaskEnvironment env;
  std::shared_ptr<AppleEventManager> manager = AppleEventManager::shared();
};

TEST_F(AppleEventTest, TheEventCodesAreThePlatforms) {
  // Pins the raw codes; the event class and the event ID are both expected to equal the same
  // number.
  EXPECT_EQ(kInternetEventClass, 1196773964u);
  EXPECT_EQ(kAEGetURL, 1196773964u);
  EXPECT_EQ(keyDirectObject, 757935405u);
}

TEST_F(AppleEventTest, AGetUrlEventReachesTheHandlerOnTheMainThreadOnALaterTurn) {
  Recorder handler({handler_selector});
  install(handler);

  const auto delivery = manager->post_get_url("http://example.com/a?b=c");
  // Posting only queues the event, so nothing is recorded until run_until turns the loop and the
  // handler gets its message.
  EXPECT_TRUE(handler.messages.empty()) << "delivered before the loop's next turn";
  ASSERT_TRUE(env.run_until([&] { return !handler.messages.empty(); }));

  const Message& message = handler.messages.at(0);
  EXPECT_TRUE(message.on_main_thread);
  ASSERT_EQ(message.args.size(), 2u);
  EXPECT_EQ(message.args[0], rt::Value(delivery.event));
  EXPECT_EQ(message.args[1], rt::Value(delivery.reply));
  const rt::Value event = message.args[0];
  EXPECT_EQ(rt::send(event, "eventClass"), rt::Value(kInternetEventClass));
  EXPECT_EQ(rt::send(event, "eventID"), rt::Value(kAEGetURL));
  EXPECT_EQ(rt::send(rt::send(event, "paramDescriptorForKeyword:", keyDirectObject), "stringValue"),
            rt::Value("http://example.com/a?b=c"));
  // A handler that returns normally leaves the reply with no parameters, which its description
  // shows as empty braces.
  EXPECT_EQ(delivery.reply->description(), "<NSAppleEventDescriptor: 'aevt'\\'ansr'{ }>") << "the reply is untouched";
}

TEST_F(AppleEventTest, EventsPostedFromAnotherThreadArriveInOrderOnTheMainThread) {
  Recorder handler({handler_selector});
  install(handler);

  // Both posts finish before join and before the loop runs, so the checks below show that queued
  // events keep their posting order.
  std::thread sender([this] {
    manager->post_get_url("http://first");
    manager->post_get_url("http://second");
  });
  sender.join();
  ASSERT_TRUE(env.run_until([&] { return handler.messages.size() == 2; }));

  for (const auto& message : handler.messages) EXPECT_TRUE(message.on_main_thread);
  EXPECT_EQ(handler.messages[0].args[0].as<AppleEventDescriptor>()->param(keyDirectObject)->string_value(),
            "http://first");
  EXPECT_EQ(handler.messages[1].args[0].as<AppleEventDescriptor>()->param(keyDirectObject)->string_value(),
            "http://second");
}

TEST_F(AppleEventTest, DirectObjectsAnswerTheirStringValueAndDescription) {
  using D = AppleEventDescriptor;
  struct Case {
    const char* name;
    D::Ref direct_object;
    rt::Value string_value;
    const char* description;
  };
  // A null direct object leaves the event without a '----' parameter, so
  // paramDescriptorForKeyword: answers nil. List and null descriptors answer a nil stringValue,
  // and an integer answers its decimal text.
  const Case cases[] = {
      {"text", D::text("http://x"), "http://x",
       R"(<NSAppleEventDescriptor: 'GURL'\'GURL'{ '----':'utf8'("http://x") }>)"},
      {"text with quotes", D::text("say \"hi\""), "say \"hi\"",
       R"(<NSAppleEventDescriptor: 'GURL'\'GURL'{ '----':'utf8'("say \"hi\"") }>)"},
      {"none", nullptr, rt::Value(), R"(<NSAppleEventDescriptor: 'GURL'\'GURL'{ }>)"},
      {"integer", D::integer(42), "42", R"(<NSAppleEventDescriptor: 'GURL'\'GURL'{ '----':42 }>)"},
      {"list", D::list({D::integer(1), D::text("a")}), rt::Value(),
       R"(<NSAppleEventDescriptor: 'GURL'\'GURL'{ '----':[ 1, 'utf8'("a") ] }>)"},
      {"null", D::null(), rt::Value(), R"(<NSAppleEventDescriptor: 'GURL'\'GURL'{ '----':null() }>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No handler is installed and the loop never runs here, so each event is inspected just as
    // post_get_url built it.
    const auto event = manager->post_get_url(c.direct_object).event;

    const rt::Value direct = rt::send(event, "paramDescriptorForKeyword:", keyDirectObject);
    EXPECT_EQ(direct.is_nil(), c.direct_object == nullptr);
    if (!direct.is_nil()) {
      EXPECT_EQ(rt::send(direct, "stringValue"), c.string_value);
    }
    EXPECT_EQ(event->description(), c.description);
  }
}

TEST_F(AppleEventTest, AnEventWithoutAHandlerIsDroppedAndItsReplyTellsWhy) {
  Recorder handler({handler_selector});
  install(handler);
  rt::send(manager, "removeEventHandlerForEventClass:andEventID:", kInternetEventClass, kAEGetURL);
  const auto delivery = manager->post_get_url("http://x");

  env.run_until_idle();

  EXPECT_TRUE(handler.messages.empty());
  // With no handler, the reply carries errAEEventNotHandled as a keyErrorNumber parameter whose
  // string value is the decimal code.
  EXPECT_EQ(delivery.reply->param(keyErrorNumber)->string_value(), std::to_string(errAEEventNotHandled));
}

TEST_F(AppleEventTest, AHandlerInstalledBeforeTheEventsTurnGetsIt) {
  Recorder handler({handler_selector});
  // The handler is looked up at delivery, not at posting, so installing after post_get_url still
  // catches the event.
  manager->post_get_url("http://x");
  install(handler);

  env.run_until_idle();

  EXPECT_EQ(handler.messages.size(), 1u);
}

TEST_F(AppleEventTest, AnExceptionEscapingTheHandlerIsReportedAndLaterEventsStillArrive) {
  Recorder handler({handler_selector}, [](const std::string&, rt::Args args) -> rt::Value {
    // Throws for the event posted with an empty descriptor reference, which has no direct object.
    if (!args[0].as<AppleEventDescriptor>()->param(keyDirectObject)) throw rt::RuntimeError("no url in event");
    return {};
  });
  install(handler);
  manager->post_get_url(AppleEventDescriptor::Ref());
  manager->post_get_url("http://after");

  // The capture brackets only the loop run, so the report is expected while the event is
  // delivered.
  testing::internal::CaptureStderr();
  env.run_until_idle();
  const std::string reported = testing::internal::GetCapturedStderr();

  EXPECT_NE(reported.find("no url in event"), std::string::npos) << reported;
  // Two messages means the throwing call was recorded too and the loop went on to deliver the next
  // event.
  ASSERT_EQ(handler.messages.size(), 2u);
  EXPECT_EQ(handler.messages[1].args[0].as<AppleEventDescriptor>()->param(keyDirectObject)->string_value(),
            "http://after");
}

}  // namespace
}  // namespace platform
