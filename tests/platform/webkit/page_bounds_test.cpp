// Hostile pages, served on loopback by a server the test starts: each page keeps to its own realm,
// and each costly one ends in bounded time with an error while the web view goes on working.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "platform/task_environment.hpp"
#include "platform/webkit/web_scripting.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Keeps the console messages, titles and failed loads a web view reports.
class PageWatcher : public rt::Object {
 public:
  // Each console message's "message" text, in arrival order.
  std::vector<std::string> console;
  std::vector<std::string> titles;
  std::vector<std::string> navigations;  // "<navigation type> <url>"
  std::vector<std::shared_ptr<Error>> errors;
  // The identifier method below returns the initial request's URL, so both resource callbacks get
  // that text as args[1].
  std::vector<std::string> resources;  // "finish <url>" or "fail <code> <url>", by the first request's URL

  // Matches a part of any stored console line.
  bool console_holds(const std::string& part) const {
    for (const auto& line : console)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

// SetUp calls this for every test; the static flag defines the class only once per process.
void define_watcher() {
  static bool done = false;
  if (done) return;
  done = true;
  rt::Class& cls = rt::define_class<PageWatcher>("TestPageWatcher");
  // Only the "message" entry of the console dictionary is kept.
  cls.define_method("webView:addMessageToConsole:withSource:", [](rt::Object& self, rt::Args args, const rt::Value&) {
    static_cast<PageWatcher&>(self).console.push_back(args[1].as_dict()->get("message").to_text());
    return rt::Value();
  });
  cls.define_method("webView:didReceiveTitle:forFrame:", [](rt::Object& self, rt::Args args, const rt::Value&) {
    static_cast<PageWatcher&>(self).titles.push_back(args[1].to_text());
    return rt::Value();
  });
  // Records the navigation type and URL, then answers "use" every time, so the watcher never
  // blocks a navigation.
  cls.define_method("webView:decidePolicyForNavigationAction:request:frame:decisionListener:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      const auto request = args[2].as<UrlRequest>();
                      static_cast<PageWatcher&>(self).navigations.push_back(
                          args[1].as_dict()->get(std::string(WebActionNavigationTypeKey)).to_text() + " " +
                          request->url()->absolute_string());
                      rt::send(args[4], "use");
                      return rt::Value();
                    });
  // The identifier returned here is what the resource callbacks receive as args[1].
  cls.define_method("webView:identifierForInitialRequest:fromDataSource:",
                    [](rt::Object&, rt::Args args, const rt::Value&) -> rt::Value {
                      return args[1].as<UrlRequest>()->url()->absolute_string();
                    });
  cls.define_method("webView:resource:didFinishLoadingFromDataSource:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      static_cast<PageWatcher&>(self).resources.push_back("finish " + args[1].to_text());
                      return rt::Value();
                    });
  cls.define_method("webView:resource:didFailLoadingWithError:fromDataSource:",
                    [](rt::Object& self, rt::Args args, const rt::Value&) {
                      // The error arrives as args[2]; only its code and the resource's identifier
                      // are kept.
                      static_cast<PageWatcher&>(self).resources.push_back(
                          "fail " + std::to_string(args[2].as<Error>()->code()) + " " + args[1].to_text());
                      return rt::Value();
                    });
  // Failures before and after commit both go to errors.
  for (const char* name :
       {"webView:didFailProvisionalLoadWithError:forFrame:", "webView:didFailLoadWithError:forFrame:"})
    cls.define_method(rt::Symbol(name), [](rt::Object& self, rt::Args args, const rt::Value&) {
      static_cast<PageWatcher&>(self).errors.push_back(args[1].as<Error>());
      return rt::Value();
    });
}

// What the server answers: written by the test on the main thread, read by the server's threads,
// so every access takes the lock (the server library's own hand-overs are invisible to the thread
// sanitizer).
template <class Value>
class Served {
 public:
  // Assignment target handed out by operator[]: the value is written under the lock, and no
  // reference into the map ever leaves it.
  class Slot {
   public:
    Slot(Served& served, std::string name) : served_(served), name_(std::move(name)) {}
    // Returning void makes chained assignment fail to compile.
    void operator=(Value value) {
      const std::lock_guard lock(served_.mutex_);
      served_.values_[name_] = std::move(value);
    }

