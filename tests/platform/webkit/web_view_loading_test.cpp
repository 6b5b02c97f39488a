// What a web view makes of what it loads: pages in other charsets, remote pages reaching for local
// files, and the history it keeps, against pages served on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "loopback_server.hpp"
#include "platform/task_environment.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// Records the frame-load failures as "<code> <frame name> <failing URL>".
class FailureRecorder : public rt::Object {
 public:
  std::vector<std::string> failures;
};

void define_failure_recorder() {
  // Initialising a function-local static with a lambda registers the class once per process,
  // however many tests call this.
  static const bool defined = [] {
    rt::Class& cls = rt::define_class<FailureRecorder>("TestFailureRecorder");
    for (const char* selector :
         {"webView:didFailProvisionalLoadWithError:forFrame:", "webView:didFailLoadWithError:forFrame:"}) {
      // Both failure selectors share this handler: args[1] is the error and args[2] is the frame.
      cls.define_method(rt::Symbol(selector), [](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
        const auto error = args[1].as<Error>();
        const rt::Value url = error->user_info()->get(std::string(NSErrorFailingURLStringKey));
        static_cast<FailureRecorder&>(self).failures.push_back(std::to_string(error->code()) + " " +
                                                               args[2].as<WebFrame>()->name() + " " + url.to_text());
        return {};
      });
    }
    return true;
  }();
  (void)defined;
}

class WebViewLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_webkit();
    define_failure_recorder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "secret.html") << "<title>Secret</title><p>local text</p>";
    // The absolute file URL is embedded in the served pages, and failures are matched against it
    // by suffix.
    secret = Url::from_path(folder / "secret.html")->absolute_string();
    // Refers to secret.html by a relative path; because this page is itself loaded from a file,
    // the frame is expected to load.
    std::ofstream(folder / "local.html") << "<title>Local</title><iframe name=inner src='secret.html'></iframe>";

    auto& server = loopback.server();
    // The handler copies body and type because it outlives this helper call.
    const auto page = [&server](const std::string& path, std::string body, std::string type) {
      server.Get(path, [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
    };
    page("/frame-file", "<title>Framer</title><iframe name=inner src='" + secret + "'></iframe>", "text/html");
    page("/script-file", "<title>Mover</title><script>location.href = '" + secret + "';</script>", "text/html");
    // setTimeout with 0 makes open() target the named frame only after the page's own load has
    // started.
    page("/open-file",
         "<title>Opener</title><iframe name=inner src='about:blank'></iframe><script>setTimeout(function () { open('" +
             secret + "', 'inner'); }, 0);</script>",
         "text/html");
    // Captures this, so secret is read when the request arrives.
    server.Get("/redirect-file", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(secret); });
    // This page is a Latin-1 body labelled by its header; \x80 is expected to decode as the euro
    // sign.
    page("/latin1", "<title>Caf\xe9</title><p>na\xefve \x80</p>", "text/html; charset=ISO-8859-1");
    page("/meta", "<meta charset=\"windows-1252\"><title>\x93quoted\x94</title>", "text/html");
    page("/meta-http-equiv",
         "<meta http-equiv=Content-Type content='text/html; charset=iso-8859-1'><title>\xe9</title>", "text/html");
    // The header's utf-8 label must win over the meta tag, so the UTF-8 bytes for é are read as
    // UTF-8.
    page("/header-wins", "<meta charset=\"windows-1252\"><title>Caf\xc3\xa9</title>", "text/html; charset=utf-8");
    // The literal is split so that "b" is not read as a further hex digit of \xff.
    page("/bad-utf8",
         "<title>a\xff"
         "b\xe2\x82z</title>",
         "text/html");
    // sizeof - 1 drops the terminating NUL; building the string with a length keeps the embedded
    // NULs that a plain C-string constructor would stop at.
    static const char utf16[] = "\xff\xfe<\0t\0i\0t\0l\0e\0>\0\xe9\0<\0/\0t\0i\0t\0l\0e\0>\0";
    page("/utf16", std::string(utf16, sizeof utf16 - 1), "text/html");
    loopback.start();

    view = rt::make<WebView>();
    view->set_delegate(WebView::Delegate::frame_load, recorder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  void load(const std::string& url) {
    view->set_main_frame_url(url);
    // A failed ASSERT only returns from load, and the calling test then carries on.
    ASSERT_TRUE(env.run_until([&] { return !view->is_loading(); }));
  }
  std::string text_of(const std::shared_ptr<WebFrame>& frame, const std::string& script) {
    // A frame without a page yields "(no page)", so the comparisons with "Secret" still work.
    return frame->page() ? frame->page()->evaluate(script).value.to_text() : std::string("(no page)");
  }

  TaskEnvironment env;
  webkit_test::LoopbackServer loopback;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("web-view-loading-" + std::to_string(::getpid()));
  std::string secret;
  std::shared_ptr<FailureRecorder> recorder = rt::make<FailureRecorder>();
  std::shared_ptr<WebView> view;
};

TEST_F(WebViewLoadingTest, ARemotePageCannotFrameNavigateOrBeRedirectedToAFile) {
  const std::string refused = std::to_string(WebKitErrorCannotShowURL);
  struct Case {
    std::string path;
    std::string failed_frame;
  };
  for (const Case& c : {Case{"/frame-file", "inner"}, Case{"/script-file", ""}, Case{"/open-file", "inner"},
                        Case{"/redirect-file", ""}}) {
    SCOPED_TRACE(c.path);
    recorder->failures.clear();
    load(loopback.url(c.path));
    // Counts only failures for the secret URL, ignoring any other load failures.
    const auto of_secret = [&] {
      std::vector<std::string> found;
      std::copy_if(recorder->failures.begin(), recorder->failures.end(), std::back_inserter(found),
                   [&](const std::string& line) { return line.ends_with(secret); });
      return found;
    };
    // Waits for both the refusal and the end of loading, because for /open-file the refusal comes
    // only after the timer fires.
    ASSERT_TRUE(env.run_until([&] { return !of_secret().empty() && !view->is_loading(); }));
    // Exactly one refusal, attributed to the frame named in the case.
    EXPECT_EQ(of_secret(), std::vector<std::string>{refused + " " + c.failed_frame + " " + secret});
    EXPECT_NE(view->main_frame_title(), "Secret");
    for (const auto& child : view->main_frame()->child_frames()) EXPECT_NE(text_of(child, "document.title"), "Secret");
  }
}

TEST_F(WebViewLoadingTest, PagesTheApplicationLoadsFromFilesStillFrameFiles) {
  load(Url::from_path(folder / "local.html")->absolute_string());
  EXPECT_TRUE(recorder->failures.empty());
  EXPECT_EQ(view->main_frame_title(), "Local");
  const auto inner = view->main_frame()->find_frame_named("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(text_of(inner, "document.title"), "Secret");
}

TEST_F(WebViewLoadingTest, PagesAreDecodedByTheirDeclaredCharset) {
  struct Case {
    std::string path;
    std::string title;
  };
  for (const Case& c :
       {Case{"/latin1", "Caf\u00e9"}, Case{"/meta", "\u201cquoted\u201d"}, Case{"/meta-http-equiv", "\u00e9"},
        Case{"/header-wins", "Caf\u00e9"}, Case{"/bad-utf8", "a\ufffdb\ufffdz"}, Case{"/utf16", "\u00e9"}}) {
    SCOPED_TRACE(c.path);
    load(loopback.url(c.path));
    EXPECT_EQ(view->main_frame_title(), c.title);
  }
  // Loads /latin1 again to check the body text as well as the title.
  load(loopback.url("/latin1"));
  EXPECT_EQ(text_of(view->main_frame(), "document.body.textContent"), "na\u00efve \u20ac");
}

TEST(WebHistoryTest, ClientItemsKeepTheirUrlAsTheOriginalAndAnEmptyListCountsNothing) {
  TaskEnvironment env;
  init_webkit();
  const rt::Value item = rt::class_named("WebHistoryItem").new_instance();
  rt::send(item, "initWithURLString:title:lastVisitedTimeInterval:", "http://a.test/x", "A", 12.5);
  EXPECT_EQ(rt::send(item, "URLString"), rt::Value("http://a.test/x"));
  // For an item created by the client, originalURLString equals its URLString.
  EXPECT_EQ(rt::send(item, "originalURLString"), rt::Value("http://a.test/x"));
  EXPECT_EQ(rt::send(item, "lastVisitedTimeInterval"), rt::Value(12.5));
  const auto list = rt::make<WebBackForwardList>();
  EXPECT_EQ(list->back_list_count(), 0);
  EXPECT_EQ(list->forward_list_count(), 0);
  list->add_item(item.as<WebHistoryItem>());
  // The first item added becomes the current item, so nothing is behind it yet; adding a second
  // item puts the first one in the back list.
  EXPECT_EQ(list->back_list_count(), 0);
  list->add_item(rt::make<WebHistoryItem>("http://a.test/y", "http://a.test/y", "B"));
  EXPECT_EQ(list->back_list_count(), 1);
}

}  // namespace
}  // namespace platform
