// The JavaScript bridge handing the web view's callbacks on to the kit's web-view delegate.
#include "tessarine/webkit/osx/js_bridge.hpp"

#include <gtest/gtest.h>

#include "../../../platform/webkit/loopback_server.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using platform::LogSink;
using rt::Symbol;
using rt::Value;

// The eleven callbacks forwarded by name, with the number of their arguments.
const std::pair<const char*, int> forwarded[] = {
    {"webView:didStartProvisionalLoadForFrame:", 2},
    {"webView:didFailProvisionalLoadWithError:forFrame:", 3},
    {"webView:didReceiveTitle:forFrame:", 3},
    {"webView:decidePolicyForMIMEType:request:frame:decisionListener:", 5},
    {"webView:willPerformClientRedirectToURL:delay:fireDate:forFrame:", 5},
    {"webView:didCancelClientRedirectForFrame:", 2},
    {"webView:didReceiveServerRedirectForProvisionalLoadForFrame:", 2},
    {"webView:createWebViewWithRequest:", 2},
    {"webViewShow:", 1},
    {"webView:decidePolicyForNewWindowAction:request:newFrameName:decisionListener:", 5},
    {"webView:unableToImplementPolicyWithError:frame:", 3},
};
// A callback outside the eleven that the bridge does not handle itself.
constexpr const char* delegated = "webView:didCommitLoadForFrame:";

// What the recording delegates were sent: "<name> <selector> <arguments>".
std::vector<std::string> calls;

// A delegate that records what it is sent and answers "<name> <selector>"; every message it
// answers raises when its name is "failing".
rt::ObjectRef recording_delegate(const std::string& name) {
  // Defined once per process with one method for the delegated selector and one for each forwarded
  // selector. Each lambda captures its selector by value, so every method knows its own name.
  rt::Class* cls = rt::find_class("BridgeTestDelegate");
  if (!cls) {
    cls = &rt::define_class("BridgeTestDelegate");
    std::vector<std::string> selectors = {delegated};
    for (const auto& [selector, arity] : forwarded) selectors.emplace_back(selector);
    for (const std::string& selector : selectors) {
      // Each method records "<name> <selector> <argument texts>" in `calls` and answers "<name>
      // <selector>", which lets a test tell which delegate a bridge reached.
      cls->define_method(Symbol(selector), [selector](rt::Object& self, rt::Args args, const Value&) -> Value {
        const std::string who = self.field("name").to_text();
        // The throw comes before the record, so a failing delegate leaves `calls` unchanged.
        if (who == "failing") throw rt::RuntimeError("delegate failed");
        std::string line = who + " " + selector;
        for (const Value& arg : args) line += " " + arg.to_text();
        calls.push_back(line);
        return who + " " + selector;
      });
    }
  }
  rt::ObjectRef delegate = cls->new_instance();
  // The name is read on every call, so two instances of the one class answer differently.
  delegate->set_field("name", name);
  return delegate;
}

class JsBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `calls` is global, so it is cleared before each test.
    calls.clear();
    view = rt::class_named("WebView").new_instance();
    rt::send(view, "init:", rt::dict());
  }
  // A web view takes one bridge, so each further bridge gets a web view of its own.
  Value make_bridge(const Value& delegate, const Value& on = Value()) {
    const Value bridge =
        rt::class_named("WebViewJavascriptBridge")
            .send("bridgeForWebView:webViewDelegate:handler:", on.is_nil() ? view : on, delegate, Value());
    rt::send(bridge, "web_view_delegate=", delegate);
    return bridge;
  }
  // Answers n text arguments "a0" to "a<n-1>". For example, 3 gives a0, a1, a2.
  static std::vector<Value> arguments(int n) {
    std::vector<Value> args;
    for (int i = 0; i < n; ++i) args.emplace_back("a" + std::to_string(i));
    return args;
  }
  // Builds the record a recording delegate writes for these arguments. For example ("first",
  // "webViewShow:", 1) gives "first webViewShow: a0".
  static std::string line(const std::string& who, const std::string& selector, int n) {
    std::string text = who + " " + selector;
    for (int i = 0; i < n; ++i) text += " a" + std::to_string(i);
    return text;
  }

  platform::TaskEnvironment env;
  // The capture spans the whole test, so the log checks see every line written since SetUp.
  platform::LogCapture capture;
  Value view;
};

// The delegate is switched between rounds, and each round must reach only the current one. Every
// forwarded selector and the delegated one answer that delegate's reply, and the records arrive in
// the order sent.
TEST_F(JsBridgeTest, TheElevenAndTheDelegatedCallbacksGoToTheCurrentWebViewDelegate) {
  const rt::ObjectRef first = recording_delegate("first");
  const rt::ObjectRef second = recording_delegate("second");
  const Value bridge = make_bridge(first);
  EXPECT_EQ(rt::send(bridge, "web_view_delegate"), Value(first));
  for (const rt::ObjectRef& delegate : {first, second}) {
    rt::send(bridge, "web_view_delegate=", delegate);
    const std::string who = delegate->field("name").to_text();
    calls.clear();
    for (const auto& [selector, n] : forwarded) {
      const auto args = arguments(n);
      EXPECT_EQ(rt::send_args(bridge, selector, rt::Args(args.data(), args.size())), Value(who + " " + selector));
    }
    const auto args = arguments(2);
    // The bridge claims to respond to the delegated selector although, unlike the eleven, it has
    // no method of that name.
    EXPECT_TRUE(rt::responds_to(bridge, delegated));
    EXPECT_EQ(rt::send_args(bridge, delegated, rt::Args(args.data(), args.size())), Value(who + " " + delegated));
    std::vector<std::string> expected;
    for (const auto& [selector, n] : forwarded) expected.push_back(line(who, selector, n));
    expected.push_back(line(who, delegated, 2));
    EXPECT_EQ(calls, expected);
  }
  // Only the delegated one writes its line, once per delegate.
  EXPECT_EQ(capture.texts(LogSink::terminal), (std::vector<std::string>{std::string("delegating call ") + delegated,
                                                                        std::string("delegating call ") + delegated}));
}