   private:
    Served& served_;
    std::string name_;
  };
  // operator[] adds no entry; only assigning to the Slot it returns does.
  Slot operator[](std::string name) { return Slot(*this, std::move(name)); }
  // Returns a copy taken under the lock, or nullopt when the name is absent; the routes answer 404
  // in that case.
  std::optional<Value> find(const std::string& name) {
    const std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional<Value>(it->second);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Value> values_;
};

class PageBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_webkit();
    init_web_scripting();
    define_watcher();
    // "/p/<word>" serves pages by name.
    server.server().Get(R"(/p/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto page = pages.find(req.matches[1]);
      // void(...) sets the status and returns from the void handler in one statement.
      if (!page) return void(res.status = 404);
      res.set_content(*page, "text/html");
    });
    // "/s/<word>" serves scripts by name. For "slow", it marks the request as seen and blocks this
    // server thread until the gate opens.
    server.server().Get(R"(/s/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.matches[1] == "slow") {
        slow_asked = true;
        gate.wait();
      }
      const auto script = scripts.find(req.matches[1]);
      if (!script) return void(res.status = 404);
      // The first part of the pair is the body, the second the content type.
      res.set_content(script->first, script->second);
    });
    // Each level frames the next, without end.
    server.server().Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<iframe src='/chain/" + std::to_string(std::stoi(req.matches[1]) + 1) + "'></iframe>",
                      "text/html");
    });
    // The POST handler runs on a server thread, so the record is written under posts_mutex, which
    // the test also takes to read it.
    server.server().Post("/posted", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(posts_mutex);
        posts.push_back(req.method + " " + req.path + "?" + req.get_param_value("k") + " " +
                        req.get_header_value("Content-Type") + " " + req.body);
      }
      res.set_content("<title>Posted</title>", "text/html");
    });
    // All routes are added before the server starts serving.
    server.start();
  }

  std::shared_ptr<WebView> make_view(const std::shared_ptr<PageWatcher>& watcher) {
    auto view = rt::make<WebView>();
    // The same watcher fills all four delegate slots.
    for (auto which : {WebView::Delegate::frame_load, WebView::Delegate::ui, WebView::Delegate::policy,
                       WebView::Delegate::resource_load})
      view->set_delegate(which, watcher);
    return view;
  }
  // Loads /p/<name> and runs the main loop until the load ends, within `deadline`.
  void load(const std::shared_ptr<WebView>& view, const std::string& name,
            std::chrono::steady_clock::duration deadline = 10s) {
    view->set_main_frame_url(server.url("/p/" + name));
    ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }, deadline)) << name << " did not end in time";
  }
  // Starts loading a page (by default one that waits for its script) whose script /s/slow the server
  // holds back until `gate` opens, and runs the main loop until the script is asked for.
  void start_held_back_page(const std::shared_ptr<WebView>& view,
                            const std::string& page =
                                "<title>Slow</title><script>var order = [];</script>"
                                "<script src='/s/slow'></script><p id=later>later</p>") {
    // The script and the page are set before navigating, so the server has both when asked.
    scripts["slow"] = {"order.push('slow');", "text/javascript"};
    pages["slow"] = page;
    view->set_main_frame_url(server.url("/p/slow"));
    // Once slow_asked is set, the server thread is inside gate.wait() or about to be; the flag is
    // atomic because that thread sets it.
    ASSERT_TRUE(env.run_until([&] { return slow_asked.load(); }, 10s));
  }
  // An undefined answer marks a script that was stopped or a value that was refused; the tests use
  // it for both.
  static bool answers_undefined(const std::shared_ptr<WebView>& view, const std::string& script) {
    const rt::Value answer = evaluate(view, script);
    return answer.if_a<WebUndefined>() != nullptr;
  }
  static rt::Value evaluate(const std::shared_ptr<WebView>& view, const std::string& script) {
    return rt::send(rt::send(view, "windowScriptObject"), "evaluateWebScript:", script);
  }

  TaskEnvironment env;
  // Opening the gate lets a server thread blocked on "/s/slow" return, so the server can stop when
  // the fixture is destroyed.
  void TearDown() override { gate.open(); }

  // Declared before server, so what its handlers touch is destroyed after the server has stopped.
  Served<std::string> pages;
  Served<std::pair<std::string, std::string>> scripts;  // name: body, content type
  std::mutex posts_mutex;
  std::vector<std::string> posts;  // what /posted got: "<method> <path>?<query> <content type> <body>"
  webkit_test::Gate gate;          // holds /s/slow back
  std::atomic<bool> slow_asked{false};
  webkit_test::LoopbackServer server;
  std::shared_ptr<PageWatcher> watcher = rt::make<PageWatcher>();
};

