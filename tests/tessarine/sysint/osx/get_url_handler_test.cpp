/*
 * Tests the GetUrlHandler module. When an application whose delegate includes it finishes
 * launching, it logs the LSRegisterURL result code and installs a handler for get-URL Apple
 * events. The handler logs each event's URL, keeps it as requested_url, and has a dispatch step
 * pass a record of the event, the URL and the reply to the on_get_url: method of whatever
 * url_dispatcher answers. While that answer is nil or false, the step requeues itself. The
 * fixture's dispatcher collects what it receives in requests. Tests post events through the shared
 * AppleEventManager, run the TaskEnvironment until idle, then check requests, the system log and
 * the failures reported at top level.
 */
#include "tessarine/sysint/osx/get_url_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/apple_event.hpp"
#include "platform/bundle.hpp"
#include "platform/launch_services.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

#include "../../kit_test_support.hpp"
#include "../../top_level_exceptions.hpp"

namespace {

using platform::AppleEventDescriptor;
using platform::LogSink;
using rt::Symbol;
using rt::Value;

// The dispatch step writes this exact info line on each turn it finds no dispatcher.
constexpr const char* requeueing = "no BrowserDispatch component initialised. requeueing...";

rt::DictRef record_of(const platform::AppleEventDelivery& delivery, const std::string& url) {
  // The keys come in the order a dispatcher receives them, holding the delivery's event and reply
  // and the URL text exactly as posted.
  return rt::dict(
      {{Symbol("url_event"), delivery.event}, {Symbol("url"), url}, {Symbol("reply_event"), delivery.reply}});
}

class GetUrlHandlerTest : public ::testing::Test {
 protected:
  // A new object of a class that includes GetUrlHandler; it names no dispatcher.
  static rt::ObjectRef new_host() {
    // The host defines no url_dispatcher; tests give each host object one of its own where they
    // need it.
    return kit_test::instance_of("UrlHandlingHost",
                                 [](rt::Class& cls) { cls.include(*rt::find_module("GetUrlHandler")); });
  }

  // A host whose url_dispatcher answers the fixture's dispatcher.
  rt::ObjectRef served_host() {
    rt::ObjectRef host = new_host();
    // A singleton method, so only this host answers the fixture's dispatcher.
    host->define_singleton_method("url_dispatcher",
                                  [this](rt::Object&, rt::Args, const Value&) { return Value(dispatcher); });
    return host;
  }

  // Makes the host the delegate of a newly launched application, as the entry point does.
  static void launch(const rt::ObjectRef& host) {
    // Resetting the shared application first lets one test launch more than once with a new
    // delegate each time.
    platform::App::reset_shared();
    platform::App::shared()->set_delegate(host);
    platform::App::shared()->finish_launching();
  }

  std::size_t count(LogSink sink, const std::string& text) {
    const auto texts = capture.texts(sink);
    // Counts exact matches only, not lines that merely contain the text.
    return std::count(texts.begin(), texts.end(), text);
  }

