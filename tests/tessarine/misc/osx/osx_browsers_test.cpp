/*
 * Tests the Browsers module against a fake desktop that is described in JSON and installed before
 * each test. The tests cover the table of known browsers, the default browser taken from the http
 * default handler, and setting the default for http, https and file. They also cover the list of
 * installed http handlers and opening URLs through the workspace. The Browsers fixture can swap in
 * another description with use_desktop before asking, and ask sends a selector to the module
 * looked up by name. OpenUrl adds a fresh HOME so a tilde path expands to a known folder, and
 * browser_url and browser_url_refusal are checked directly.
 */
#include "tessarine/misc/osx/osx_browsers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../../platform/scoped_home.hpp"
#include "platform/desktop.hpp"
#include "platform/image.hpp"
#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace tessarine {
namespace {

using namespace rt::literals;

// Safari running with a window here; Firefox and an application whose bundle is named
// "Odd.app.app" installed; a handler of http whose bundle is nowhere; https refused.
constexpr const char* browsers_desktop = R"({
  "applications": [
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app", "running": true,
     "pid": 501, "windows": [{"title": "Apple", "space": 1}]},
    {"name": "Firefox", "bundle_id": "org.mozilla.firefox", "path": "/Applications/Firefox.app"},
    {"name": "Odd", "bundle_id": "com.example.Odd", "path": "/Applications/Odd.app.app"}
  ],
  "url_handlers": {"http": ["com.apple.Safari", "com.example.Missing", "com.example.Odd", "com.apple.Safari"],
                   "https": ["com.apple.Safari"]},
  "default_handlers": {"http": "com.apple.Safari"},
  "refused_schemes": {"https": -54}
})";

// Every test starts from browsers_desktop; desktop_ keeps the installed description so a test can
// read back default handlers and URL events after the module acts.
class Browsers : public testing::Test {
 protected:
  void SetUp() override { use_desktop(browsers_desktop); }

  // Parses the description text and installs it as the current desktop, so every later ask sees
  // only this description.
  void use_desktop(const char* json) {
    desktop_ = std::make_shared<platform::Desktop>(platform::read_description_text(json, "test"));
    platform::install_desktop(desktop_);
  }

  template <class... A>
  static rt::Value ask(rt::Symbol selector, A&&... args) {
    // Arguments are forwarded unchanged to the module's send, so nil or a missing argument reach
    // the module as given.
    return rt::find_module("Browsers")->send(selector, std::forward<A>(args)...);
  }

  std::shared_ptr<platform::Desktop> desktop_;
};

TEST_F(Browsers, TableOfKnownBrowsersInOrder) {
  const rt::Value table = ask("Browsers_by_name");
  const rt::Value expected(rt::dict({
      {"Brindlepath"_sym, rt::dict({{"bundle_id"_sym, "com.quillfen.Brindlepath"}, {"description"_sym, ""}})},
      {"Safari"_sym, rt::dict({{"bundle_id"_sym, "com.apple.Safari"}})},
      {"Chrome"_sym, rt::dict({{"bundle_id"_sym, "com.google.Chrome"}})},
      {"Firefox"_sym, rt::dict({{"bundle_id"_sym, "org.mozilla.firefox"}})},
      {"Opera"_sym, rt::dict({{"bundle_id"_sym, "com.operasoftware.Opera"}})},
      {"lumenfold"_sym, rt::dict({{"bundle_id"_sym, "com.quillfen.Lumenfold"}})},
      {"tarnwick"_sym, rt::dict({{"bundle_id"_sym, "com.quillfen.Tarnwick"}})},
  }));
  EXPECT_EQ(table, expected);
  // Comparing the key lists as well checks the order of the entries, which the test's name
  // requires.
  EXPECT_EQ(table.as_dict()->keys(), expected.as_dict()->keys());
}

TEST_F(Browsers, DefaultBrowserIsTheDefaultHandlerOfHttp) {
  EXPECT_EQ(ask("default_browser"), rt::Value("com.apple.Safari"));
  // This desktop has no default handler for http at all, only a handler list for https, so the
  // answer is nil rather than the https handler.
  use_desktop(R"({"url_handlers": {"https": ["com.apple.Safari"]}})");
  EXPECT_TRUE(ask("default_browser").is_nil());
}