TEST_F(PageBoundsTest, EachPageHasItsOwnRealmAndNoneReachesTheEngine) {
  // The planter changes shared prototypes, empties Array.prototype.push and defines a global.
  pages["planter"] =
      "<title>Planter</title><p id=p>secret of the planter</p><script>"
      "Object.prototype.planted = 1; HTMLElement.prototype.planted = 2; Array.prototype.push = null;"
      "document.constructor.prototype.planted = 3; var mine = 'planter';</script>";
  pages["victim"] = "<title>Victim</title><p id=p>victim</p>";
  const auto planter = make_view(watcher);
  // The victim gets a watcher of its own.
  const auto victim = make_view(rt::make<PageWatcher>());
  load(planter, "planter");
  // Adds a global onlyForPlanter to the planter's window from the application's side.
  rt::send(rt::send(planter, "windowScriptObject"), "setValue:forKey:", rt::list({1, 2}), "onlyForPlanter");
  load(victim, "victim");

  // The planter changed its own realm only.
  EXPECT_EQ(evaluate(planter, "document.getElementById('p').planted"), rt::Value(2));
  // Engine internals by name and every change the planter made. Each probe must answer
  // "undefined", or "function" for [].push, and never "number".
  for (const char* probe :
       {"typeof __domino", "typeof __setupPage", "typeof ({}).planted", "typeof document.getElementById('p').planted",
        "typeof document.planted", "typeof mine", "typeof onlyForPlanter", "typeof [].push"}) {
    SCOPED_TRACE(probe);
    const rt::Value answer = evaluate(victim, probe);
    EXPECT_TRUE(answer == rt::Value("undefined") || answer == rt::Value("function")) << answer.to_text();
    EXPECT_NE(answer, rt::Value("number"));
  }
  EXPECT_EQ(evaluate(victim, "typeof [].push"), rt::Value("function"));
  EXPECT_EQ(evaluate(victim, "document.body.textContent"), rt::Value("victim"));
  // A later page of the same view starts afresh too.
  load(planter, "victim");
  // A later page in the same view sees none of the previous page's changes.
  EXPECT_EQ(evaluate(planter, "typeof ({}).planted + typeof onlyForPlanter"), rt::Value("undefinedundefined"));
}

TEST_F(PageBoundsTest, AnEndlessScriptIsStoppedReportedAndThePageGoesOn) {
  pages["endless"] = "<title>Before</title><script>while (true) {}</script><script>document.title = 'After';</script>";
  const auto view = make_view(watcher);
  // A 0.3 s limit; the console message below quotes it.
  rt::send(rt::send(view, "preferences"), "setScriptTimeLimit:", 0.3);
  const auto started = std::chrono::steady_clock::now();
  load(view, "endless");
  // The whole load, stopped script included, must end well within 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(watcher->console_holds("ran longer than 0.3 s")) << ::testing::PrintToString(watcher->console);
  // The script after the stopped one still runs and sets the title.
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("After"));
  // A script the application runs is stopped the same way, and the page still answers afterwards.
  EXPECT_TRUE(answers_undefined(view, "for (;;) {}"));
  EXPECT_EQ(evaluate(view, "1 + 1"), rt::Value(2));
  // A timer's endless script too.
  watcher->console.clear();
  // The endless script runs from a timer on the loop, so the check waits for a console message.
  evaluate(view, "setTimeout(function () { while (true) {} }, 0)");
  ASSERT_TRUE(env.run_until([&] { return !watcher->console.empty(); }, 5s));
  EXPECT_TRUE(watcher->console_holds("ran longer"));
}