  platform::TaskEnvironment env;
  platform::LogCapture capture;
  kit_test::TopLevelExceptions top_level;
  std::shared_ptr<platform::AppleEventManager> manager = platform::AppleEventManager::shared();
  std::vector<Value> requests;  // what the dispatcher's on_get_url: received
  rt::ObjectRef dispatcher = [this] {
    rt::ObjectRef object = rt::make<rt::Object>();
    object->define_singleton_method("on_get_url:", [this](rt::Object&, rt::Args args, const Value&) {
      // A call with any other number of arguments raises instead of being recorded.
      rt::check_arity(args.size(), 1, 1);
      requests.push_back(args[0]);
      return Value();
    });
    return object;
  }();
};

TEST_F(GetUrlHandlerTest, LaunchingRegistersTheBundleLogsTheCodeAndInstallsTheHandlerWhateverTheCode) {
  struct Case {
    std::optional<std::filesystem::path> bundle;
    int code;
  };
  // Without a main bundle the logged code is 0; with a missing bundle path it is
  // ls_file_not_found. In both cases the handler is installed, so the posted URL still reaches the
  // dispatcher.
  const Case cases[] = {
      {std::nullopt, 0},
      {std::filesystem::path("/nonexistent/Nowhere.app"), platform::ls_file_not_found},
  };
  for (const Case& c : cases) {
    platform::set_main_bundle_path(c.bundle);
    requests.clear();
    launch(served_host());
    // The bundle path is cleared right after launching so that the next case starts with no main
    // bundle.
    platform::set_main_bundle_path(std::nullopt);
    EXPECT_EQ(count(LogSink::system_log, "result code from LSRegisterURL: " + std::to_string(c.code)), 1u);

    manager->post_get_url("http://example.com/");
    env.run_until_idle();
    EXPECT_EQ(requests.size(), 1u) << "the handler is installed with code " << c.code;
  }
}

TEST_F(GetUrlHandlerTest, EachEventIsLoggedRecordedAndDispatchedInTheOrderOfTheEvents) {
  const rt::ObjectRef host = served_host();
  // requested_url is nil until an event has been handled.
  EXPECT_TRUE(host->send("requested_url").is_nil());
  launch(host);
  // The second URL keeps its surrounding spaces, inner space and %20. The record must carry it
  // unchanged, so the handler neither trims nor decodes.
  const std::vector<std::string> urls = {"http://first.example/", " https://second.example/a b%20c "};
  std::vector<platform::AppleEventDelivery> deliveries;
  for (const auto& url : urls) deliveries.push_back(manager->post_get_url(url));
  const std::string untouched_reply = deliveries[0].reply->description();
  env.run_until_idle();

  ASSERT_EQ(requests.size(), urls.size());
  std::vector<std::string> expected_warnings = {"result code from LSRegisterURL: 0"};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const rt::DictRef expected = record_of(deliveries[i], urls[i]);
    EXPECT_EQ(requests[i].as_dict()->keys(), expected->keys()) << "keys in their order";
    EXPECT_EQ(requests[i], Value(expected)) << "the URL text unchanged, the event and its reply";
    // Every reply keeps the description of a reply nothing was written into, so dispatching leaves
    // the reply untouched.
    EXPECT_EQ(deliveries[i].reply->description(), untouched_reply);
    expected_warnings.push_back("getUrl: " + Value(expected).to_text());
  }
  // The system log holds the result code, then one "getUrl: " line per event in the order the
  // events were posted. requested_url ends as the last URL.
  EXPECT_EQ(capture.texts(LogSink::system_log), expected_warnings);
  EXPECT_EQ(host->send("requested_url"), Value(urls.back()));
  EXPECT_TRUE(top_level.messages.empty());
}

TEST_F(GetUrlHandlerTest, TheDispatchStepRequeuesItselfUntilTheHostNamesADispatcher) {
  const rt::ObjectRef host = new_host();
  // The last answer repeats once the list is down to one, and url_dispatcher is asked once per
  // turn. nil, false and nil therefore give three requeues before the fourth turn finds the
  // dispatcher. The requeue lines are info level, so they reach the terminal but not the system
  // log.
  std::vector<Value> answers = {Value(), false, Value(), dispatcher};  // one per turn
  host->define_singleton_method("url_dispatcher", [&answers](rt::Object&, rt::Args, const Value&) {
    Value answer = answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    return answer;
  });
  launch(host);
  const auto delivery = manager->post_get_url("http://late.example/");
  env.run_until_idle();

  EXPECT_EQ(count(LogSink::terminal, requeueing), 3u);
  EXPECT_EQ(count(LogSink::system_log, requeueing), 0u) << "info level";
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], Value(record_of(delivery, "http://late.example/")));
}

TEST_F(GetUrlHandlerTest, AFailureToFindTheDispatcherIsReportedOnceAndTheRequestDropped) {
  struct Case {
    const char* name;
    std::function<void(rt::Object&)> prepare;
  };
  const Case cases[] = {
      {"no url_dispatcher", [](rt::Object&) {}},
      {"url_dispatcher raises",
       [](rt::Object& host) {
         host.define_singleton_method("url_dispatcher", [](rt::Object&, rt::Args, const Value&) -> Value {
           throw rt::RuntimeError("no dispatcher today");
         });
       }},
  };
  for (const Case& c : cases) {
    // Only system-log lines written after this point are checked, so the reports from the first
    // case do not count for the second.
    const std::size_t warnings_before = capture.texts(LogSink::system_log).size();
    const rt::ObjectRef host = new_host();
    c.prepare(*host);
    // Registering directly, without launching, is enough to install the handler.
    host->send("register_url_handling");
    const auto delivery = manager->post_get_url("http://dropped.example/");
    env.run_until_idle();

    const std::string report =
        "** Exception ** dispatching " + Value(record_of(delivery, "http://dropped.example/")).to_text() + " ** ";
    auto warnings = capture.texts(LogSink::system_log);
    warnings.erase(warnings.begin(), warnings.begin() + warnings_before);
    // Exactly one "dispatching" report and no other exception line, so a failed lookup drops the
    // request rather than requeueing it. requested_url is still set, because it is kept before
    // dispatching.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [&](const std::string& line) { return line.rfind(report, 0) == 0; }),
              1)
        << c.name;
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& line) { return line.rfind("** Exception **", 0) == 0; }),
              1)
        << c.name;
    EXPECT_TRUE(requests.empty()) << c.name;
    EXPECT_EQ(host->send("requested_url"), Value("http://dropped.example/")) << c.name;
  }
}

