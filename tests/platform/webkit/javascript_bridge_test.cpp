// The JavaScript bridge between a web view's pages and the application, with pages served on
// loopback.
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "platform/task_environment.hpp"
#include "platform/webkit/javascript_bridge.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// The web-view delegate given to the bridge: records the callbacks it gets and ignores
// navigations to "/blocked".
class BridgeDelegate : public rt::Object {
 public:
  // Selectors, or "navigate <url>" entries, in the order the delegate received them.
  std::vector<std::string> lines;
};

// SetUp calls this for every test; the static flag defines the class only once per process.
void define_bridge_delegate() {
  static bool done = false;
  if (done) return;
  done = true;
  rt::Class& cls = rt::define_class<BridgeDelegate>("TestBridgeDelegate");
  // The last selector is split over two literals, which the compiler joins into one name.
  for (const char* name :
       {"webView:didClearWindowObject:forFrame:", "webView:didFinishLoadForFrame:", "webView:didCommitLoadForFrame:",
        "webView:decidePolicyForMIMEType:request:frame:"
        "decisionListener:"}) {
    const std::string selector = name;
    // Each method captures its own selector by value, so one lambda records whichever name it was
    // defined under.
    cls.define_method(rt::Symbol(selector), [selector](rt::Object& self, rt::Args args, const rt::Value&) {
      static_cast<BridgeDelegate&>(self).lines.push_back(selector);
      // The MIME-type policy method answers its listener, args[4], with "use"; the last test
      // checks that this call never arrives.
      if (selector.starts_with("webView:decidePolicy")) rt::send(args[4], "use");
      return rt::Value();
    });
  }
  // The navigation policy records the URL and ignores only URLs ending in "/blocked"; the last
  // test uses this to check that the delegate's decisions take effect.
  cls.define_method("webView:decidePolicyForNavigationAction:request:frame:decisionListener:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      const std::string url = rt::send(rt::send(args[2], "URL"), "absoluteString").to_text();
                      static_cast<BridgeDelegate&>(self).lines.push_back("navigate " + url);
                      rt::send(args[4], url.ends_with("/blocked") ? "ignore" : "use");
                      return rt::Value();
                    });
}

class JavascriptBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bridge's setup and the delegate class must both exist before a bridge or delegate is
    // made at the end of SetUp.
    init_javascript_bridge();
    define_bridge_delegate();
    const auto page = [this](const std::string& body) {
      // The body is copied into the handler, so it outlives SetUp.
      return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); };
    };
    auto& routes = loopback.server();
    routes.Get("/plain", page("<title>Plain</title>"));
    routes.Get("/blocked", page("<title>Blocked</title>"));
    // "/send" sends one message with a callback and one without; portSeen records whether the
    // page's own script can see the port the bridge uses.
    routes.Get("/send", page(R"(<script>
      window.portSeen = typeof window.__webViewJavascriptBridgePort;
      WebViewJavascriptBridge.send({greeting: 'hi', list: [1, 2]}, function (answer) { window.answer = answer; });
      WebViewJavascriptBridge.send('no reply wanted');
    </script>)"));
    // Sends code as data: it must come back as the same text without ever running.
    routes.Get("/code", page(R"(<script>
      var text = "x'); window.ran = true; ('\" \\ \u2028 <\/script>";
      WebViewJavascriptBridge.send(text, function (answer) { window.same = (answer === text); });
    </script>)"));
    // "/receive" registers the page's handler; it stores the data and echoes it back as {back:
    // data} only when a reply function comes with it.
    routes.Get("/receive", page(R"(<script>
      WebViewJavascriptBridge.init(function (data, reply) { window.got = data; if (reply) reply({back: data}); });
    </script>)"));
    loopback.start();
    view = rt::make<WebView>();
    // The handler stores each message (args[0]) and its reply callable or nil (args[1]) at the
    // same index, so reply(i) answers the i-th message.
    bridge = WebViewJavascriptBridge::make(view, delegate, rt::callable([this](rt::Args args) {
                                             received.push_back(args[0]);
                                             replies.push_back(args[1]);
                                           }));
  }
  void load(const std::string& path) {
    view->set_main_frame_url(loopback.url(path));
    // Runs the loop until the view stops loading; a failed assertion returns from this helper
    // only.
    ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }));
  }
  rt::Value page_value(const std::string& script) { return view->main_frame()->page()->evaluate(script).value; }
  // at() throws on an index with no message; the answer is passed as a one-element argument span.
  void reply(std::size_t i, const rt::Value& answer) { replies.at(i).as_callable()->call({&answer, 1}); }

  TaskEnvironment env;
  webkit_test::LoopbackServer loopback;
  // Members are destroyed in reverse order, so the bridge and the view go before the delegate and
  // the server.
  std::shared_ptr<BridgeDelegate> delegate = rt::make<BridgeDelegate>();
  std::shared_ptr<WebView> view;
  std::shared_ptr<WebViewJavascriptBridge> bridge;
  std::vector<rt::Value> received;
  std::vector<rt::Value> replies;
};

