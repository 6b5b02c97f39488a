// The web engine against pages served on loopback by a server the test starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "platform/json.hpp"
#include "platform/task_environment.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// Records every delegate message it gets as "selector url" lines and answers policies from its
// settings. One class serves all five delegate slots.
class Recorder : public rt::Object {
 public:
  // One entry per delegate message, each the selector or a short tag followed by the text of its
  // arguments; saw and index_of match entries by prefix, so a test can leave out the trailing
  // frame text.
  std::vector<std::string> lines;
  // Errors from the three failure messages, in the order they arrived; tests compare their codes
  // and user info.
  std::vector<std::shared_ptr<Error>> errors;
  // Action dictionaries from navigation and new-window policy calls, in order of arrival; tests
  // clear it before the step they check and then read the entry at index 0.
  std::vector<rt::DictRef> actions;
  // With "keep" the listener is stored in kept and decide matches none of its three branches, so
  // the navigation stays unanswered until the test answers through kept.
  std::string navigation = "use";  // use, ignore, download or keep
  // When set, it overrides the default answer, which is to use a type the view can show and
  // download any other.
  std::string mime;                // empty: use when shown, else download
  std::shared_ptr<WebPolicyDecisionListener> kept;
  // Returned unchanged to every createWebViewWithRequest: call; tests set it to the view itself so
  // that a popup loads into that view.
  rt::Value created_view;  // what createWebViewWithRequest: answers

  // Linear scan that stops at the first entry beginning with prefix.
  bool saw(const std::string& prefix) const {
    for (const auto& line : lines)
      if (line.starts_with(prefix)) return true;
    return false;
  }
  // Returns lines.size() when no entry matches, so in an EXPECT_LT chain a missing earlier line
  // fails, while a missing later line counts as past every present one.
  std::size_t index_of(const std::string& prefix) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with(prefix)) return i;
    return lines.size();
  }
};

// Turns URLs, requests and frames into stable text for the recorded lines: a request shows its
// URL, and a frame shows as "frame:" plus its name, which the tests expect to be bare "frame:" for
// the main frame; anything else falls back to to_text.
std::string text_of(const rt::Value& value) {
  if (auto* url = value.if_a<Url>()) return url->absolute_string();
  if (auto* request = value.if_a<UrlRequest>()) return request->url()->absolute_string();
  if (auto* frame = value.if_a<WebFrame>()) return "frame:" + frame->name();
  return value.to_text();
}

// Only the three known words call the listener; any other word, such as "keep", leaves the
// decision open.
void decide(WebPolicyDecisionListener& listener, const std::string& how) {
  if (how == "use") listener.use();
  if (how == "ignore") listener.ignore();
  if (how == "download") listener.download();
}