TEST_F(PageBoundsTest, AScriptThatAllocatesWithoutEndIsStoppedBeforeItTakesTheProcess) {
  // Each loop turn keeps a new array of 1,048,576 numbers, so memory grows until something stops
  // the script.
  pages["hog"] =
      "<title>Hog</title><script>var keep = []; while (true) keep.push(new Array(1 << 20).fill(1.5));</script>";
  const auto view = make_view(watcher);
  // A 60 s time limit, so the memory limit, not time, is what stops the script.
  rt::send(rt::send(view, "preferences"), "setScriptTimeLimit:", 60.0);
  load(view, "hog", 30s);
  EXPECT_TRUE(watcher->console_holds("MiB of memory")) << ::testing::PrintToString(watcher->console);
  // The page is stopped for good; the web view loads the next page.
  pages["next"] = "<title>Next</title>";
  load(view, "next");
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("Next"));
}

TEST_F(PageBoundsTest, FramesThatNestWithoutEndFailWithTheirReason) {
  std::string wide = "<title>Wide</title>";
  // 300 frames, past the 100-frame limit; the "?i" query makes each frame's URL distinct.
  for (int i = 0; i < 300; ++i) wide += "<iframe src='/p/plain?" + std::to_string(i) + "'></iframe>";
  pages["plain"] = "<title>Plain</title>";
  pages["wide"] = wide;
  // The page frames itself twice, the second time with a fragment.
  pages["itself"] = "<title>Itself</title><iframe src='/p/itself'></iframe><iframe src='/p/itself#again'></iframe>";
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c :
       {Case{"itself", "holds it"}, Case{"../chain/0", "deeper than 16"}, Case{"wide", "more than 100 frames"}}) {
    SCOPED_TRACE(c.path);
#if defined(__SANITIZE_THREAD__)
    // A hundred realms take minutes to make on the thread sanitizer's build; the other builds
    // check the per-view limit.
    if (c.path == "wide") continue;
#endif
    watcher->errors.clear();
    const auto view = make_view(watcher);
    // Frames are the subject here, not time: a slow build (the thread sanitizer's) must not stop
    // the page's setup first.
    rt::send(rt::send(view, "preferences"), "setScriptTimeLimit:", 120.0);
    load(view, c.path, 200s);  // each frame is a page with a realm of its own, slow to make on sanitizer builds
    ASSERT_FALSE(watcher->errors.empty());
    // Every reported error has the policy-change code and names its reason.
    for (const auto& error : watcher->errors) {
      EXPECT_EQ(error->code(), WebKitErrorFrameLoadInterruptedByPolicyChange);
      EXPECT_NE(error->localized_description().find(c.reason), std::string::npos) << error->localized_description();
    }
    // The main frame still has a data source, so the page itself loaded.
    EXPECT_FALSE(view->main_frame()->data_source() == nullptr);  // the page itself loaded
  }
}

TEST_F(PageBoundsTest, DeeplyNestedMarkupIsCappedInDepthAndKeepsItsContent) {
  std::string deep = "<title>Deep</title>";
  // 100,000 nested divs, far past the depth cap.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "<b>innermost</b>";
  for (int i = 0; i < 100000; ++i) deep += "</div>";
  deep += "<p id=after>after</p>";
  pages["deep"] = deep;
  const auto view = make_view(watcher);
  // The cap is the subject here, not time: a loaded machine or a sanitizer's build must not stop
  // the parse first (the limit is checked below).
  rt::send(rt::send(view, "preferences"), "setScriptTimeLimit:", 120.0);
  load(view, "deep", 200s);
  EXPECT_TRUE(watcher->errors.empty());
  EXPECT_TRUE(watcher->console.empty());
  // The tree is as deep as the cap (the root element counting 1), and the elements past it hang from
  // the deepest allowed parent with their content.
  EXPECT_EQ(evaluate(view,
                     "var depth = 0;"
                     "(function walk(e, d) { depth = Math.max(depth, d);"
                     "  for (var c = e.firstElementChild; c; c = c.nextElementSibling) walk(c, d + 1); })"
                     "(document.documentElement, 1); depth"),
            rt::Value(512));
  // The b element counts 512 elements up to the root, itself included, so it hangs from the
  // deepest parent the cap allows and keeps its text.
  EXPECT_EQ(evaluate(view,
                     "var b = document.querySelector('b'), up = 0;"
                     "for (var e = b; e; e = e.parentElement) up++; b.textContent + ' ' + up"),
            rt::Value("innermost 512"));
  // After all the closing tags, #after lands directly in the body.
  EXPECT_EQ(evaluate(view, "document.getElementById('after').parentNode.tagName"), rt::Value("BODY"));
  // A parse that runs past the script time limit is stopped: the load fails with the reason.
  rt::send(rt::send(view, "preferences"), "setScriptTimeLimit:", 0.1);
  load(view, "deep", 20s);
  // Exactly one error, since the list was checked empty after the first load.
  ASSERT_EQ(watcher->errors.size(), 1u);
  EXPECT_EQ(watcher->errors[0]->code(), NSURLErrorResourceUnavailable);
  EXPECT_NE(watcher->errors[0]->localized_description().find("ran longer than 0.1 s"), std::string::npos)
      << watcher->errors[0]->localized_description();
  pages["next"] = "<title>Next</title>";
  load(view, "next");
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("Next"));
}