// A forwarded call lets the delegate's exception reach the caller. The delegated call answers nil
// instead and writes exactly one system-log report naming the method and the error text.
TEST_F(JsBridgeTest, AForwardedFailureReachesTheCallerADelegatedOneIsReported) {
  const Value bridge = make_bridge(recording_delegate("failing"));
  const auto args = arguments(2);
  EXPECT_THROW(rt::send_args(bridge, forwarded[0].first, rt::Args(args.data(), args.size())), rt::Exception);
  EXPECT_EQ(rt::send_args(bridge, delegated, rt::Args(args.data(), args.size())), Value());
  const auto reports = capture.texts(LogSink::system_log);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(std::string("delegating method '") + delegated + "' to web_view_delegate"),
            std::string::npos);
  EXPECT_NE(reports[0].find("delegate failed"), std::string::npos);
}

// Two setups would loop if calls were passed on blindly: a bridge set as its own delegate, and two
// bridges set as each other's. A forwarded call must raise RuntimeError, a delegated one answer
// nil, and an unknown selector must not be reported as handled.
TEST_F(JsBridgeTest, ABridgeThatIsItsOwnDelegateOrItsDelegatesFailsInsteadOfRecursing) {
  // Each bridge needs a web view of its own.
  const auto new_view = [] { return rt::class_named("WebView").new_instance(); };
  const Value itself = make_bridge(Value());
  rt::send(itself, "web_view_delegate=", itself);
  // `second` is built with `first` as its delegate, and `first` is then pointed at `second`,
  // closing a cycle of two.
  const Value first = make_bridge(Value(), new_view()), second = make_bridge(first, new_view());
  rt::send(first, "web_view_delegate=", second);
  const auto args = arguments(2);
  for (const Value& bridge : {itself, first}) {
    EXPECT_THROW(rt::send_args(bridge, forwarded[0].first, rt::Args(args.data(), args.size())), rt::RuntimeError);
    EXPECT_EQ(rt::send_args(bridge, delegated, rt::Args(args.data(), args.size())), Value());
    EXPECT_FALSE(rt::responds_to(bridge, "shout"));
  }
  EXPECT_FALSE(capture.texts(LogSink::system_log).empty());  // the delegated ones were reported
}

// The kit's web-view delegate behind a bridge records a load as it does without one.
TEST_F(JsBridgeTest, EveryCallbackOfALoadReachesTheKitsDelegateThroughTheBridge) {
  // The page sends 'hello' through the bridge while it loads, so the wait below needs both the
  // load's end and that message.
  webkit_test::LoopbackServer loopback;
  loopback.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Page A</title><script>WebViewJavascriptBridge.send('hello');</script>", "text/html");
  });
  loopback.start();
  const Value delegate = rt::class_named("QLFWebViewDelegate").new_instance();
  // send_notification is replaced on this instance only, by a method that does nothing and answers
  // nil.
  delegate.as<rt::Object>()->define_singleton_method("send_notification",
                                                     [](rt::Object&, rt::Args, const Value&) { return Value(); });
  rt::send(delegate, "web_view=", view);
  rt::send(delegate, "setup:", rt::dict());
  std::vector<Value> messages;
  // The handler collects the first argument of each message the page sends.
  const Value bridge = rt::class_named("WebViewJavascriptBridge")
                           .send("bridgeForWebView:webViewDelegate:handler:", view, delegate,
                                 rt::callable([&](rt::Args args) { messages.push_back(args[0]); }));
  rt::send(bridge, "web_view_delegate=", delegate);
  std::vector<std::string> handled;
  // The success handler is expected to receive the loaded page's URL.
  rt::send(delegate, "success_handler=", rt::callable([&](rt::Args a) { handled.push_back(a[0].to_text()); }));

  rt::send(view, "setMainFrameURL:", loopback.url("/a"));
  ASSERT_TRUE(env.run_until([&] { return !rt::send(view, "isLoading").truthy() && messages.size() == 1; }));
  std::vector<std::string> events;
  // Each event record is a dict. Only its name is compared, as a list of the eight names in the
  // order the load produced them.
  for (const Value& record : *rt::send(delegate, "events").as_list())
    events.push_back(record.as_dict()->get(Symbol("name")).to_text());
  EXPECT_EQ(events,
            (std::vector<std::string>{"didStartProvisionalLoad", "willSendRequestForRedirectResponse",
                                      "policyForMimeType", "didCommitLoad", "didClearWindowObject", "didReceiveTitle",
                                      "didFinishLoadingResource", "didFinishLoadMainFrame"}));
  EXPECT_EQ(rt::send(delegate, "title"), Value("Page A"));
  EXPECT_EQ(handled, std::vector<std::string>{loopback.url("/a")});
  EXPECT_EQ(messages, std::vector<Value>{Value("hello")});
}

}  // namespace