// SetUp calls this before every test, and the static flag makes sure the class and its methods are
// defined only on the first call.
void define_recorder() {
  static bool done = false;
  if (done) return;
  done = true;
  // The recorder's messages are added to this class by selector; each handler casts the receiving
  // object back to Recorder.
  rt::Class& cls = rt::define_class<Recorder>("TestWebRecorder");
  // Messages whose only useful argument is the last one (the frame, or the view for webViewShow:),
  // so they share a single handler.
  const char* plain[] = {
      "webView:didStartProvisionalLoadForFrame:",
      "webView:didReceiveServerRedirectForProvisionalLoadForFrame:",
      "webView:didCommitLoadForFrame:",
      "webView:didFinishLoadForFrame:",
      "webView:didCancelClientRedirectForFrame:",
      "webView:didChangeLocationWithinPageForFrame:",
      "webViewShow:",
  };
  for (const char* name : plain) {
    const std::string selector = name;
    // Each method captures its own copy of the selector, so one lambda body can record which of
    // the seven names arrived.
    cls.define_method(rt::Symbol(selector), [selector](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
      static_cast<Recorder&>(self).lines.push_back(selector + " " + text_of(args.back()));
      return {};
    });
  }
  // args[1] is the title and args[2] is the frame, which gives lines such as "title Hello frame:".
  cls.define_method("webView:didReceiveTitle:forFrame:", [](rt::Object& self, rt::Args args, const rt::Value&) {
    static_cast<Recorder&>(self).lines.push_back("title " + args[1].to_text() + " " + text_of(args[2]));
    return rt::Value();
  });
  // Only the frame is recorded; the window object in args[1] is dropped.
  cls.define_method("webView:didClearWindowObject:forFrame:", [](rt::Object& self, rt::Args args, const rt::Value&) {
    static_cast<Recorder&>(self).lines.push_back("clear " + text_of(args[2]));
    return rt::Value();
  });
  // These three messages share a handler because each one carries the error in args[1] and the
  // frame in args[2].
  for (const char* name :
       {"webView:didFailProvisionalLoadWithError:forFrame:", "webView:didFailLoadWithError:forFrame:",
        "webView:unableToImplementPolicyWithError:frame:"}) {
    const std::string selector = name;
    cls.define_method(rt::Symbol(selector), [selector](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
      auto& recorder = static_cast<Recorder&>(self);
      const auto error = args[1].as<Error>();
      recorder.errors.push_back(error);
      // The code is written into the line as well, so order checks can match for example "... -999
      // frame:" without looking in errors.
      recorder.lines.push_back(selector + " " + std::to_string(error->code()) + " " + text_of(args[2]));
      return {};
    });
  }
  // args[2] is the delay as text, for example "0" for an immediate refresh or "30" for
  // /late-refresh; the fire date is not recorded.
  cls.define_method(
      "webView:willPerformClientRedirectToURL:delay:fireDate:forFrame:",
      [](rt::Object& self, rt::Args args, const rt::Value&) {
        static_cast<Recorder&>(self).lines.push_back("client redirect " + text_of(args[1]) + " " + args[2].to_text());
        return rt::Value();
      });
  // redirectResponse is nil for a load's first request, which gives "from nil"; on each redirect
  // hop it is the response of the previous URL.
  cls.define_method("webView:resource:willSendRequest:redirectResponse:fromDataSource:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      static_cast<Recorder&>(self).lines.push_back(
                          "will send " + text_of(args[2]) + " from " +
                          (args[3].is_nil() ? std::string("nil") : text_of(args[3].as<UrlResponse>()->url())));
                      // Returns the request unchanged, so the load goes on to the same URL.
                      return args[2];
                    });
  cls.define_method(
      "webView:resource:didReceiveResponse:fromDataSource:", [](rt::Object& self, rt::Args args, const rt::Value&) {
        // Only the MIME type of each response is recorded.
        static_cast<Recorder&>(self).lines.push_back("response " + args[2].as<UrlResponse>()->mime_type());
        return rt::Value();
      });
  // Records the action, the request URL and the frame before answering, so the line is already
  // there even when the decision is kept for later.
  cls.define_method("webView:decidePolicyForNavigationAction:request:frame:decisionListener:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      auto& recorder = static_cast<Recorder&>(self);
                      recorder.actions.push_back(args[1].as_dict());
                      recorder.lines.push_back("navigate " + text_of(args[2]) + " " + text_of(args[3]));
                      auto listener = args[4].as<WebPolicyDecisionListener>();
                      if (recorder.navigation == "keep") recorder.kept = listener;
                      decide(*listener, recorder.navigation);
                      return rt::Value();
                    });
  cls.define_method("webView:decidePolicyForMIMEType:request:frame:decisionListener:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      auto& recorder = static_cast<Recorder&>(self);
                      const std::string type = args[1].as_text();
                      recorder.lines.push_back("mime " + type + " " + text_of(args[3]));
                      const auto listener = args[4].as<WebPolicyDecisionListener>();
                      // The comma expression runs decide and then returns an empty Value, all in
                      // one statement.
                      if (!recorder.mime.empty()) return decide(*listener, recorder.mime), rt::Value();
                      can_show_mime_type(type) ? listener->use() : listener->download();
                      return rt::Value();
                    });
  // args[3] is the new frame's name, for example "popup" for window.open('/page', 'popup'); the
  // answer here is always use.
  cls.define_method("webView:decidePolicyForNewWindowAction:request:newFrameName:decisionListener:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      auto& recorder = static_cast<Recorder&>(self);
                      recorder.actions.push_back(args[1].as_dict());
                      recorder.lines.push_back("new window " + text_of(args[2]) + " " + args[3].to_text());
                      args[4].as<WebPolicyDecisionListener>()->use();
                      return rt::Value();
                    });
  // Whatever created_view holds is handed back to the engine as the new window's view.
  cls.define_method("webView:createWebViewWithRequest:", [](rt::Object& self, rt::Args args, const rt::Value&) {
    auto& recorder = static_cast<Recorder&>(self);
    recorder.lines.push_back("create " + text_of(args[1]));
    return recorder.created_view;
  });
}

// A loopback server with the pages the tests load.
class PageServer {
 public:
  // All routes are registered before start, so no request can reach a server that is missing a
  // page.
  PageServer() {
    auto& server = loopback_.server();
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>Hello</title></head><body><p id=p>hi</p></body></html>", "text/html");
    });
    server.Get("/other", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<title>Other</title><a id=link href='/page'>go</a><a id=blank target=_blank href='/page'>new</a>",
          "text/html");
    });
    // Two hops: /hop1 redirects with the library's default status, /hop2 with 301, and both end at
    // /page.
    server.Get("/hop1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop2"); });
    server.Get("/hop2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page", 301); });
    // Redirects to itself with no end, so only the engine's hop limit stops the load.
    server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.Get("/file.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("PK-zip-bytes", "application/zip");
    });
    server.Get("/frames", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<title>Frames</title><iframe name=left src='/page'></iframe><iframe name=right src='/other'></iframe>",
          "text/html");
    });
    server.Get("/script-redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Moving</title><script>window.location.href = '/page';</script>", "text/html");
    });
    server.Get("/refresh", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<meta http-equiv='Refresh' content='0; url=/page'><title>Refresh</title>", "text/html");
    });
    server.Get("/late-refresh", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<meta http-equiv=refresh content='30; url=/page'><title>Late</title>", "text/html");
    });
    server.Get("/frameset", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><meta http-equiv=REFRESH content='30; url=/page'><title>Set</title></head>"
          "<frameset><frame name=top src='/page'><frame src='/other'><frame name=none></frameset></html>",
          "text/html");
    });
    // Puts the content query parameter, as the server decoded it, straight into the meta tag, so
    // each test case controls the refresh text exactly.
    server.Get("/odd-refresh", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<meta http-equiv=refresh content='" + req.get_param_value("content") + "'><title>Odd</title>",
                      "text/html");
    });
    server.Get("/opener", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Opener</title><script>window.open('/page', 'popup');</script>", "text/html");
    });
    // Holds its response until the destructor sets released_ or ten seconds pass, which keeps a
    // load of /slow provisional while the test acts on it.
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      res.set_content("<title>Slow</title>", "text/html");
    });
    loopback_.start();
  }
  // The body runs before any member is destroyed, so a /slow handler still waiting is woken and
  // loopback_ can stop without waiting out the ten seconds.
  ~PageServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  // Absolute loopback URL for the path; tests build expected lines from it.
  std::string url(const std::string& path) const { return loopback_.url(path); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  // Last, so that it stops serving before what the slow page waits on goes.
  webkit_test::LoopbackServer loopback_;
};