TEST_F(PageBoundsTest, ScriptTextKeepsItsNulCharacters) {
  pages["plain"] = "<title>Plain</title>";
  const auto view = make_view(watcher);
  load(view, "plain");
  using namespace std::string_literals;
  // NULs inside the script's text, and one the script makes in a value it answers.
  EXPECT_EQ(evaluate(view, "'a\0b'.length + ':' + 'c\0d'.length"s), rt::Value("3:3"));
  // A NUL the script makes also survives into the answered value.
  EXPECT_EQ(evaluate(view, R"('x\u0000y')"), rt::Value("x\0y"s));
}

TEST_F(PageBoundsTest, ReadyStateFollowsTheLoadAndJqueryRunsItsReadyHandlers) {
  pages["ready"] =
      "<title>Ready</title><script>var states = [document.readyState];"
      "document.addEventListener('DOMContentLoaded', function () { states.push(document.readyState); });"
      "window.addEventListener('load', function () { states.push(document.readyState); });</script>";
  const auto view = make_view(watcher);
  load(view, "ready");
  // One readyState value recorded at parse time, one at DOMContentLoaded and one at load.
  EXPECT_EQ(evaluate(view, "states.join(' ')"), rt::Value("loading interactive complete"));
  // The jQuery file is read from the directory of Page::library_path.
  std::ifstream in(Page::library_path().substr(0, Page::library_path().rfind('/')) + "/jquery-1.7.1.min.js");
  ASSERT_TRUE(in);
  const std::string jquery((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  evaluate(view, jquery);
  // The document is already complete, and jQuery's ready handler must still run, through the loop.
  evaluate(view, "jQuery(function () { window.readyRan = document.readyState; })");
  ASSERT_TRUE(env.run_until([&] { return evaluate(view, "window.readyRan") == rt::Value("complete"); }, 60s));
}

TEST_F(PageBoundsTest, FormsAreSentAsTheirQueryOrBodyByTheirButtonOrByScript) {
  pages["form"] =
      "<title>Form</title><form id=f action='/p/result?old=1'><input name=q value='a b&c'>"
      "<input type=checkbox name=c checked><input type=checkbox name=d><input name=off disabled value=x>"
      "<input type=submit id=go></form><form id=post method=post action='/posted?k=1#top'><input name=q "
      "value='x=y &\u00e9'><input type=radio name=r value=2 checked><button id=send>Send</button></form>"
      "<form id=put method=put action='/posted'></form>";
  pages["result"] = "<title>Result</title>";
  const auto view = make_view(watcher);
  load(view, "form");
  // The navigation type, then the URL. The form data replaces the action's query, spaces become +
  // and & becomes %26. The checked box is sent as c=on, while the unchecked and disabled inputs
  // are left out.
  const std::string sent = "1 " + server.url("/p/result?q=a+b%26c&c=on");
  evaluate(view, "document.getElementById('go').click()");
  ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }, 10s));
  ASSERT_FALSE(watcher->navigations.empty());
  EXPECT_EQ(watcher->navigations.back(), sent);
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("Result"));

  // The body encodes = as %3D, the space as + and & as %26, with é as its UTF-8 bytes; the checked
  // radio adds r=2. The action's query k=1 is kept and its fragment dropped.
  const std::string posted = "POST /posted?1 application/x-www-form-urlencoded q=x%3Dy+%26%C3%A9&r=2";
  // A button click and a script's submit() must send the same request.
  for (const char* how : {"document.getElementById('send').click()", "document.getElementById('post').submit()"}) {
    SCOPED_TRACE(how);
    load(view, "form");
    watcher->navigations.clear();
    evaluate(view, how);
    ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }, 10s));
    EXPECT_EQ(watcher->navigations, std::vector<std::string>{"1 " + server.url("/posted?k=1")});
    EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("Posted"));
    const auto request = rt::send(rt::send(rt::send(view, "mainFrame"), "dataSource"), "request").as<UrlRequest>();
    EXPECT_EQ(request->http_method(), "POST");
    EXPECT_EQ(request->initiator()->absolute_string(), server.url("/p/form"));
    // posts is written on a server thread, so it is read under the same lock.
    std::lock_guard lock(posts_mutex);
    EXPECT_EQ(posts, std::vector<std::string>{posted});
    posts.clear();
  }

  // Only GET and POST forms are sent.
  load(view, "form");
  watcher->navigations.clear();
  // Two submits in one script: the GET form navigates, and the put form sends nothing.
  evaluate(view, "document.getElementById('f').submit(); document.getElementById('put').submit()");
  ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }, 10s));
  EXPECT_EQ(watcher->navigations, std::vector<std::string>{sent});
}

