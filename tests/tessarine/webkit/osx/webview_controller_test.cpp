// The web-view controller driving a real web view, with its bridge and the kit's web-view delegate,
// against pages served on loopback.
#include "tessarine/webkit/osx/webview_controller.hpp"

#include <gtest/gtest.h>

#include "../../../platform/webkit/loopback_server.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "platform/url.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/legacy/string_idioms.hpp"

namespace {

using rt::Symbol;
using rt::Value;

// Failed loads with no candidates left end at this address, which settled_at then reports as
// failed.
const std::string placeholder = tessarine::web_view_placeholder_address;

// Pages on loopback; "/slow" answers only once released.
class Pages {
 public:
  // Routes are added before the server starts. /framed embeds an iframe under the reserved
  // .invalid domain, so only the inner frame fails.
  Pages() {
    auto& server = loopback_.server();
    server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>OK</title>", "text/html");
    });
    server.Get("/framed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Framed</title><iframe src='http://advert.invalid/'></iframe>", "text/html");
    });
    // The page's reply callback stores the controller's answer in window.answer, where a test can
    // read it back.
    server.Get("/talk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<script>WebViewJavascriptBridge.send('hi', function (a) { window.answer = a; });</script>",
                      "text/html");
    });
    // The handler blocks on the gate on the server's thread until release() opens it. This keeps a
    // load under way for as long as a test needs.
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      slow_.wait();
      res.set_content("<title>Slow</title>", "text/html");
    });
    loopback_.start();
  }
  // The gate opens in the destructor body, before either member is destroyed, so a /slow handler
  // still waiting can return while the server shuts down.
  ~Pages() { release(); }
  void release() { slow_.open(); }
  std::string url(const std::string& path) const { return loopback_.url(path); }

 private:
  webkit_test::Gate slow_;
  webkit_test::LoopbackServer loopback_;
};

// A function-local static defines the class once per process. default and set_default read and
// write the dict in the instance's `store` field.
rt::Class& client_class() {
  static rt::Class& cls = []() -> rt::Class& {
    rt::Class& c = rt::define_class("WebViewControllerTestClient");
    c.include(*rt::find_module("ComponentClient"));
    c.def("default", [](rt::Object& self, const Value& key) { return self.field("store").as_dict()->get(key); });
    c.def("set_default", [](rt::Object& self, const Value& key, const Value& value) {
      self.field("store").as_dict()->set(key, value);
    });
    return c;
  }();
  return cls;
}

class WebViewControllerTest : public ::testing::Test {
 protected:
  // The kit delegate takes all four delegate roles on the view. register: then answers the
  // download delegate, and component: answers the controller.
  void SetUp() override {
    view = rt::class_named("WebView").new_instance();
    rt::send(view, "init:", rt::dict());
    delegate = rt::class_named("QLFWebViewDelegate").new_instance();
    delegate.as<rt::Object>()->define_singleton_method("send_notification",
                                                       [](rt::Object&, rt::Args, const Value&) { return Value(); });
    rt::send(delegate, "web_view=", view);
    rt::send(delegate, "setup:", rt::dict());
    for (const char* setter :
         {"setFrameLoadDelegate:", "setResourceLoadDelegate:", "setPolicyDelegate:", "setUIDelegate:"})
      rt::send(view, setter, delegate);
    client = client_class().new_instance();
    // The store holds the downloads folder under the key the controller is expected to read. The
    // first test checks that the download delegate got it.
    client->set_field("store", rt::dict({{Symbol("WebViewController.downloads_path"), "/tmp/controller-downloads"}}));
    download_delegate = client->send("register:", cls(), rt::dict({{Symbol("web_view"), view}}));
    controller = client->send("component:", cls());
  }
  static Value cls() { return Value(rt::class_named("WebViewController").self()); }
  // Handlers recording "<name> <url>" into `handled`.
  Value recording(const std::string& name) {
    return rt::callable([this, name](rt::Args args) { handled.push_back(name + " " + args[0].to_text()); });
  }
  // The options argument is sent only when given, so both forms of load_url: are exercised.
  Value load_url(const Value& candidates, const Value& options = Value()) {
    return options.is_nil() ? rt::send(controller, "load_url:", candidates)
                            : rt::send(controller, "load_url:", candidates, options);
  }
  // Runs until the delegate's latest load, of `url`, has ended in `state`.
  [[nodiscard]] bool settled_at(const std::string& url, const char* state) {
    return env.run_until([&] {
      return rt::send(delegate, "url") == Value(url) && rt::send(delegate, "state") == Value(Symbol(state)) &&
             !rt::send(view, "isLoading").truthy();
    });
  }
  // Answers options whose handlers record under the given fail and success names.
  rt::DictRef handlers(const char* fail, const char* success) {
    return rt::dict({{Symbol("fail_handler"), recording(fail)}, {Symbol("success_handler"), recording(success)}});
  }