class WebViewTest : public ::testing::Test {
 protected:
  // Runs before each test with a new view; the same recorder is installed in the frame-load,
  // resource-load, policy and UI slots, so all the messages land in one ordered list.
  void SetUp() override {
    init_webkit();
    define_recorder();
    view = rt::make<WebView>();
    for (auto which : {WebView::Delegate::frame_load, WebView::Delegate::resource_load, WebView::Delegate::policy,
                       WebView::Delegate::ui})
      view->set_delegate(which, recorder);
  }
  // Goes through the server's address, so the path is all a test has to give.
  void load(const std::string& path) { view->set_main_frame_url(server.url(path)); }
  // Runs the main loop until the view has stopped loading; callers wrap it in ASSERT_NO_FATAL_FAILURE,
  // so that a load past its deadline ends the test instead of letting it read frames never made.
  void settle() {
    ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }));
  }

  // Members are destroyed in reverse order: the view first, then the recorder, the server and,
  // last, the task environment.
  TaskEnvironment env;
  PageServer server;
  // Made when the fixture is constructed, so it already exists when SetUp installs it.
  std::shared_ptr<Recorder> recorder = rt::make<Recorder>();
  std::shared_ptr<WebView> view;
};

TEST_F(WebViewTest, APageLoadReportsItsMessagesInTheDocumentedOrder) {
  load("/page");
  ASSERT_NO_FATAL_FAILURE(settle());
  const std::string page = server.url("/page");
  // The policy decision comes before the provisional start, and the first request is sent "from
  // nil". The response and the MIME decision come before the commit, and the window object is
  // cleared before the title. The finish comes last.
  const std::vector<std::string> expected = {
      "navigate " + page + " frame:",
      "webView:didStartProvisionalLoadForFrame: frame:",
      "will send " + page + " from nil",
      "response text/html",
      "mime text/html frame:",
      "webView:didCommitLoadForFrame: frame:",
      "clear frame:",
      "title Hello frame:",
      "webView:didFinishLoadForFrame: frame:",
  };
  EXPECT_EQ(recorder->lines, expected);
  EXPECT_EQ(view->main_frame_url(), page);
  EXPECT_EQ(view->main_frame_title(), "Hello");
  // A load started by setting the URL counts as navigation type Other.
  EXPECT_EQ(recorder->actions[0]->get(std::string(WebActionNavigationTypeKey)), rt::Value(int(WebNavigationTypeOther)));
  EXPECT_EQ(view->back_forward_list()->current_item()->title(), "Hello");
  // Scripts run against the committed document, so the text of the p element comes back as "hi".
  EXPECT_EQ(view->main_frame()->page()->evaluate("document.getElementById('p').textContent").value, rt::Value("hi"));
}

TEST_F(WebViewTest, EveryServerRedirectIsReportedHopByHopWithItsOwnNavigationDecision) {
  load("/hop1");
  ASSERT_NO_FATAL_FAILURE(settle());
  const auto at = [&](const std::string& line) { return recorder->index_of(line); };
  const std::string hop1 = server.url("/hop1"), hop2 = server.url("/hop2"), page = server.url("/page");
  // Asserted first, because index_of gives lines.size() for a missing line, and the comparisons
  // below would then say little.
  ASSERT_LT(at("will send " + hop2 + " from " + hop1), recorder->lines.size());
  // The ordering asked for on each hop: the redirected request, then the redirect message, then
  // that hop's own navigation decision, then the next request.
  EXPECT_LT(at("will send " + hop2 + " from " + hop1), at("webView:didReceiveServerRedirect"));
  EXPECT_LT(at("webView:didReceiveServerRedirect"), at("navigate " + hop2));
  EXPECT_LT(at("navigate " + hop2), at("will send " + page + " from " + hop2));
  EXPECT_LT(at("navigate " + page), at("webView:didCommitLoadForFrame:"));
  EXPECT_EQ(view->main_frame_url(), page);
  const auto item = view->back_forward_list()->current_item();
  // The history item keeps the URL the load started from (/hop1) and the one where it ended
  // (/page).
  EXPECT_EQ(item->original_url_string(), hop1);
  EXPECT_EQ(item->url_string(), page);
}

TEST_F(WebViewTest, EndlessRedirectsFailAfterTwentyHops) {
  load("/loop");
  ASSERT_NO_FATAL_FAILURE(settle());
  // Exactly one failure is expected, so the loop ends the load once and does not also report a
  // second error.
  ASSERT_EQ(recorder->errors.size(), 1u);
  EXPECT_EQ(recorder->errors[0]->code(), NSURLErrorHTTPTooManyRedirects);
}