TEST_F(PageBoundsTest, ExternalScriptsRunInDocumentOrderAndOnesThatFailAreReported) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  const auto folder = std::filesystem::temp_directory_path() / ("page-scripts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "local.js") << "order.push('file');";
  const std::string local = Url::from_path(folder / "local.js")->absolute_string();
  // Port 1 on loopback; the test expects NSURLErrorCannotConnectToHost for it.
  const std::string unreachable = "http://127.0.0.1:1/never.js";
  scripts["first"] = {"order.push('first');", "text/javascript"};
  // The charset tells how to read byte 0xE9; the expected order below has it as é.
  scripts["latin1"] = {"order.push('caf\xe9');", "text/javascript; charset=iso-8859-1"};
  scripts["deferred"] = {"order.push('deferred:' + document.readyState);", "text/javascript"};
  scripts["async"] = {"order.push('async');", "text/javascript"};
  scripts["thrower"] = {"order.push('thrower'); throw new Error('thrown by a script file');", "text/javascript"};
  // Among these, the missing script, the refused file URL, the unreachable one, the text/plain
  // script and the inline body of src='' add nothing to order.
  pages["scripts"] =
      "<title>Scripts</title><script>var order = ['inline1'];</script>"
      "<script defer src='/s/deferred'></script><script src='/s/first'></script>"
      "<script src='../s/latin1'></script><script src='/s/missing'></script>"
      "<script src='" +
      local + "'></script><script src='" + unreachable +
      "'></script>"
      "<script src='/s/thrower'></script><script>order.push('inline2');</script>"
      "<script async src='/s/async'></script><script type=text/plain src='/s/first'></script>"
      "<script src=''>order.push('empty src');</script>";
  const auto view = make_view(watcher);
  load(view, "scripts");
  // The folder is removed only after the load, once the file has been read or refused.
  std::filesystem::remove_all(folder);
  // Deferred scripts run once the document is parsed (readyState "interactive"); the async one when
  // it arrived.
  EXPECT_EQ(evaluate(view, "order.filter(function (o) { return o !== 'async'; }).join(' ')"),
            rt::Value("inline1 first caf\u00e9 thrower inline2 deferred:interactive"));
  EXPECT_EQ(evaluate(view, "order.filter(function (o) { return o === 'async'; }).length"), rt::Value(1));
  EXPECT_TRUE(watcher->console_holds("thrown by a script file"));
  // A 404 answer is reported in the console with its status.
  EXPECT_TRUE(watcher->console_holds(server.url("/s/missing") + " was not loaded: the server answered 404"));
  EXPECT_TRUE(watcher->console_holds(local + " was not loaded: The URL can't be shown"));
  EXPECT_TRUE(watcher->console_holds(unreachable + " was not loaded"));
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("Scripts"));
  // A 404 still counts as a finished resource. The file URL is refused with
  // WebKitErrorCannotShowURL, and the unreachable host fails to connect.
  for (const std::string& told :
       {"finish " + server.url("/s/first"), "finish " + server.url("/s/latin1"), "finish " + server.url("/s/async"),
        "finish " + server.url("/s/deferred"), "finish " + server.url("/s/missing"),
        "fail " + std::to_string(WebKitErrorCannotShowURL) + " " + local,
        "fail " + std::to_string(NSURLErrorCannotConnectToHost) + " " + unreachable})
    EXPECT_NE(std::find(watcher->resources.begin(), watcher->resources.end(), told), watcher->resources.end()) << told;
}