TEST_F(Browsers, SettingTheDefaultBrowserChangesHttpHttpsAndFile) {
  // This description refuses no scheme, so all three changes succeed and exactly one line reaches
  // the system log.
  use_desktop(R"({"url_handlers": {"http": ["com.apple.Safari"]}})");
  platform::LogCapture capture;
  ask("set_default_browser:", "org.mozilla.firefox");
  for (const char* scheme : {"http", "https", "file"})
    EXPECT_EQ(desktop_->default_handler(scheme), "org.mozilla.firefox") << scheme;
  EXPECT_EQ(capture.texts(platform::LogSink::system_log),
            std::vector<std::string>{"set default browser to org.mozilla.firefox"});
}

// The default description refuses https, so the message lists the return codes in the order http,
// https, file, with 0 for each success.
TEST_F(Browsers, ARefusedSchemeFailsWithTheThreeCodesAndTheOthersStayChanged) {
  platform::LogCapture capture;
  try {
    ask("set_default_browser:", "org.mozilla.firefox");
    FAIL() << "no error raised";
  } catch (const rt::RuntimeError& error) {
    EXPECT_EQ(error.message(), "return codes 0, -54, 0 setting default browser to org.mozilla.firefox");
  }
  // A refused scheme does not undo the others: http and file keep the new handler, https keeps its
  // old one, and nothing is logged as done.
  EXPECT_EQ(desktop_->default_handler("http"), "org.mozilla.firefox");
  EXPECT_EQ(desktop_->default_handler("file"), "org.mozilla.firefox");
  EXPECT_EQ(desktop_->default_handler("https"), "com.apple.Safari");
  EXPECT_TRUE(capture.texts(platform::LogSink::system_log).empty());
}

// The http handler list holds the running browser twice, a bundle that is nowhere and the Odd
// bundle. The result has one entry per bundle id in first-seen order and skips the missing bundle
// with one system-log line. An installed application that handles no http URL is left out.
TEST_F(Browsers, InstalledBrowsersDescribeEachHandlerWhoseBundleIsFound) {
  platform::LogCapture capture;
  const rt::Value browsers = ask("installed_browsers");

  const auto definition = [](const char* bundle_id, const char* description, const char* path) {
    return rt::dict({{"bundle_id"_sym, bundle_id},
                     {"description"_sym, description},
                     {"icon"_sym, rt::make<platform::Image>(path)}});
  };
  const rt::Value expected(rt::dict({
      {"com.apple.Safari", definition("com.apple.Safari", "Safari", "/Applications/Safari.app")},
      // Only the last ".app" of the bundle's name goes.
      {"com.example.Odd", definition("com.example.Odd", "Odd.app", "/Applications/Odd.app.app")},
  }));
  EXPECT_EQ(browsers, expected);
  EXPECT_EQ(browsers.as_dict()->keys(), expected.as_dict()->keys());
  // Each entry has exactly these three keys in this order.
  for (const auto& [bundle_id, browser] : *browsers.as_dict())
    EXPECT_EQ(browser.as_dict()->keys(), (std::vector<rt::Value>{"bundle_id"_sym, "description"_sym, "icon"_sym}));
  EXPECT_EQ(capture.texts(platform::LogSink::system_log),
            std::vector<std::string>{"bundle_path for com.example.Missing is nil; skipping."});
}

TEST_F(Browsers, NoHandlerOfHttpMeansNoInstalledBrowser) {
  use_desktop(R"({"url_handlers": {"https": ["com.apple.Safari"]}})");
  // With no handler list for http the answer is an empty dictionary, not nil.
  EXPECT_EQ(ask("installed_browsers"), rt::Value(rt::dict()));
}

// HOME is a fresh folder while each test runs.
class OpenUrl : public Browsers {
 protected:
  // The folder is created in the body, after scoped_home_ is built, so it exists before any test
  // expands a tilde path into it.
  OpenUrl() { std::filesystem::create_directories(home_); }

  const std::filesystem::path home_ = std::filesystem::path(testing::TempDir()) / "open_url_home";
  // Declared after home_, so it is constructed from the path that is already initialized.
  const test_support::ScopedHome scoped_home_{home_};
};