TEST_F(WebViewTest, StopLoadingFailsTheLoadUnderWayAtOnceAsCancelled) {
  load("/slow");
  // Waits only until the request is on its way; the /slow handler then holds the response, so the
  // load is still provisional when it is stopped.
  ASSERT_TRUE(env.run_until([&] { return recorder->saw("will send"); }));
  view->stop_loading();
  // Reported inside the call, before the loop runs again.
  ASSERT_FALSE(recorder->lines.empty());
  // The cancelled code -999 is the last line, on the main frame.
  EXPECT_EQ(recorder->lines.back(), "webView:didFailProvisionalLoadWithError:forFrame: -999 frame:");
  EXPECT_EQ(recorder->errors[0]->user_info()->get(std::string(NSErrorFailingURLStringKey)),
            rt::Value(server.url("/slow")));
  EXPECT_FALSE(view->is_loading());
  // Lets any queued work run, to show that nothing commits after the stop.
  env.run_until_idle();
  EXPECT_FALSE(recorder->saw("webView:didCommitLoadForFrame:"));
}

TEST_F(WebViewTest, TypesTheViewCannotShowFollowTheResponsePolicy) {
  // One run per answer to the MIME policy for application/zip, which the view cannot show.
  struct Case {
    std::string mime_policy;
    std::vector<std::int64_t> codes;  // unableToImplementPolicy, then the failure
    bool downloaded;
  };
  // Download gives only the failure 102 and a download; use gives 100 and then 102, with nothing
  // downloaded; ignore gives only 102.
  for (const Case& c : {Case{"download", {102}, true}, Case{"use", {100, 102}, false}, Case{"ignore", {102}, false}}) {
    SCOPED_TRACE(c.mime_policy);
    // The fixture is shared across the cases, so the recorded lines and errors are cleared before
    // each one.
    recorder->lines.clear();
    recorder->errors.clear();
    recorder->mime = c.mime_policy;
    std::string downloaded;
    // Writes "file.zip:PK-zip-bytes" from the suggested filename and the body when a download
    // starts, and stays empty otherwise.
    view->set_download_starter([&](const auto&, const auto& response, std::string body) {
      downloaded = response->fields().suggested_filename + ":" + body;
    });
    load("/file.zip");
    ASSERT_NO_FATAL_FAILURE(settle());
    std::vector<std::int64_t> codes;
    for (const auto& error : recorder->errors) codes.push_back(error->code());
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(downloaded, c.downloaded ? "file.zip:PK-zip-bytes" : "");
    // The 100 line can only come from unableToImplementPolicy, and it appears only in the use
    // case.
    EXPECT_EQ(recorder->saw("webView:unableToImplementPolicyWithError:frame: 100"), c.mime_policy == "use");
    EXPECT_FALSE(recorder->saw("webView:didCommitLoadForFrame:"));
  }
}

TEST_F(WebViewTest, WithoutAPolicyDelegateShownTypesLoadAndOthersAreIgnored) {
  // With no policy delegate, the view decides by itself: a type it cannot show ends in
  // FrameLoadInterruptedByPolicyChange, and a page it can show loads.
  view->set_delegate(WebView::Delegate::policy, nullptr);
  load("/file.zip");
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_EQ(recorder->errors.size(), 1u);
  EXPECT_EQ(recorder->errors[0]->code(), WebKitErrorFrameLoadInterruptedByPolicyChange);
  load("/page");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(view->main_frame_title(), "Hello");
}

TEST_F(WebViewTest, AnIgnoredNavigationStartsNothingAndAKeptListenerDecidesLater) {
  recorder->navigation = "ignore";
  load("/page");
  // run_until_idle rather than settle, because no load ought to start for settle to wait on.
  env.run_until_idle();
  EXPECT_FALSE(recorder->saw("webView:didStartProvisionalLoadForFrame:"));
  EXPECT_FALSE(view->is_loading());

  // With keep the decision stays open, so the load must not start until the test answers.
  recorder->navigation = "keep";
  load("/page");
  env.run_until_idle();
  EXPECT_FALSE(recorder->saw("webView:didStartProvisionalLoadForFrame:"));
  ASSERT_TRUE(recorder->kept);
  // Set back to use before answering, so that any later navigation decision during settle is
  // answered instead of being kept in turn.
  recorder->navigation = "use";
  recorder->kept->use();
  recorder->kept->ignore();  // a second answer changes nothing
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(view->main_frame_title(), "Hello");
}

TEST_F(WebViewTest, SubFramesReportTheSameMessagesAndTheMainFrameFinishesLast) {
  load("/frames");
  ASSERT_NO_FATAL_FAILURE(settle());
  // Each iframe of /frames has a child frame in document order, and each is named from its name
  // attribute.
  const auto frames = view->main_frame()->child_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]->name(), "left");
  EXPECT_EQ(frames[1]->name(), "right");
  EXPECT_EQ(frames[1]->data_source()->page_title(), "Other");
  EXPECT_TRUE(recorder->saw("webView:didCommitLoadForFrame: frame:left"));
  EXPECT_TRUE(recorder->saw("title Other frame:right"));
  // The main frame's finish is the last line, and it comes after the finish of each sub-frame.
  EXPECT_EQ(recorder->lines.back(), "webView:didFinishLoadForFrame: frame:");
  EXPECT_LT(recorder->index_of("webView:didFinishLoadForFrame: frame:right"), recorder->lines.size() - 1);
  // find_frame_named gives back the same frame object as child_frames.
  EXPECT_EQ(view->main_frame()->find_frame_named("right"), frames[1]);
  EXPECT_EQ(view->back_forward_list()->back_list_count(), 0);  // sub-frames add no history
}