TEST_F(PageBoundsTest, APageWaitsForItsScriptsWithoutHoldingTheMainThread) {
  const auto view = make_view(watcher);
  // The main loop goes on turning while the script is held back.
  start_held_back_page(view);
  // The view is still loading while the script is held back, yet the loop keeps running.
  EXPECT_TRUE(view->is_loading());
  // The parser waits at the script: what comes after it is not in the document yet.
  EXPECT_EQ(evaluate(view, "order.length + ' ' + document.getElementById('later')"), rt::Value("0 null"));
  // Releases the blocked server thread, which then answers "/s/slow".
  gate.open();
  ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }, 10s));
  EXPECT_EQ(evaluate(view, "order.join(' ') + ' ' + document.getElementById('later').textContent"),
            rt::Value("slow later"));
  EXPECT_TRUE(watcher->errors.empty());
}

TEST_F(PageBoundsTest, ScriptsRunWhereTheParserReachesThemAndDocumentWriteGoesInThere) {
  // Records how many p elements exist when this external script runs.
  scripts["count"] = {"seen.push('count ' + document.getElementsByTagName('p').length);", "text/javascript"};
  pages["parse"] =
      "<title>Parse</title><p>1</p>"
      "<script>var seen = [document.getElementsByTagName('p').length, !document.getElementById('two')];</script>"
      "<p id=two>2</p><script src='/s/count'></script><p>3</p>"
      "<script>document.write('<p id=written>w</p>',"
      "  '<script>seen.push(\"written \" + document.getElementsByTagName(\"p\").length)<\\/script>');"
      "seen.push('wrote');</script><p id=four>4</p><template><script>seen.push('template');</script></template>";
  const auto view = make_view(watcher);
  load(view, "parse");
  EXPECT_TRUE(watcher->console.empty()) << watcher->console[0];
  // Each script saw the elements before it and none after; the written ones went in before the rest.
  EXPECT_EQ(evaluate(view, "seen.join(' ')").to_text(), "1 true count 2 wrote written 4");
  // The written elements sit in the body right after the script that wrote them, before #four.
  EXPECT_EQ(evaluate(view,
                     "Array.prototype.map.call(document.body.children, function (e) { return e.id || e.tagName; })"
                     ".join(' ')")
                .to_text(),
            "P SCRIPT two SCRIPT P SCRIPT written SCRIPT four TEMPLATE");
}

TEST_F(PageBoundsTest, WithScriptsOffThePageIsParsedWholeAndNoScriptIsFetchedOrRun) {
  scripts["first"] = {"document.title = 'Ran';", "text/javascript"};
  pages["off"] =
      "<title>Off</title><script>document.title = 'Ran';</script><script src='/s/first'></script>"
      "<script defer src='/s/first'></script><p id=after>after</p>";
  const auto view = make_view(watcher);
  // Scripts are turned off before the load begins.
  rt::send(rt::send(view, "preferences"), "setJavaScriptEnabled:", false);
  load(view, "off");
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("Off"));
  // The page is the only resource, so no script was even fetched.
  EXPECT_EQ(watcher->resources, std::vector<std::string>{"finish " + server.url("/p/off")});  // the page only
  EXPECT_TRUE(watcher->errors.empty());
  EXPECT_EQ(evaluate(view, "document.getElementById('after').textContent"), rt::Value("after"));
}