  platform::TaskEnvironment env;
  Pages pages;
  Value view;
  Value delegate;
  rt::ObjectRef client;
  Value download_delegate;
  Value controller;
  std::vector<std::string> handled;
};

// Setting dev_extras to true and then to nil turns the developer-extras preference on and off.
// After /talk loads, the controller's reply to the page's message must reach window.answer.
// Registering with nil collaborators raises.
TEST_F(WebViewControllerTest, SetUpPutsTheBridgeInFrontOfTheDelegateAndGivesADownloadDelegate) {
  ASSERT_TRUE(controller.is(rt::Kind::object));
  EXPECT_EQ(rt::send(controller, "log_level"), Value(Symbol("warn")));
  EXPECT_EQ(rt::send(view, "downloadDelegate"), download_delegate);
  EXPECT_EQ(controller.as<rt::Object>()->field("download_delegate"), download_delegate);
  EXPECT_EQ(rt::send(download_delegate, "downloads_path"), Value("/tmp/controller-downloads"));
  const Value bridge = controller.as<rt::Object>()->field("bridge");
  EXPECT_EQ(rt::send(view, "frameLoadDelegate"), bridge);
  EXPECT_EQ(rt::send(bridge, "web_view_delegate"), delegate);

  rt::send(controller, "dev_extras=", true);
  EXPECT_EQ(rt::send(rt::send(view, "preferences"), "developerExtrasEnabled"), Value(true));
  rt::send(controller, "dev_extras=", Value());
  EXPECT_EQ(rt::send(rt::send(view, "preferences"), "developerExtrasEnabled"), Value(false));

  // The page's messages reach the controller's handler, whose reply reaches the page.
  load_url(pages.url("/talk"));
  ASSERT_TRUE(env.run_until([&] {
    return rt::send(rt::send(view, "windowScriptObject"), "evaluateWebScript:", "window.answer") ==
           Value("Right back atcha");
  }));

  // Without collaborators there is no controller.
  EXPECT_THROW(client->send("register:", cls(), Value()), rt::Exception);
}

// With wc and browser_vc answering the host itself, the application delegate's
// wc.browser_vc.web_view resolves to `other`. init_bridge: answers that view's previous frame-load
// delegate, and the bridge takes its place.
TEST_F(WebViewControllerTest, WithoutAWebViewTheBridgeGoesInFrontOfTheApplicationDelegatesBrowserView) {
  // The host's wc, its browser_vc and that one's web_view: here one object answers all three.
  static rt::Class& host_class = []() -> rt::Class& {
    rt::Class& c = rt::define_class("WebViewControllerTestHost");
    c.def("wc", [](rt::Object& self) { return self.self_value(); });
    c.def("browser_vc", [](rt::Object& self) { return self.self_value(); });
    c.def("web_view", [](rt::Object& self) { return self.field("web_view"); });
    return c;
  }();
  const Value other = rt::class_named("WebView").new_instance();
  rt::send(other, "init:", rt::dict());
  const Value other_delegate = rt::class_named("QLFWebViewDelegate").new_instance();
  rt::send(other, "setFrameLoadDelegate:", other_delegate);
  const rt::ObjectRef host = host_class.new_instance();
  host->set_field("web_view", other);
  rt::send(Value(env.application()), "setDelegate:", host);

  EXPECT_EQ(rt::send(controller, "init_bridge:"), other_delegate);
  const Value bridge = controller.as<rt::Object>()->field("bridge");
  EXPECT_EQ(rt::send(other, "frameLoadDelegate"), bridge);
  EXPECT_EQ(rt::send(bridge, "web_view_delegate"), other_delegate);
}

// One failing candidate, given as text or as a one-item list, gets the same treatment. load_url:
// answers the candidate, the caller's fail handler runs once, and the placeholder then fails
// without anyone's handlers.
TEST_F(WebViewControllerTest, ASingleFailingCandidateLeadsToThePlaceholder) {
  for (const Value& candidates : {Value("http://nowhere.invalid/"), Value(rt::list({"http://nowhere.invalid/"}))}) {
    handled.clear();
    EXPECT_EQ(load_url(candidates, handlers("fail", "ok")), Value("http://nowhere.invalid/"));
    ASSERT_TRUE(env.run_until([&] { return !handled.empty(); }));
    ASSERT_TRUE(settled_at(placeholder, "failed")) << candidates.inspect();
    EXPECT_EQ(handled, std::vector<std::string>{"fail http://nowhere.invalid/"});
    // The placeholder's own failure runs nobody's handlers.
    EXPECT_TRUE(rt::send(delegate, "fail_handler").is_nil());
  }
}