TEST_F(WebViewTest, ClientRedirectsFromScriptsAndRefreshesAreAnnouncedThenLoaded) {
  for (const std::string path : {"/script-redirect", "/refresh"}) {
    SCOPED_TRACE(path);
    recorder->lines.clear();
    load(path);
    // Waits for the title Hello, not just for loading to stop, because the redirecting page can
    // finish before the client redirect begins.
    ASSERT_TRUE(env.run_until([&] { return view->main_frame_title() == "Hello" && !view->is_loading(); }));
    // The delay is 0 for the script assignment and for the refresh whose content begins with 0.
    EXPECT_TRUE(recorder->saw("client redirect " + server.url("/page") + " 0"));
    EXPECT_LT(recorder->index_of("client redirect"), recorder->index_of("navigate " + server.url("/page")));
    EXPECT_FALSE(recorder->saw("webView:didCancelClientRedirectForFrame:"));
  }
  // Each redirect replaced the item of the page that redirected.
  const auto& list = view->back_forward_list();
  // Both rounds left /page items: the first round's /page became the back item, and the /refresh
  // item that followed was replaced by /page.
  EXPECT_EQ(list->back_list_count(), 1);
  EXPECT_EQ(list->back_item()->url_string(), server.url("/page"));
  EXPECT_EQ(list->current_item()->original_url_string(), server.url("/page"));
}

TEST_F(WebViewTest, AnotherLoadCancelsAScheduledClientRedirect) {
  // A refresh with a 30 second delay is announced when the page loads and left pending.
  load("/late-refresh");
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_TRUE(recorder->saw("client redirect " + server.url("/page") + " 30"));
  // Starting another load before the refresh fires cancels it, and that is reported as
  // didCancelClientRedirect on the main frame.
  load("/other");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_TRUE(recorder->saw("webView:didCancelClientRedirectForFrame: frame:"));
  EXPECT_EQ(view->main_frame_title(), "Other");
}

// One look at a parsed document finds both its frames (a frame without a source loads nothing) and
// its refresh.
TEST_F(WebViewTest, AFramesetsFramesLoadAndItsRefreshIsAnnounced) {
  // The third frame has no src, so only two child frames exist; the second has no name attribute
  // and so has an empty name.
  load("/frameset");
  ASSERT_NO_FATAL_FAILURE(settle());
  const auto frames = view->main_frame()->child_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]->name(), "top");
  EXPECT_EQ(frames[0]->data_source()->page_title(), "Hello");
  EXPECT_EQ(frames[1]->name(), "");
  EXPECT_EQ(frames[1]->data_source()->page_title(), "Other");
  // The refresh is announced from the head of a frameset page; REFRESH in capitals still matches.
  EXPECT_TRUE(recorder->saw("client redirect " + server.url("/page") + " 30"));
}

