// The kit's web-view delegate and web view operations, driving real web views that load pages
// from a server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "../../../platform/webkit/loopback_server.hpp"
#include "platform/log_sinks.hpp"
#include "platform/notification.hpp"
#include "platform/task_environment.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvo.hpp"
#include "tessarine/sysint/notification_center.hpp"
#include "tessarine/webkit/osx/webview_delegate.hpp"
#include "tessarine/webkit/osx/webview_ext.hpp"

namespace {

using rt::Symbol;
using rt::Value;

// Serves fixed pages on loopback. /a, /b and /blocked answer with a page titled after it, /moved
// answers with a server redirect to /a, /script sends the browser on to /b from a script, and
// /bad-frame embeds a frame whose source, /missing.zip, is served as a zip archive rather than a
// page.
class Pages {
 public:
  Pages() {
    auto& server = loopback_.server();
    // Each call returns a handler that captures its title by value, so every route keeps its own
    // title after the constructor returns.
    const auto page = [](const std::string& title) {
      return [title](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>" + title + "</title><p>body</p>", "text/html");
      };
    };
    server.Get("/a", page("Page A"));
    server.Get("/b", page("Page B"));
    server.Get("/blocked", page("Blocked"));
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/a"); });
    server.Get("/script", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Script</title><script>location.href = '/b';</script>", "text/html");
    });
    server.Get("/bad-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Framed</title><iframe src='/missing.zip'></iframe>", "text/html");
    });
    server.Get("/missing.zip",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("zip", "application/zip"); });
    // Started only after every route is registered, so no request can reach the server before its
    // handler exists.
    loopback_.start();
  }
  // Tests compare the URLs the delegate records against this full loopback form, never against the
  // bare path.
  std::string url(const std::string& path) const { return loopback_.url(path); }

 private:
  webkit_test::LoopbackServer loopback_;
};

// SetUp links the view and delegate both ways, through web_view= on the delegate and the four
// delegate setters on the view, so the view's callbacks arrive as delegate events.
class WebViewDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both initialisers run before any class_named lookup below.
    tessarine::init_webview_ext();
    tessarine::init_webview_delegate();
    view = rt::class_named("WebView").new_instance();
    rt::send(view, "init:", rt::dict());
    delegate = rt::class_named("QLFWebViewDelegate").new_instance();
    // The singleton method replaces the delegate's own send_notification, so each notification is
    // kept here as its name plus the inspected payload instead of being posted; the last test uses
    // a delegate without this override to see real posting.
    delegate.as<rt::Object>()->define_singleton_method(
        "send_notification", [this](rt::Object&, rt::Args args, const Value&) {
          notifications.push_back(args[0].to_text() + " " + args[1].inspect());
          return Value();
        });
    rt::send(delegate, "web_view=", view);
    // setup: creates the delegate's logs; PushEventEdgeCases shows that push_event: raises on a
    // delegate that was never set up.
    rt::send(delegate, "setup:", rt::dict());
    for (const char* setter :
         {"setFrameLoadDelegate:", "setResourceLoadDelegate:", "setPolicyDelegate:", "setUIDelegate:"})
      rt::send(view, setter, delegate);
  }
  // Returns once isLoading turns false. A client redirect can start another load afterwards, so a
  // test that expects one waits again for its own condition.
  void load(const std::string& path) {
    rt::send(view, "setMainFrameURL:", pages.url(path));
    // ASSERT_TRUE inside this helper only returns from the helper when the wait gives up; the
    // calling test goes on but is marked failed.
    ASSERT_TRUE(env.run_until([&] { return !rt::send(view, "isLoading").truthy(); }));
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    // Each event record is a dictionary whose name sits under the :name symbol.
    for (const Value& record : *rt::send(delegate, "events").as_list())
      names.push_back(record.as_dict()->get(Symbol("name")).to_text());
    return names;
  }
  Value get(const char* key) { return rt::send(delegate, key); }

  // Members are built in declaration order, so the task environment exists before Pages starts its
  // server and is destroyed after it.
  platform::TaskEnvironment env;
  Pages pages;
  Value view;
  Value delegate;
  std::vector<std::string> notifications;
};