TEST_F(OpenUrl, OpensThroughTheWorkspaceOntoTheDesktop) {
  struct Case {
    std::string text, bundle_id, opened;
    bool launched;
  };
  // A URL is handed on unchanged, a plain path becomes a file URL with its space written as %20,
  // and a tilde expands to HOME. launched is true only for the application the description does
  // not list as running.
  const std::vector<Case> cases = {
      {"http://example.com/a?q=1", "com.apple.Safari", "http://example.com/a?q=1", false},
      {"/tmp/a b.html", "org.mozilla.firefox", "file:///tmp/a%20b.html", true},
      {"~/page.html", "com.apple.Safari", "file://" + home_.string() + "/page.html", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask("open_url:", c.text, c.bundle_id), rt::Value(true)) << c.text;
    const auto events = desktop_->url_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().url, c.opened);
    EXPECT_EQ(events.back().via, platform::via_workspace);
    EXPECT_EQ(events.back().bundle_id, c.bundle_id);
    EXPECT_EQ(events.back().launched, c.launched) << c.text;
  }
  // Each successful open adds exactly one URL event.
  EXPECT_EQ(desktop_->url_events().size(), cases.size());
}

TEST_F(OpenUrl, AnswersFalseAndOpensNothingWhenItCannot) {
  platform::LogCapture capture;
  EXPECT_EQ(ask("open_url:", "http://example.com/", "com.example.None"), rt::Value(false));
  // An unknown bundle id and a malformed percent escape both answer false before anything reaches
  // the desktop.
  EXPECT_EQ(ask("open_url:", "http://example.com/%zz", "com.apple.Safari"), rt::Value(false));
  EXPECT_EQ(ask("open_url:", "http://example.com/\nforged\x1b[2J", "com.apple.Safari"), rt::Value(false));
  EXPECT_TRUE(desktop_->url_events().empty());
  // The log line stays one line, the text's control characters escaped.
  const auto lines = capture.texts(platform::LogSink::terminal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "not opened: http://example.com/\\x0aforged\\x1b[2J is not a URL: the character at byte 20 "
            "may not stand in one");
}

TEST(BrowserUrlRefusal, AnAbsoluteUrlWithoutControlCharactersAsABrowserEncodesIt) {
  const std::pair<const char*, const char*> refused[] = {
      {"", "it is empty"},
      {"example.org/page", "it has no scheme (only an absolute URL names a page)"},
      {"/tmp/page.html", "it has no scheme (only an absolute URL names a page)"},
      {"https://example.org/\t", "it holds a control character (byte 21)"},
      {"https://example.org/\x7f", "it holds a control character (byte 21)"},
      {"https://example.org/\u009b31m", "it holds a control character (byte 21)"},
      {"https://example.org/%zz", "it is not well formed"},
      {"http://[::1/", "it is not well formed"},
  };
  // browser_url must agree with browser_url_refusal: when a text is refused there is no URL and
  // the same reason is given.
  for (const auto& [text, reason] : refused) {
    EXPECT_EQ(browser_url_refusal(text), reason) << text;
    const BrowserUrl made = browser_url(text);
    EXPECT_EQ(made.url, nullptr) << text;
    EXPECT_EQ(made.refusal, reason) << text;
  }
  // What is taken comes with the URL the opening hands on, encoded as a browser would where needed.
  const struct {
    const char* text;
    const char* url;
    bool encoded;
  } taken[] = {
      {"https://example.org/a b?q={|}", "https://example.org/a%20b?q=%7B%7C%7D", true},
      {"https://example.org/stra\u00dfe", "https://example.org/stra%C3%9Fe", true},
      {"mailto:a@example.org", "mailto:a@example.org", false},
      {"file:///tmp/a.html", "file:///tmp/a.html", false},
      {"https://example.org/\u00a0", "https://example.org/%C2%A0", true},
  };
  for (const auto& c : taken) {
    EXPECT_EQ(browser_url_refusal(c.text), std::nullopt) << c.text;
    const BrowserUrl made = browser_url(c.text);
    ASSERT_NE(made.url, nullptr) << c.text;
    EXPECT_EQ(made.url->absolute_string(), c.url);
    EXPECT_EQ(made.encoded, c.encoded) << c.text;
  }
}

TEST_F(OpenUrl, ErrorsReachTheCaller) {
  // A nil text and a missing bundle id raise instead of answering false, unlike the refusals
  // above.
  EXPECT_THROW(ask("open_url:", nullptr, "com.apple.Safari"), rt::TypeError);
  EXPECT_THROW(ask("open_url:", "http://example.com/"), rt::ArgumentError);
}

}  // namespace
}  // namespace tessarine