// Nil candidates are skipped. The two .invalid hosts fail in turn before the third loads.
// load_url: answers the first candidate, and only the first failure runs the caller's handler.
TEST_F(WebViewControllerTest, FailingCandidatesAreTriedInOrderAndTheCallersHandlersRunForTheFirstOnly) {
  const std::string third = pages.url("/ok");
  const Value candidates = rt::list({"http://first.invalid/", Value(), "http://second.invalid/", third});
  EXPECT_EQ(load_url(candidates, handlers("fail", "ok")), Value("http://first.invalid/"));
  ASSERT_TRUE(settled_at(third, "loaded"));
  EXPECT_EQ(handled, std::vector<std::string>{"fail http://first.invalid/"});
  EXPECT_EQ(rt::send(view, "mainFrameURL"), Value(third));
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), Value("OK"));

  // The caller's success handler runs when the first candidate loads.
  handled.clear();
  // When a single candidate loads, the caller's success handler runs with its URL.
  load_url(third, handlers("fail", "ok"));
  ASSERT_TRUE(env.run_until([&] { return !handled.empty(); }));
  EXPECT_EQ(handled, std::vector<std::string>{"ok " + third});
}

TEST_F(WebViewControllerTest, AURLObjectLoadsByItsAbsoluteTextATextAsToUrlStringTurnsIt) {
  const std::string escaped = pages.url("/talk?q=a%20b");
  const Value url(std::shared_ptr<rt::Object>(platform::Url::from_string(escaped)));
  EXPECT_EQ(load_url(url), Value(escaped));
  ASSERT_TRUE(settled_at(escaped, "loaded"));

  // Without a scheme a text becomes an http URL.
  const std::string without_scheme = pages.url("/ok").substr(std::string("http://").size());
  EXPECT_EQ(load_url(without_scheme), Value(pages.url("/ok") + "?"));
  ASSERT_TRUE(env.run_until(
      [&] { return rt::send(view, "mainFrameTitle") == Value("OK") && !rt::send(view, "isLoading").truthy(); }));
  // A path becomes a file URL; this one names no file, so the placeholder follows.
  EXPECT_EQ(load_url("/no/such file"), Value("file:///no/such%20file"));
  ASSERT_TRUE(settled_at(placeholder, "failed"));
}

// A number or a symbol raises "urls <value> is a bad type". An empty list, or one holding only
// nils, raises "no urls available in <list>". Neither changes the delegate's fail handler or
// starts a load.
TEST_F(WebViewControllerTest, CandidatesOfAnotherKindOrNoneAtAllRaiseAndTouchNothing) {
  const Value marker = recording("marker");
  rt::send(delegate, "fail_handler=", marker);
  const auto message = [&](const Value& candidates) {
    try {
      load_url(candidates);
    } catch (const rt::Exception& error) {
      return std::string(error.what());
    }
    return std::string("nothing raised");
  };
  EXPECT_EQ(message(5), "urls 5 is a bad type");
  EXPECT_EQ(message(Symbol("u")), "urls " + Value(Symbol("u")).to_text() + " is a bad type");
  const Value empty = rt::list();
  const Value nothing = rt::list({Value(), Value()});
  EXPECT_EQ(message(empty), "no urls available in " + empty.to_text());
  EXPECT_EQ(message(nothing), "no urls available in " + nothing.to_text());
  EXPECT_EQ(rt::send(delegate, "fail_handler"), marker);
  EXPECT_FALSE(rt::send(view, "mainFrameURL").truthy());
}

// A second load starts while /slow is still loading. Only after it settles is the gate opened and
// the queue drained, so a late answer to the stopped load would be seen.
TEST_F(WebViewControllerTest, ALoadUnderWayIsStoppedBeforeTheNextLoadsHandlersAreGiven) {
  load_url(pages.url("/slow"), handlers("slow failed", "slow loaded"));
  ASSERT_TRUE(env.run_until([&] { return rt::send(delegate, "state") == Value(Symbol("loading")); }));
  const std::string ok = pages.url("/ok");
  load_url(ok, handlers("next failed", "next loaded"));
  ASSERT_TRUE(settled_at(ok, "loaded"));
  pages.release();
  env.run_until_idle();
  // The stopped load ran neither its own handlers nor the next load's.
  EXPECT_EQ(handled, std::vector<std::string>{"next loaded " + ok});
}