TEST_F(WebViewDelegateTest, ALoadIsRecordedWithItsStateTitleHandlersAndNotifications) {
  std::vector<Value> states;
  // The handle is held in a named local so the observation lasts for the whole test.
  const auto observation = rt::observe(delegate.as_object(), "state",
                                       [&](const Value&, const Value& now, const Value&) { states.push_back(now); });
  std::vector<std::string> handled;
  rt::send(delegate, "success_handler=", rt::callable([&](rt::Args a) { handled.push_back("ok " + a[0].to_text()); }));
  rt::send(delegate, "fail_handler=", rt::callable([&](rt::Args a) { handled.push_back("fail " + a[0].to_text()); }));
  load("/a");
  const std::string a = pages.url("/a");
  // The navigation decision itself went to the previous log when the load started its logs.
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"didStartProvisionalLoad", "willSendRequestForRedirectResponse",
                                      "policyForMimeType", "didCommitLoad", "didClearWindowObject", "didReceiveTitle",
                                      "didFinishLoadingResource", "didFinishLoadMainFrame"}));
  EXPECT_EQ(get("state"), Value(Symbol("loaded")));
  // Exactly two transitions are expected, with no repeated or intermediate state.
  EXPECT_EQ(states, (std::vector<Value>{Symbol("loading"), Symbol("loaded")}));
  EXPECT_EQ(get("url"), Value(a));
  EXPECT_EQ(get("title"), Value("Page A"));
  // The success handler runs once with the loaded URL, and afterwards both handlers are nil, so
  // the fail handler is dropped even though it never ran.
  EXPECT_EQ(handled, std::vector<std::string>{"ok " + a});
  EXPECT_TRUE(get("success_handler").is_nil());
  EXPECT_TRUE(get("fail_handler").is_nil());
  EXPECT_EQ(notifications,
            (std::vector<std::string>{"Load_request_notification " + Value(a).inspect(),
                                      "Title_received_notification " +
                                          Value(rt::dict({{Symbol("url"), a}, {Symbol("title"), "Page A"}})).inspect(),
                                      "Url_load_finished_notification " + Value(a).inspect()}));
  // Every event of this load carries the same page URL.
  for (const Value& record : *get("events").as_list()) EXPECT_EQ(record.as_dict()->get(Symbol("url")), Value(a));
  // The current history item is taken at the next navigation decision.
  EXPECT_TRUE(get("history_item").is_nil());
  load("/b");
  // After /b is loaded, the recorded item equals the back-list page, which is the item for /a.
  EXPECT_EQ(get("history_item"), rt::send(rt::send(view, "bf_list"), "back_page"));
  EXPECT_FALSE(get("history_item").is_nil());
}

TEST_F(WebViewDelegateTest, ServerAndClientRedirectsAreCollected) {
  load("/moved");
  // Only the URL that was redirected from is collected; the target, /a, is the one whose title is
  // read.
  EXPECT_EQ(get("redirections"), Value(rt::list({pages.url("/moved")})));
  EXPECT_EQ(get("title"), Value("Page A"));
  load("/script");
  // load returns when the /script page stops loading, but its script then navigates to /b, so the
  // test waits again for that title and for the loaded state.
  ASSERT_TRUE(
      env.run_until([&] { return get("title") == Value("Page B") && get("state") == Value(Symbol("loaded")); }));
  // The client redirect belonged to the load of /script, now the previous one.
  EXPECT_EQ(rt::send(delegate, "redirect_info"),
            Value(pages.url("/b") + ": " + Value(rt::list({pages.url("/script")})).inspect()));
}

TEST_F(WebViewDelegateTest, ASubFrameFailureIsRecordedButOnlyTheMainFramesEndsTheLoad) {
  std::vector<std::string> handled;
  std::vector<Value> states;
  const auto observation = rt::observe(delegate.as_object(), "state",
                                       [&](const Value&, const Value& now, const Value&) { states.push_back(now); });
  rt::send(delegate, "fail_handler=", rt::callable([&](rt::Args a) { handled.push_back("fail " + a[0].to_text()); }));
  rt::send(delegate, "success_handler=", rt::callable([&](rt::Args a) { handled.push_back("ok " + a[0].to_text()); }));
  load("/bad-frame");
  // Only the success handler runs: the failed sub-frame is logged but does not end the load, and
  // no failure state appears between loading and loaded.
  EXPECT_EQ(handled, std::vector<std::string>{"ok " + pages.url("/bad-frame")});
  EXPECT_EQ(states, (std::vector<Value>{Symbol("loading"), Symbol("loaded")}));
  const auto names = event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "provisionalLoadFailed"), names.end());
}