// The delay is the number that the content's leading digits and dots begin with: "1.5.2" gives
// 1.5, while "." and "..5" give 0. A run of 400 nines announces no refresh at all.
TEST_F(WebViewTest, ARefreshDelayIsTheNumberItsDigitsAndDotsBeginWith) {
  const struct {
    const char* content;
    const char* announced;  // the delay told, or "" for no refresh
  } cases[] = {
      {"1.5.2;url=/page", "1.5"},
      {".;url=/page", "0"},
      {"..5 ; url=/page", "0"},
      {"9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999;"
       "url=/page",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    recorder->lines.clear();
    std::string query;
    // Percent-escapes every byte that is not alphanumeric, for example ';' as "%3B", so the
    // server's query parsing gives back exactly the content string.
    for (const char ch : std::string_view(c.content)) {
      // Four bytes hold "%XX" and the terminating NUL.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(ch));
      query += std::isalnum(static_cast<unsigned char>(ch)) ? std::string(1, ch) : std::string(escaped);
    }
    view->set_main_frame_url(server.url("/odd-refresh") + "?content=" + query);
    // When a delay is expected, the test waits for the announcement. Otherwise it waits until the
    // Odd page is fully loaded and then checks that nothing was announced.
    if (*c.announced) {
      ASSERT_TRUE(env.run_until([&] { return recorder->saw("client redirect"); }));
      EXPECT_TRUE(recorder->saw("client redirect " + server.url("/page") + " " + c.announced));
    } else {
      ASSERT_TRUE(env.run_until([&] { return view->main_frame_title() == "Odd" && !view->is_loading(); }));
      EXPECT_FALSE(recorder->saw("client redirect"));
    }
  }
}

TEST_F(WebViewTest, LinksAndNewWindowsGoThroughTheirPolicies) {
  load("/other");
  ASSERT_NO_FATAL_FAILURE(settle());
  // Cleared after the first load, so that entry 0 is the click.
  recorder->actions.clear();
  // The click is made inside the page, so its navigation goes through the policy delegate as
  // LinkClicked.
  view->main_frame()->page()->evaluate("document.getElementById('link').click()");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(view->main_frame_title(), "Hello");
  ASSERT_FALSE(recorder->actions.empty());
  EXPECT_EQ(recorder->actions[0]->get(std::string(WebActionNavigationTypeKey)),
            rt::Value(int(WebNavigationTypeLinkClicked)));

  // The popup's create call returns this same view, so the popup's page loads into it and
  // webViewShow: is sent for it.
  recorder->created_view = view;
  load("/opener");
  ASSERT_TRUE(env.run_until([&] { return recorder->saw("webViewShow:"); }));
  EXPECT_TRUE(recorder->saw("new window " + server.url("/page") + " popup"));
  EXPECT_TRUE(recorder->saw("create " + server.url("/page")));
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(view->main_frame_title(), "Hello");
}

TEST_F(WebViewTest, BackAndForwardMoveThroughTheListWithTheirNavigationType) {
  load("/page");
  ASSERT_NO_FATAL_FAILURE(settle());
  load("/other");
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_TRUE(view->can_go_back());
  // Cleared after the two loads, so that entry 0 is the back navigation.
  recorder->actions.clear();
  ASSERT_TRUE(view->go_back());
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(view->main_frame_title(), "Hello");
  EXPECT_EQ(recorder->actions[0]->get(std::string(WebActionNavigationTypeKey)),
            rt::Value(int(WebNavigationTypeBackForward)));
  const auto& list = view->back_forward_list();
  // After going back from the second of two items, the list has nothing behind it and /other ahead
  // of it.
  EXPECT_EQ(list->back_list_count(), 0);
  EXPECT_EQ(list->forward_list_count(), 1);
  EXPECT_EQ(list->forward_item()->url_string(), server.url("/other"));
  ASSERT_TRUE(view->go_forward());
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(view->main_frame_title(), "Other");
}

TEST_F(WebViewTest, FilesLoadAndMissingOnesFailWithTheirUrl) {
  // The folder is named after the process id, so runs going on at the same time do not share
  // files.
  const auto folder = std::filesystem::temp_directory_path() / ("h22-web-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.html") << "<title>From a file</title>";
  // A file URL made from the path goes through the same frame-load messages as a page from the
  // server.
  view->set_main_frame_url(Url::from_path(folder / "a.html")->absolute_string());
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(view->main_frame_title(), "From a file");
  const std::string missing = Url::from_path(folder / "missing.html")->absolute_string();
  view->set_main_frame_url(missing);
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_EQ(recorder->errors.size(), 1u);
  EXPECT_EQ(recorder->errors[0]->code(), NSURLErrorFileDoesNotExist);
  // The error's user info carries the failing file URL.
  EXPECT_EQ(recorder->errors[0]->user_info()->get(std::string(NSErrorFailingURLStringKey)), rt::Value(missing));
  EXPECT_EQ(view->main_frame_title(), "From a file");  // the failed load left the page
  std::filesystem::remove_all(folder);
}

TEST_F(WebViewTest, TheReservedPlaceholderHostFailsWithoutALookup) {
  // The test expects this host to fail with CannotFindHost and to report exactly one error.
  view->set_main_frame_url("http://placeholder.invalid/");
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_EQ(recorder->errors.size(), 1u);
  EXPECT_EQ(recorder->errors[0]->code(), NSURLErrorCannotFindHost);
}

// Writes down what the page asks of its client (tests that look only at the document ignore it),
// and each title it is told.
struct RecordingPageClient : PageClient {
  // Entries are in call order; tests compare the whole list.
  std::vector<std::string> calls;
  std::vector<std::string> titles;
  // " replace" is added only for location.replace, so it can be told apart from a plain
  // assignment.
  void page_set_location(const std::string& url, bool replace) override {
    calls.push_back("location " + url + (replace ? " replace" : ""));
  }
  // Records the URL and the window name exactly as the script passed them.
  void page_open_window(const std::string& url, const std::string& name) override {
    calls.push_back("open " + url + " " + name);
  }
  void page_follow_link(const std::string& url, const std::string& target) override {
    calls.push_back("link " + url + " " + target);
  }
  void page_submit_form(const std::string& url, const std::string&, const std::optional<std::string>&) override {
    calls.push_back("submit " + url);
  }
  void page_script_error(const std::string& message, const std::string&) override {
    calls.push_back("error " + message);
  }
  // Kept apart from calls, so the title tests can compare the titles alone.
  void page_title_changed(const std::string& title) override { titles.push_back(title); }
};

// A page of `html` at `url`, parsed to its end with each of its scripts run where the parser
// reached it.
std::shared_ptr<Page> parsed_page(const std::string& html, const std::string& url, PageClient& client) {
  // parse returns each script as the parser reaches it, and nothing once the document has ended;
  // running each script before the next parse keeps the script's effects in parser order.
  auto page = Page::make(html, url, client, {});
  while (const auto script = page->parse()) page->run_script(*script);
  return page;
}

TEST(PageTest, ScriptsRunAgainstARealDocumentAndAnswerTheirValues) {
  TaskEnvironment env;
  RecordingPageClient client;
  auto page = parsed_page(
      "<title>T</title><ul><li>a<li>b</ul><script>var count = document.querySelectorAll('li').length;"
      "document.title = 'T' + count;</script>",
      "http://127.0.0.1/x", client);
  EXPECT_EQ(page->title(), "T2");
  EXPECT_EQ(page->evaluate("count * 2").value, rt::Value(4));
  // A script array comes back as an rt list, with null as an empty Value; undefined is flagged
  // separately rather than given as a value.
  EXPECT_EQ(page->evaluate("[1, 'a', true, null]").value, rt::Value(rt::list({1, "a", true, rt::Value()})));
  EXPECT_TRUE(page->evaluate("undefined").undefined);
  EXPECT_EQ(page->evaluate("throw new Error('boom')").exception, "Error: boom");
  // The page passes these to its client rather than navigating, so all three show up in calls, in
  // order, with the URLs unresolved.
  page->evaluate("location.replace('/y'); window.location = 'z'; open('/w', 'n')");
  EXPECT_EQ(client.calls, (std::vector<std::string>{"location /y replace", "location z", "open /w n"}));
  page->evaluate("setTimeout(function () { document.title = 'later'; }, 0)");
  // The timer only fires when the environment's loop runs.
  ASSERT_TRUE(env.run_until([&] { return page->title() == "later"; }));
  // Another page does not see this one's globals.
  auto other = Page::make("", "about:blank", client, {});
  // A page made from the same client still gets its own globals, so count is undefined there.
  EXPECT_TRUE(other->evaluate("typeof count").value == rt::Value("undefined"));
}

// A realm made ahead is warmed by loading built-in pages through its window; the page that takes
// it then finds the window bound to it alone: its own document, address, client and timers, and
// nothing of the pages the realm was warmed with.
TEST(PageTest, APageInAWarmedRealmFindsTheWindowBoundToItAlone) {
  TaskEnvironment env;
  // One spare realm is kept, and prepare_realms makes and warms it ahead of time for the next page
  // to take.
  Page::set_spare_realms(1);
  Page::prepare_realms();
  RecordingPageClient client;
  auto page = parsed_page(
      "<title>Mine</title><p id=mine>mine</p><script>var seen = [typeof x, document.title, location.href,"
      "document.getElementById('a'), document.querySelectorAll('div, .b, .d').length].join(' ');</script>",
      "http://127.0.0.1/mine", client);
  // join renders the null from getElementById('a') as empty, which gives the two spaces; the 0
  // means no div, .b or .d element from the warming pages is left.
  EXPECT_EQ(page->evaluate("seen").value, rt::Value("undefined Mine http://127.0.0.1/mine  0"));
  page->evaluate("location.assign('/next'); setTimeout(function () { document.title = 'later'; }, 0)");
  EXPECT_EQ(client.calls, std::vector<std::string>{"location /next"});
  // A longer deadline than the default is given for the timer to fire in the warmed realm.
  ASSERT_TRUE(env.run_until([&] { return page->title() == "later"; }, std::chrono::seconds(10)));
}

// The document's title element is the first title in tree order, wherever it is; class lookups
// match whole tokens of the class attribute, split on any ASCII whitespace, case and all.
TEST(PageTest, TitleAndClassLookupsFollowTheDocument) {
  TaskEnvironment env;
  RecordingPageClient client;
  // The first title sits inside a div, so it comes first in tree order, and its whitespace
  // collapses from " In  a\tdiv " to "In a div". The class values split into the tokens a b c,
  // then ab, then A b.
  auto page = parsed_page(
      "<!DOCTYPE html><html><head></head><body><div><title> In  a\tdiv </title></div><title>Second</title>"
      "<p class=' a  b\tc\n'>1</p><p class='ab'>2</p><p class='A b'>3</p><p>4</p><p class=''>5</p></body></html>",
      "http://127.0.0.1/x", client);
  const struct {
    const char* script;
    rt::Value value;
  } cases[] = {
      {"document.title", rt::Value("In a div")},
      {"document.getElementsByClassName('a').length", rt::Value(1)},
      {"document.getElementsByClassName('b a').length", rt::Value(1)},
      {"document.getElementsByClassName('b').length", rt::Value(2)},
      {"document.getElementsByClassName('ab').length", rt::Value(1)},
      {"document.getElementsByClassName('A').length", rt::Value(1)},
      {"document.querySelectorAll('.c').length", rt::Value(1)},
      {"document.querySelectorAll('.b')[1].textContent", rt::Value("3")},
      {"document.body.getElementsByClassName('b')[0].textContent", rt::Value("1")},
      {"document.title = 'Set'; document.getElementsByTagName('title')[0].textContent", rt::Value("Set")},
      {"document.getElementsByTagName('title')[1].textContent", rt::Value("Second")},
  };
  for (const auto& c : cases) EXPECT_EQ(page->evaluate(c.script).value, c.value) << c.script;
}

// The load's events are sent only when something listens; a title that a listener sets is told all
// the same, and with no listener the first title is told once.
TEST(PageTest, TitlesThatTheLoadsEventListenersSetAreTold) {
  TaskEnvironment env;
  const struct {
    const char* listener;
    std::vector<std::string> titles;
  } cases[] = {
      {"", {"T"}},
      {"document.addEventListener('DOMContentLoaded', function () { document.title = 'ready'; });", {"T", "ready"}},
      {"document.onreadystatechange = function () { document.title = document.readyState; };",
       {"T", "interactive", "complete"}},
      {"window.addEventListener('load', function () { document.title = 'loaded'; });", {"T", "loaded"}},
      {"window.onload = function () { document.title = 'loaded'; };", {"T", "loaded"}},
      {"function f() { document.title = 'gone'; } window.addEventListener('load', f);"
       "window.removeEventListener('load', f);",
       {"T"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listener);
    RecordingPageClient client;
    // The p after the script means each listener is installed before parsing ends.
    auto page = parsed_page(std::string("<title>T</title><script>") + c.listener + "</script><p>after</p>",
                            "http://127.0.0.1/x", client);
    // The content-loaded and load events are sent after parsing, in that order, as a loaded page
    // would get them.
    page->dispatch_content_loaded();
    page->dispatch_load();
    EXPECT_EQ(client.titles, c.titles);
  }
}

TEST(PageTest, TheDocumentKeepsTheTextOfAsciiAndUtf8Pages) {
  TaskEnvironment env;
  RecordingPageClient client;
  // ASCII of several lengths, and non-ASCII text at every offset within the widening's steps.
  std::vector<std::string> texts = {"", "plain", "plain ascii text, longer than a step",
                                    "Caf\u00e9 \u2013 \u6771\u4eac \U0001F642"};
  // Puts é after each run of 0 to 31 ASCII bytes, so that it falls at every offset within a step.
  for (std::size_t at = 0; at < 32; ++at) texts.push_back(std::string(at, 'x') + "\u00e9");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string html = "<title>" + text + "</title><p>" + text + "</p>";
    auto page = Page::make(html, "http://127.0.0.1/t", client, {});
    // The text reached the page through memory of the engine's that is free again: what is made
    // next of that size is written over, and the page's text must not show it.
    std::vector<std::unique_ptr<char16_t[]>> reused;
    // Four blocks the size of the html in char16_t are made and filled with '#', to overwrite any
    // freed memory of that size before the page parses.
    for (int i = 0; i < 4; ++i) reused.push_back(std::make_unique<char16_t[]>(html.size()));
    for (const auto& block : reused) std::fill_n(block.get(), html.size(), u'#');
    // These pages have no scripts, so a single parse reaches the end.
    EXPECT_FALSE(page->parse());
    EXPECT_EQ(page->title(), text);
    EXPECT_EQ(page->evaluate("document.body.textContent").value, rt::Value(text));
  }
}

// The engine finds where the parser's runs of text end and the parser takes each run whole from
// there; what it makes of the text is what its own scan makes of it. Each body below is long enough
// for the engine to give its stops; the same body parsed as a fragment (no stops) is the reference.
TEST(PageTest, TextRunsAreReadAsTheParsersOwnScanReadsThem) {
  TaskEnvironment env;
  RecordingPageClient client;
  // Repeats the 18-character phrase 23 times, to 414 characters, which is past 400.
  const std::string words = [] {
    std::string text;
    while (text.size() < 400) text += "lorem ipsum dolor ";
    return text;
  }();
  const std::string bodies[] = {
      words + "a&amp;b &lt;c&gt; &#x41;&#66; &copy; &notanentity; & alone &",
      words + "crlf\r\nlone cr\rlf\nend\r",
      words + std::string("nul\0here and U+FFFF \xEF\xBF\xBF there", 29),
      words + "<pre>\nthe first newline goes</pre><textarea>\nx&amp;y<b></textarea><style>a<b&c</style>",
      "Caf\u00e9 \u2013 \u6771\u4eac \U0001F642 & <i>" + words + "</i> \u00e9&eacute;<",
      words + "< not a tag a<b c</ d <!-- a comment & --> e<!doctype x>f",
      words + "<p>text up to the end of the page, with no end tags",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(words.size()));
    const std::string html = "<!DOCTYPE html><html><head><title>T</title></head><body>" + body;
    auto page = parsed_page(html, "http://127.0.0.1/t", client);
    const std::string parsed = page->evaluate("document.body.innerHTML").value.as_text();
    // json_string makes the body into a script string literal, and parsing it as a fragment
    // through innerHTML gives the scan with no stops to compare against.
    const std::string reference =
        page->evaluate("var b = document.createElement('body'); b.innerHTML = " + json_string(body) + "; b.innerHTML")
            .value.as_text();
    EXPECT_EQ(parsed, reference);
    EXPECT_FALSE(parsed.empty());
  }
  // Text after a script the parser waited at, and after what a script wrote there.
  const struct {
    std::string html;
    std::string body;
  } paused[] = {
      {"<p>before &amp; after</p><script>var x = 1;</script><p>c\r\nd&lt;e " + words + "</p>",
       "<p>before &amp; after</p><script>var x = 1;</script><p>c\nd&lt;e " + words + "</p>"},
      {"<p>" + words + "</p><script>document.write('<b>w&amp;rote</b> it\\r\\n');</script>after&amp;more " + words,
       "<p>" + words +
           "</p><script>document.write('<b>w&amp;rote</b> it\\r\\n');</script><b>w&amp;rote</b> it\n"
           "after&amp;more " +
           words},
  };
  for (const auto& c : paused) {
    auto page = parsed_page(c.html, "http://127.0.0.1/t", client);
    EXPECT_EQ(page->evaluate("document.body.innerHTML").value.as_text(), c.body);
  }
  // A text of almost nothing but markup is scanned by the parser alone, to the same document.
  std::string markup;
  // 200 copies of one i element holding an escaped ampersand; adding the count to the text gives
  // "200" followed by 200 ampersands.
  for (int i = 0; i < 200; ++i) markup += "<i>&amp;</i>";
  auto page = parsed_page(markup, "http://127.0.0.1/t", client);
  EXPECT_EQ(page->evaluate("document.getElementsByTagName('i').length + document.body.textContent").value,
            rt::Value("200" + std::string(200, '&')));
  // No page in this test navigated, opened a window or reported a script error.
  EXPECT_TRUE(client.calls.empty());
}

}  // namespace
}  // namespace platform