// The .invalid iframe fails, but the main frame still ends loaded with its own URL and title, and
// only the success handler runs.
TEST_F(WebViewControllerTest, AnInnerFrameFailureLeavesThePageLoadedAndRunsOnlyTheSuccessHandler) {
  const std::string framed = pages.url("/framed");
  load_url(framed, handlers("fail", "ok"));
  ASSERT_TRUE(settled_at(framed, "loaded"));
  env.run_until_idle();
  EXPECT_EQ(handled, std::vector<std::string>{"ok " + framed});
  EXPECT_EQ(rt::send(view, "mainFrameURL"), Value(framed));
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), Value("Framed"));
}

// Each fail handler starts a load of /ok. Neither the placeholder nor the next candidate may
// replace it, and the recovering load's success handler must run.
TEST_F(WebViewControllerTest, ALoadTheCallerStartsFromItsFailHandlerIsNotReplacedByTheFallback) {
  const std::string ok = pages.url("/ok");
  // Without candidates left the placeholder would follow; with some, the next would be queued.
  for (const Value& candidates :
       {Value("http://first.invalid/"), Value(rt::list({"http://first.invalid/", "http://second.invalid/"}))}) {
    SCOPED_TRACE(candidates.inspect());
    handled.clear();
    const Value recover = rt::callable([&](rt::Args args) {
      handled.push_back("fail " + args[0].to_text());
      load_url(ok, rt::dict({{Symbol("success_handler"), recording("recovered")}}));
    });
    load_url(candidates, rt::dict({{Symbol("fail_handler"), recover}}));
    ASSERT_TRUE(settled_at(ok, "loaded"));
    env.run_until_idle();
    EXPECT_EQ(handled, (std::vector<std::string>{"fail http://first.invalid/", "recovered " + ok}));
    EXPECT_EQ(rt::send(view, "mainFrameURL"), Value(ok));
    EXPECT_FALSE(rt::send(view, "isLoading").truthy());
  }
}

// The deliberate stop of /slow must not produce a "no fail handler set for" line. Any such line
// that does appear is also checked to be below warn. The second load has no handlers, so `handled`
// stays empty.
TEST_F(WebViewControllerTest, StoppingALoadOnPurposeIsNoWarning) {
  platform::LogCapture capture;
  load_url(pages.url("/slow"), handlers("slow failed", "slow loaded"));
  ASSERT_TRUE(env.run_until([&] { return rt::send(delegate, "state") == Value(Symbol("loading")); }));
  const std::string ok = pages.url("/ok");
  load_url(ok);
  ASSERT_TRUE(settled_at(ok, "loaded"));
  bool stop_seen = false;
  for (const auto& line : capture.lines()) {
    if (line.text.find("no fail handler set for") == std::string::npos) continue;
    stop_seen = true;
    EXPECT_LT(line.level, spdlog::level::warn) << line.text;
  }
  EXPECT_FALSE(stop_seen) << "the stopped load's failure was taken by the controller";
  EXPECT_TRUE(handled.empty());
}

// The holder size counts the items in the controller's procs_holder field, with nil counting as
// zero. While the chain runs it holds one list, and the nil given to chain: is passed over.
TEST_F(WebViewControllerTest, AChainedCallableRunsItsCallablesAndLeavesTheHolderAsItWas) {
  const auto holder_size = [&] {
    const Value holder = controller.as<rt::Object>()->field("procs_holder");
    return holder.is_nil() ? std::size_t{0} : holder.as_list()->items.size();
  };
  std::vector<std::string> ran;
  const Value first = rt::callable([&](rt::Args args) {
    ran.push_back("first " + args[0].to_text() + " " + args[1].to_text() + " holding " + std::to_string(holder_size()));
  });
  const Value second = rt::callable([&](rt::Args args) { ran.push_back("second " + args[0].to_text()); });
  const Value chained = rt::send(controller, "chain:", first, Value(), second);
  // `first` sees both arguments and a holder of one, and `second` then runs with the same
  // arguments.
  chained.as_callable()->call(std::array<Value, 2>{1, "b"});
  EXPECT_EQ(ran, (std::vector<std::string>{"first 1 b holding 1", "second 1"}));
  EXPECT_EQ(holder_size(), 0u);

  // A failure ends the run and leaves its list in the holder.
  ran.clear();
  // The failing callable throws before `second` can run, so `ran` stays empty and its list stays
  // in the holder.
  const Value failing = rt::callable([](rt::Args) -> Value { throw rt::RuntimeError("chained failure"); });
  const Value broken = rt::send(controller, "chain:", failing, second);
  EXPECT_THROW(broken.as_callable()->call(std::array<Value, 1>{1}), rt::Exception);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(holder_size(), 1u);
  // A later successful chain adds its own list and removes it, so the holder stays at one.
  chained.as_callable()->call(std::array<Value, 2>{2, "c"});
  EXPECT_EQ(holder_size(), 1u);
}

}  // namespace