TEST_F(PageBoundsTest, AnAsyncScriptRunsWhenItArrivesAndTheLoadWaitsForIt) {
  scripts["first"] = {"order.push('first');", "text/javascript"};
  const auto view = make_view(watcher);
  // The held-back script is async here, so parsing goes on past it.
  start_held_back_page(view,
                       "<title>Async</title><script>var order = ['inline1'];"
                       "document.addEventListener('DOMContentLoaded', function () { order.push('ready'); });"
                       "window.addEventListener('load', function () { order.push('load'); });</script>"
                       "<script async src='/s/slow'></script><script src='/s/first'></script>"
                       "<script>order.push('inline2');</script>");
  // The rest of the page does not wait for it, but its load does.
  ASSERT_TRUE(env.run_until(
      [&] { return evaluate(view, "order.join(' ')") == rt::Value("inline1 first inline2 ready"); }, 10s));
  // The load does wait for it.
  EXPECT_TRUE(view->is_loading());
  gate.open();
  ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }, 10s));
  // The async script runs when it arrives, and the load event comes after it.
  EXPECT_EQ(evaluate(view, "order.join(' ')"), rt::Value("inline1 first inline2 ready slow load"));
}

TEST_F(PageBoundsTest, AStopWhileScriptsAreFetchedEndsTheLoadAndRunsNone) {
  const auto view = make_view(watcher);
  start_held_back_page(view);
  // Stopping while the script is held back ends the load at once.
  view->stop_loading();
  EXPECT_FALSE(view->is_loading());
  // The stop is reported as one NSURLErrorCancelled failure.
  ASSERT_EQ(watcher->errors.size(), 1u);
  EXPECT_EQ(watcher->errors[0]->code(), NSURLErrorCancelled);
  gate.open();
  // The predicate is never true, so this runs the loop for the full 200 ms and returns false.
  EXPECT_FALSE(env.run_until([] { return false; }, 200ms));  // time for a script that should not run
  EXPECT_EQ(evaluate(view, "order.length + ' ' + document.getElementById('later')"), rt::Value("0 null"));
}

TEST_F(PageBoundsTest, APagesScriptsTogetherKeepToOneBodysLimit) {
  // Each under the limit, both together past it.
  const std::string big = "order.push(1);//" + std::string(max_response_body_bytes / 2 + 1, 'x');
  scripts["big"] = {big, "text/javascript"};
  pages["big"] =
      "<title>Big</title><script>var order = [];</script><script src='/s/big'></script>"
      "<script src='/s/big?again'></script><script>order.push(2);</script>";
  const auto view = make_view(watcher);
  load(view, "big", 30s);
  // Only one of the two big scripts ran, and the inline script after them still ran.
  EXPECT_EQ(evaluate(view, "order.join(' ')"), rt::Value("1 2"));
  // Whichever arrives second is the one refused.
  ASSERT_EQ(watcher->console.size(), 1u);
  EXPECT_NE(watcher->console[0].find(" was not loaded: The resource exceeds the maximum size."), std::string::npos)
      << watcher->console[0];
}

TEST_F(PageBoundsTest, ValuesTooLargeSharedOrCyclicAreRefusedNotWalked) {
  pages["values"] = "<title>Values</title>";
  const auto view = make_view(watcher);
  load(view, "values");
  // A cyclic array, one array shared twice, an array of length 4294967295 and 40 levels of
  // nesting. Each must be refused as undefined within 2 s.
  for (const char* script : {"var a = []; a.push(a); a", "var b = [1]; [b, b]", "new Array(4294967295)",
                             "var d = []; for (var i = 0; i < 40; i++) d = [d]; d"}) {
    SCOPED_TRACE(script);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(answers_undefined(view, script));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  // Plain nested arrays still convert.
  EXPECT_EQ(evaluate(view, "[[1, 2], [3]]"), rt::Value(rt::list({rt::list({1, 2}), rt::list({3})})));
}

TEST_F(PageBoundsTest, EveryChangeOfTheTitleReachesTheDelegate) {
  pages["titles"] =
      "<title>First</title><script>document.title = 'Second';"
      "setTimeout(function () { document.title = 'Third'; }, 10);</script>";
  const auto view = make_view(watcher);
  load(view, "titles");
  // The second title comes from a timer, so the loop runs until it arrives.
  ASSERT_TRUE(env.run_until([&] { return watcher->titles.size() >= 2; }, 5s));
  EXPECT_EQ(watcher->titles, (std::vector<std::string>{"Second", "Third"}));
  evaluate(view, "document.title = 'Fourth'");
  // A title set by the application's script reaches the delegate with no loop turn.
  EXPECT_EQ(watcher->titles.back(), "Fourth");
  EXPECT_EQ(rt::send(view, "mainFrameTitle"), rt::Value("Fourth"));
}

}  // namespace
}  // namespace platform