TEST_F(JavascriptBridgeTest, APageSendsDataToTheHandlerAndItsCallbackGetsTheReply) {
  load("/send");
  // Both messages from "/send" reach the handler.
  ASSERT_TRUE(env.run_until([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0], rt::Value(rt::dict({{"greeting", "hi"}, {"list", rt::list({1, 2})}})));
  EXPECT_EQ(received[1], rt::Value("no reply wanted"));
  // Only the message sent with a callback gets a callable to reply with; the other gets nil.
  EXPECT_TRUE(replies[0].is(rt::Kind::callable));
  EXPECT_TRUE(replies[1].is_nil());
  // The page's own scripts never see the port the script side talks through.
  EXPECT_EQ(page_value("window.portSeen"), rt::Value("undefined"));

  // The reply is checked with no loop turn, so it reaches the page's callback within the call.
  reply(0, rt::dict({{"ok", true}, {"n", 3}}));
  EXPECT_EQ(page_value("JSON.stringify(window.answer)"), rt::Value(R"({"ok":true,"n":3})"));
}

TEST_F(JavascriptBridgeTest, ASecondBridgeOnTheViewIsRefusedAndTheFirstKeepsWorking) {
  // Only one bridge per view: a second make throws rt::RuntimeError, and the first bridge goes on
  // working.
  EXPECT_THROW(WebViewJavascriptBridge::make(view, delegate, rt::callable([](rt::Args) {})), rt::RuntimeError);
  load("/send");
  ASSERT_TRUE(env.run_until([&] { return received.size() == 2; }));
  EXPECT_EQ(page_value("window.portSeen"), rt::Value("undefined"));
  // A message past the bound ends in the page with an error.
  EXPECT_EQ(page_value("try { WebViewJavascriptBridge.send(new Array(20 << 20).join('x')); 'sent' }"
                       " catch (e) { 'refused' }"),
            rt::Value("refused"));
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(JavascriptBridgeTest, MessagesAreDataNeverRunAsScript) {
  load("/code");
  ASSERT_TRUE(env.run_until([&] { return received.size() == 1; }));
  // The text arrives as the page built it after escape processing (the "<\/script>" in the source
  // becomes "</script>"), including the U+2028 character.
  EXPECT_EQ(received[0], rt::Value("x'); window.ran = true; ('\" \\ \u2028 </script>"));
  // Echoing the text back: window.same being true shows it came back unchanged, and window.ran
  // staying undefined shows none of it ran.
  reply(0, received[0]);
  EXPECT_EQ(page_value("window.same"), rt::Value(true));
  EXPECT_EQ(page_value("typeof window.ran"), rt::Value("undefined"));
  // The page cannot put another bridge in place of its own.
  EXPECT_EQ(page_value("window.WebViewJavascriptBridge = null; typeof WebViewJavascriptBridge.send"),
            rt::Value("function"));
}

TEST_F(JavascriptBridgeTest, AReplyReachesOnlyThePageThatSentTheMessage) {
  load("/send");
  ASSERT_TRUE(env.run_until([&] { return received.size() == 2; }));
  // The next page sends with a callback of the same number as the first page's.
  load("/send");
  ASSERT_TRUE(env.run_until([&] { return received.size() == 4; }));
  // Reply 0 belongs to the first page, which is gone; even after the queue drains, the current
  // page's answer stays undefined.
  reply(0, "for the first page");
  env.run_until_idle();
  EXPECT_EQ(page_value("typeof window.answer"), rt::Value("undefined"));
  // Index 2 is the current page's first message, which carries the callback with the same number.
  reply(2, "for this page");
  EXPECT_EQ(page_value("window.answer"), rt::Value("for this page"));
}

TEST_F(JavascriptBridgeTest, TheApplicationSendsToThePageAndGetsItsReply) {
  load("/receive");
  std::vector<rt::Value> answers;
  // The reply callback records what the page's handler answers.
  bridge->send("hello", rt::Value(rt::callable([&](rt::Args args) { answers.push_back(args[0]); })));
  // Checked with no loop turn: with a handler in place, the message reaches the page within
  // send().
  EXPECT_EQ(page_value("window.got"), rt::Value("hello"));
  // The page's reply comes back only through the loop.
  ASSERT_TRUE(env.run_until([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], rt::Value(rt::dict({{"back", "hello"}})));

  // Sent before the page's handler exists, a message waits for it.
  load("/plain");
  // A nil second argument sends without asking for a reply.
  bridge->send(rt::list({1, "two"}), rt::Value());
  EXPECT_EQ(page_value("typeof window.got"), rt::Value("undefined"));
  // Registering the handler delivers the waiting message at once; the page stores it as JSON text.
  page_value("WebViewJavascriptBridge.init(function (data) { window.got = JSON.stringify(data); })");
  EXPECT_EQ(page_value("window.got"), rt::Value(R"([1,"two"])"));
}

TEST_F(JavascriptBridgeTest, TheBridgeTakesTheDelegateSlotsAndHandsItsCallbacksOn) {
  // The bridge puts itself in all four of the view's delegate slots.
  for (const auto slot : {WebView::Delegate::frame_load, WebView::Delegate::resource_load, WebView::Delegate::policy,
                          WebView::Delegate::ui})
    EXPECT_EQ(view->delegate(slot), rt::Value(bridge));
  load("/plain");
  // What the bridge does not answer itself (the commit, the MIME type) never reaches it.
  EXPECT_EQ(delegate->lines,
            (std::vector<std::string>{"navigate " + loopback.url("/plain"),
                                      "webView:didClearWindowObject:forFrame:", "webView:didFinishLoadForFrame:"}));
  // The delegate's navigation decisions hold.
  load("/blocked");
  // The ignored navigation leaves the main frame on "/plain".
  EXPECT_EQ(view->main_frame_url(), loopback.url("/plain"));

  // Without the delegate, navigations are used. (A bridge that has gone leaves room for another.)
  bridge.reset();
  // No delegate and no handler; navigations to "/blocked" now go through.
  bridge = WebViewJavascriptBridge::make(view, rt::Value(), nullptr);
  load("/blocked");
  EXPECT_EQ(view->main_frame_url(), loopback.url("/blocked"));
}

}  // namespace
}  // namespace platform