TEST_F(GetUrlHandlerTest, AnOnGetUrlFailureIsReportedByTheQueueNotByTheDispatchStep) {
  dispatcher->define_singleton_method(
      "on_get_url:", [](rt::Object&, rt::Args, const Value&) -> Value { throw rt::RuntimeError("cannot open"); });
  launch(served_host());
  manager->post_get_url("http://example.com/");
  env.run_until_idle();

  const auto warnings = capture.texts(LogSink::system_log);
  // A failure inside on_get_url: shows up as an "executing" report naming the exception, not as a
  // "dispatching" report.
  ASSERT_EQ(warnings.size(), 3u);  // the result code, the request, the report
  EXPECT_EQ(warnings[2].rfind("** Exception ** executing ", 0), 0u) << warnings[2];
  EXPECT_NE(warnings[2].find("#<RuntimeError: cannot open>"), std::string::npos) << warnings[2];
}

TEST_F(GetUrlHandlerTest, AnEventWithoutATextDirectObjectFailsInTheHandlerAndLaterEventsAreServed) {
  const rt::ObjectRef host = served_host();
  launch(host);
  // The first event gives requested_url a value, so the failing events can be shown not to change
  // it.
  manager->post_get_url("http://before.example/");
  env.run_until_idle();

  // A missing direct object, a null descriptor and a list holding text all fail to give a URL.
  const AppleEventDescriptor::Ref bad_direct_objects[] = {
      nullptr,
      AppleEventDescriptor::null(),
      AppleEventDescriptor::list({AppleEventDescriptor::text("http://in.a.list/")}),
  };
  for (const auto& direct_object : bad_direct_objects) {
    const std::size_t lines_before = capture.lines().size();
    const std::size_t failures_before = top_level.messages.size();
    const auto bad = manager->post_get_url(direct_object);
    env.run_until_idle();

    // Each bad event raises one top-level failure naming the event, logs nothing and dispatches
    // nothing. The handler stays installed, so a later event is still served.
    ASSERT_EQ(top_level.messages.size(), failures_before + 1);
    EXPECT_EQ(top_level.messages.back(), "error extracting url from " + bad.event->description());
    EXPECT_EQ(capture.lines().size(), lines_before) << "nothing logged for " << bad.event->description();
    EXPECT_EQ(requests.size(), 1u) << "nothing dispatched";
    EXPECT_EQ(host->send("requested_url"), Value("http://before.example/"));
  }

  manager->post_get_url("http://after.example/");
  env.run_until_idle();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].as_dict()->get(Symbol("url")), Value("http://after.example/"));
}

TEST_F(GetUrlHandlerTest, UrlStringAnswersTheStringValueOfTheDirectObjectUnchanged) {
  struct Case {
    AppleEventDescriptor::Ref direct_object;
    std::string url;
  };
  // url_string answers the direct object's text with whitespace and escapes kept. Empty text gives
  // "", and the integer 42 gives "42".
  const Case cases[] = {
      {AppleEventDescriptor::text(" http://a.example/b c/%41\n"), " http://a.example/b c/%41\n"},
      {AppleEventDescriptor::text(""), ""},
      {AppleEventDescriptor::integer(42), "42"},  // the platform's coercion of numbers
  };
  for (const Case& c : cases) {
    // The event is built directly, without the manager, so only url_string is exercised.
    const auto event = AppleEventDescriptor::event(platform::kInternetEventClass, platform::kAEGetURL);
    event->set_param(platform::keyDirectObject, c.direct_object);
    EXPECT_EQ(event->send("url_string"), Value(c.url));
  }
}

}  // namespace