TEST_F(WebViewDelegateTest, AHandlerRunsOnceEvenWhenItStopsTheLoadAndTheHandlersItSetsStay) {
  platform::LogCapture capture;
  std::vector<std::string> handled;
  const Value next = rt::callable([&](rt::Args) { handled.push_back("next"); });
  // The handler re-enters the delegate by stopping the failed load's page, then sets the next one.
  rt::send(delegate, "fail_handler=", rt::callable([&](rt::Args a) {
             handled.push_back("fail " + a[0].to_text());
             rt::send(view, "stopLoading:", Value());
             rt::send(delegate, "push_event:", "loadFailed");
             rt::send(delegate, "fail_handler=", next);
           }));
  // The event is pushed directly with no load, so the URL passed to the handler prints empty,
  // giving "fail " below.
  rt::send(delegate, "push_event:", "loadFailed");
  // The nested loadFailed from inside the handler calls nothing more, so the old handler must be
  // cleared before it is called.
  EXPECT_EQ(handled, std::vector<std::string>{"fail "});
  // The handler set during the call is kept because it was assigned after the clearing.
  EXPECT_EQ(get("fail_handler"), next);
  // A raising handler ran once too: it is gone, and the failure is reported.
  rt::send(delegate,
           "success_handler=", rt::callable([](rt::Args) -> Value { throw rt::RuntimeError("handler broke"); }));
  // A raising handler is not retried; both handlers, including the one kept above, end up nil.
  rt::send(delegate, "push_event:", "didFinishLoadMainFrame");
  EXPECT_TRUE(get("success_handler").is_nil());
  EXPECT_TRUE(get("fail_handler").is_nil());
  bool reported = false;
  for (const auto& line : capture.texts(platform::LogSink::terminal))
    reported |= line.find("while handling WebView events.") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(WebViewDelegateTest, NavigationsFollowTheFirstMatchingPattern) {
  platform::LogCapture capture;
  const Value regexp = rt::class_named("Regexp").make_instance("/blo+cked$");
  std::vector<std::string> asked;
  // Patterns are tried in insertion order. /blocked also contains "/b", so it reaches the regular
  // expression first and is ignored, and /b matches its text key before the address key that every
  // loopback URL contains.
  auto table = rt::dict({{regexp, Symbol("ignore")},
                         {"/b", rt::callable([&](rt::Args a) {
                            asked.push_back(a[0].to_text());
                            // A callable policy gets the URL and the decision listener and must
                            // answer the listener itself, here with use.
                            rt::send(a[1], "use");
                          })},
                         {"127.0.0.1", Symbol("load")}});
  rt::send(delegate, "policies_by_pattern=", table);
  load("/blocked");
  // An ignored navigation never loads, so no title is recorded.
  EXPECT_TRUE(get("title").is_nil());
  load("/b");
  EXPECT_EQ(asked, std::vector<std::string>{pages.url("/b")});
  EXPECT_EQ(get("title"), Value("Page B"));
  load("/a");
  EXPECT_EQ(get("title"), Value("Page A"));
  const auto lines = capture.texts(platform::LogSink::terminal);
  // Each policy decision is logged to the terminal as "policy for <url>: <decision>".
  EXPECT_NE(std::find(lines.begin(), lines.end(), "policy for " + pages.url("/blocked") + ": ignore"), lines.end());
}

TEST_F(WebViewDelegateTest, ARaisingOrUnknownPolicyStillAnswersTheListenerWithIgnore) {
  platform::LogCapture capture;
  for (const Value& policy : {Value(rt::callable([](rt::Args) -> Value { throw rt::RuntimeError("policy broke"); })),
                              Value(Symbol("maybe"))}) {
    rt::send(delegate, "policies_by_pattern=", rt::dict({{"/a", policy}}));
    bool decided = false;
    auto listener = std::make_shared<platform::WebPolicyDecisionListener>(
        [&](platform::PolicyDecision d) { decided = d == platform::PolicyDecision::ignore; });
    rt::send(delegate, "apply_policy:", pages.url("/a"), listener);
    EXPECT_TRUE(decided) << policy.inspect();
  }
  capture.flush();
}

TEST_F(WebViewDelegateTest, LiteralTextPatternsNeverReadAsExpressions) {
  // A text pattern matches as a plain substring: the dot matches only a dot and not any character,
  // and an unbalanced parenthesis simply fails to match instead of raising.
  EXPECT_TRUE(tessarine::url_pattern_matches("a.b", "http://x/a.b"));
  EXPECT_FALSE(tessarine::url_pattern_matches("a.b", "http://x/aXb"));
  EXPECT_FALSE(tessarine::url_pattern_matches("(", "http://x/"));
  // 1 << 20 is 1,048,576 letters, so the check below proves that this nested-quantifier expression
  // finishes over a long URL and still matches.
  const std::string long_url = "http://x/" + std::string(1 << 20, 'a');
  EXPECT_TRUE(rt::class_named("Regexp").make_instance("(a+)+$")->send("match?", long_url).truthy());
  // A Regexp built from the same unbalanced text raises, unlike the literal pattern above.
  EXPECT_THROW(rt::class_named("Regexp").make_instance("("), rt::ArgumentError);
}

TEST_F(WebViewDelegateTest, PushEventEdgeCases) {
  platform::LogCapture capture;
  // A navigation without the original URL key; the first decision starts new logs.
  const auto info = rt::dict({{std::string(platform::WebActionNavigationTypeKey), 0}});
  rt::send(delegate, "push_event:", "decidePolicyForNavigation",
           rt::dict({{Symbol("action_info"), info}, {Symbol("new_url"), "no WebActionOriginalURLKey"}}));
  EXPECT_EQ(get("url"), Value("no WebActionOriginalURLKey"));
  // The first decision clears the logs and is not recorded in them.
  EXPECT_TRUE(get("events").as_list()->empty());
  // The single notification is the load request.
  EXPECT_EQ(notifications.size(), 1u);  // a followed link
  // While loading, a decision keeps the logs.
  rt::send(delegate, "push_event:", "didStartProvisionalLoad", rt::dict());
  rt::send(delegate, "push_event:", "decidePolicyForNavigation", rt::dict({{Symbol("action_info"), info}}));
  // Once a load has started, a decision no longer clears the logs, so both events stay recorded.
  EXPECT_EQ(get("events").as_list()->size(), 2u);
  // A redirect without a from_url adds nothing; an unknown event is only recorded.
  rt::send(delegate, "push_event:", "willSendRequestForRedirectResponse", rt::dict({{Symbol("to_url"), "x"}}));
  rt::send(delegate, "push_event:", "somethingElse");
  EXPECT_TRUE(get("redirections").as_list()->empty());
  // The redirect without from_url and the unknown event are each still logged, making four events.
  EXPECT_EQ(get("events").as_list()->size(), 4u);
  // Before setup: nothing to record into.
  const Value fresh = rt::class_named("QLFWebViewDelegate").new_instance();
  // With no URL and no redirections, both parts of the text are empty.
  EXPECT_EQ(rt::send(fresh, "redirect_info"), Value(": "));
  EXPECT_THROW(rt::send(fresh, "push_event:", "didCommitLoad"), rt::Exception);
}

TEST_F(WebViewDelegateTest, NewWindowsAreAllowedAndAnsweredWithTheSameView) {
  // A request for a new window gets the same view back instead of a new one.
  EXPECT_EQ(rt::send(delegate, "webView:createWebViewWithRequest:", view, Value()), view);
  EXPECT_FALSE(rt::send(delegate, "webViewIsResizable:", view).truthy());
  // The request is recorded as a delegate event.
  EXPECT_EQ(event_names(), std::vector<std::string>{"createWebViewWithRequest"});
}

// Of the two items for /a, the current one is found, so it answers 0; the /moved item is one step
// forward (1), /b is one step back (-1), and a URL with no item gives nil rather than a number.
TEST_F(WebViewDelegateTest, BackForwardIndexesAndTheViewOperations) {
  for (const char* path : {"/a", "/b", "/a", "/moved"}) load(path);
  // Items: a, b, a, moved (now showing a); back twice to the second a.
  ASSERT_TRUE(rt::send(view, "goBack").truthy());
  // goBack only starts the navigation, so the test waits until loading ends before reading the
  // list.
  ASSERT_TRUE(env.run_until([&] { return !rt::send(view, "isLoading").truthy(); }));
  const Value list = rt::send(view, "bf_list");
  const auto url = [&](const std::string& path) { return Value(platform::Url::from_string(pages.url(path))); };
  EXPECT_EQ(rt::send(list, "index:", url("/a")), Value(0));
  EXPECT_EQ(rt::send(list, "index:", url("/moved")), Value(1));
  EXPECT_EQ(rt::send(list, "index:", url("/b")), Value(-1));
  EXPECT_TRUE(rt::send(list, "index:", url("/nowhere")).is_nil());
  // An item a client made is found by its URL too.
  const Value made = rt::class_named("WebHistoryItem").new_instance();
  rt::send(made, "initWithURLString:title:lastVisitedTimeInterval:", pages.url("/made"), "Made", 0.0);
  rt::send(list, "addItem:", made);
  // addItem: makes the client's item current, so its URL answers 0.
  EXPECT_EQ(rt::send(list, "index:", url("/made")), Value(0));
  // head shows the current item and the back item.
  EXPECT_EQ(rt::send(list, "head"), Value("current: " + rt::send(list, "currentItem").to_text() +
                                          ", back: " + rt::send(list, "backItem").to_text()));
  EXPECT_EQ(rt::send(view, "url"), Value(pages.url("/a")));
  EXPECT_EQ(rt::send(view, "delegate"), delegate);
  const Value item = rt::send(list, "current_page");
  EXPECT_TRUE(rt::send(item, "thumbnail").is_nil());
  rt::send(item, "thumbnail=", "pixels");
  EXPECT_EQ(rt::send(item, "thumbnail"), Value("pixels"));
  // make_first_responder answers nil.
  EXPECT_TRUE(rt::send(view, "make_first_responder").is_nil());
}

TEST_F(WebViewDelegateTest, InitWithAUrlStartsLoadingAtOnce) {
  const Value other = rt::class_named("WebView").new_instance();
  const rt::Rect frame{{10, 20}, {300, 200}};
  rt::send(other, "init:",
           rt::dict({{Symbol("url"), pages.url("/a")}, {Symbol("frame_name"), "main"}, {Symbol("frame"), frame}}));
  EXPECT_TRUE(other.as_object()->is_a("NSView"));
  EXPECT_EQ(rt::send(other, "frame"), Value(frame));
  // Loading has already begun when init: returns, before the event loop has run.
  EXPECT_TRUE(rt::send(other, "isLoading").truthy());
  ASSERT_TRUE(env.run_until([&] { return rt::send(other, "mainFrameTitle") == Value("Page A"); }));
  // The frame_name given to init: becomes the main frame's name.
  EXPECT_EQ(rt::send(rt::send(other, "mainFrame"), "name"), Value("main"));
}

TEST_F(WebViewDelegateTest, NotificationsReachObserversOfTheDefaultCentreWithTheDelegateAsSender) {
  tessarine::init_notification_center();
  // This delegate keeps its own send_notification, so the notifications go to the default centre
  // instead of the fixture's recorder.
  const Value plain = rt::class_named("QLFWebViewDelegate").new_instance();
  rt::send(plain, "setup:", rt::dict());
  std::vector<std::string> seen;
  const rt::ObjectRef observer = rt::root_class().new_instance();
  for (const char* name : {tessarine::Load_request_notification, tessarine::Url_load_finished_notification})
    tessarine::watch_notification(*observer, std::string(name), plain, nullptr, rt::callable([&](rt::Args a) {
      const auto note = a[0].as<platform::Notification>();
      seen.push_back(note->name() + " " + note->user_info().to_text());
    }));
  // The load request is sent at the decision and the finish at didFinishLoadMainFrame, each with
  // the URL as user info.
  rt::send(plain, "push_event:", "decidePolicyForNavigation", rt::dict({{Symbol("new_url"), "http://x/"}}));
  rt::send(plain, "push_event:", "didStartProvisionalLoad");
  rt::send(plain, "push_event:", "didFinishLoadMainFrame");
  EXPECT_EQ(seen, (std::vector<std::string>{"Load_request_notification http://x/",
                                            "Url_load_finished_notification http://x/"}));
}

}  // namespace
