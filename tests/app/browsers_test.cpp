/*
 * Tests the browser-process classes and their new-window commands against simulated desktops. The
 * parameterised SpaceAwareOpening cases put Safari in different states relative to the user's
 * Space. Each checks which road `open_space_aware:` takes (workspace opening or an AppleScript new
 * document), which process and Space end up showing the page, and how many of two log lines
 * appear. Other tests cover a nil URL, a missing spaces manager, texts refused before either road,
 * the exact script text and quoting of the new-window commands, URLs awkward for shell and script,
 * and a failing script. Each test builds a fresh environment with `start`.
 */
#include "app/browsers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/module_order.hpp"
#include "platform/log_sinks.hpp"
#include "platform/platform.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/startup.hpp"

namespace {

using platform::LogSink;
using platform::UrlEvent;
using rt::Value;

// The URL used where its content does not matter; each case checks that it reaches the browser
// unchanged.
constexpr const char* url = "https://example.com/page";
constexpr const char* new_window_line = "opening url in new browser window";
// Terminal line counted per case through `Road::warnings`.
constexpr const char* several_safaris = "more than 1 match for com.apple.Safari - returning the last one.";

// A desktop with the user on Space 1 of two, Finder in front with a window here, then `others`
// (JSON application entries).
std::string desktop_with(const std::string& others) {
  // Finder comes first, with a window on Space 1, so the user's Space holds a window even when
  // Safari has none there.
  return R"({"current_space": 1, "spaces": [1, 2], "applications": [
    {"name": "Finder", "bundle_id": "com.apple.finder", "path": "/System/Finder.app", "running": true, "pid": 300,
     "windows": [{"title": "Documents", "space": 1}]},
    )" + others +
         "]}";
}

// A running Safari entry with the given process id and windows, given as JSON text.
std::string safari(int pid, const std::string& windows) {
  return R"({"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
             "running": true, "pid": )" +
         std::to_string(pid) + R"(, "windows": [)" + windows + "]}";
}

// No "running" key: the NotRunning case expects this Safari to be launched.
constexpr const char* safari_not_running =
    R"({"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app"})";
constexpr const char* chrome_not_running =
    R"({"name": "Google Chrome", "bundle_id": "com.google.Chrome", "path": "/Applications/Google Chrome.app"})";

class BrowsersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::init_platform();
    rt::run_initialisers(hitherlane::module_order());
  }

  void start(const std::string& applications) {
    env.emplace(platform::TaskEnvironment::Options{
        .desktop = platform::read_description_text(desktop_with(applications), "test"), .main_bundle = {}});
  }

  rt::ObjectRef make(const char* browser_class) {
    // Each browser object gets a new SpacesManager; the missing-manager test passes nil instead.
    return rt::class_named(browser_class).make_instance(rt::make<tessarine::SpacesManager>());
  }

  platform::Desktop& desktop() { return env->desktop(); }

  std::optional<platform::TaskEnvironment> env;
};

// --- the decision, against desktops -----------------------------------------------------------

struct Road {
  const char* name;
  std::string applications;
  const char* via;
  // Zero skips the pid check, since a launched instance's id is not fixed by the description.
  int pid;  // of the instance showing the page; 0: a launched one
  int space;
  bool switched_space;
  bool launched;
  int warnings;  // of several running Safaris
};

// Makes gtest print only the case's name when a case fails.
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class SpaceAwareOpening : public BrowsersTest, public ::testing::WithParamInterface<Road> {};

TEST_P(SpaceAwareOpening, PageEndsUpOnTheSpaceTheUserIsLookingAt) {
  const Road& road = GetParam();
  start(road.applications);
  platform::LogCapture capture;
  EXPECT_EQ(make("SafariProcess")->send("open_space_aware:", url), Value(true));

  const auto events = desktop().url_events();
  ASSERT_EQ(events.size(), 1u);
  const UrlEvent& event = events.front();
  EXPECT_EQ(event.url, url);
  EXPECT_EQ(event.via, road.via);
  EXPECT_EQ(event.bundle_id, "com.apple.Safari");
  if (road.pid) {
    EXPECT_EQ(event.pid, road.pid);
  }
  EXPECT_EQ(event.space, road.space);
  EXPECT_EQ(event.switched_space, road.switched_space);
  EXPECT_EQ(event.launched, road.launched);
  EXPECT_EQ(desktop().current_space(), road.space) << "the user's Space afterwards";

  const auto lines = capture.texts(LogSink::terminal);
  // The new-window line is logged exactly once on the AppleScript road and never on the workspace
  // road.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), new_window_line), road.via == std::string("applescript") ? 1 : 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), several_safaris), road.warnings);
}

// A Safari window on the user's Space, whether it has a title or no title key at all, leads to the
// workspace. Windows only elsewhere, or only a window here whose title is empty, lead to an
// AppleScript new document on Space 1. The two-instance cases expect 3 and 2 several-Safari
// warnings respectively.
INSTANTIATE_TEST_SUITE_P(
    Desktops, SpaceAwareOpening,
    ::testing::Values(
        Road{"NotRunning", safari_not_running, platform::via_workspace, 0, 1, false, true, 0},
        Road{"WindowOnThisSpace", safari(501, R"({"title": "Apple", "space": 2}, {"title": "News", "space": 1})"),
             platform::via_workspace, 501, 1, false, false, 0},
        Road{"WindowsOnlyElsewhere", safari(501, R"({"title": "Apple", "space": 2}, {"space": 2})"),
             platform::via_applescript, 501, 1, false, false, 0},
        Road{"OnlyEmptyNamedWindowsHere", safari(501, R"({"title": "", "space": 1}, {"title": "Apple", "space": 2})"),
             platform::via_applescript, 501, 1, false, false, 0},
        Road{"WindowWithoutANameHere", safari(501, R"({"space": 1}, {"title": "Apple", "space": 2})"),
             platform::via_workspace, 501, 1, false, false, 0},
        // The last instance listed has a window here, so the workspace opens the page; it addresses
        // the frontmost instance, whose only window is elsewhere: the user is moved there.
        Road{"TwoInstancesTheLastWithAWindowHere",
             safari(501, R"({"title": "Apple", "space": 2})") + ", " + safari(502, R"({"space": 1})"),
             platform::via_workspace, 501, 2, true, false, 3},
        // The last instance has no window here: a new document, made by the frontmost instance.
        Road{"TwoInstancesTheLastWithoutAWindowHere",
             safari(501, R"({"title": "News", "space": 1})") + ", " + safari(502, R"({"title": "Apple", "space": 2})"),
             platform::via_applescript, 501, 1, false, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowsersTest, WithoutAUrlSafariMakesAnEmptyDocumentOrTheWorkspaceRefuses) {
  start(safari(501, R"({"title": "Apple", "space": 2})"));
  // Safari's only window is elsewhere, so the AppleScript road makes an empty document on Space 1
  // and no URL event is recorded.
  EXPECT_EQ(make("SafariProcess")->send("open_space_aware:", Value()), Value(true));
  const auto safari_windows = desktop().description().applications.front().windows;
  ASSERT_EQ(safari_windows.size(), 2u) << "Safari activated: in front";
  EXPECT_EQ(safari_windows.front().title, "");
  EXPECT_EQ(safari_windows.front().space, 1);
  EXPECT_TRUE(desktop().url_events().empty());

  // The empty document does not count as a window; a named one does, and then the workspace opening
  // needs a URL text.
  start(safari(501, R"({"title": "News", "space": 1})"));
  // A named window here sends the nil URL down the workspace road, which raises TypeError.
  EXPECT_THROW(make("SafariProcess")->send("open_space_aware:", Value()), rt::TypeError);
}

TEST_F(BrowsersTest, WithoutASpacesManagerTheWindowQueryRaisesInsteadOfCrashing) {
  start(safari(501, R"({"title": "Apple", "space": 2})"));
  // A nil spaces manager makes the window query raise NilReceiverError before any URL event.
  const auto safari_process = rt::class_named("SafariProcess").make_instance(Value());
  EXPECT_THROW(safari_process->send("open_space_aware:", url), rt::NilReceiverError);
  EXPECT_TRUE(desktop().url_events().empty());
}

TEST_F(BrowsersTest, ATextNoBrowserTakesIsRefusedBeforeEitherRoad) {
  const struct {
    const char* text;
    const char* logged;  // the warning's text part, control characters escaped
  } cases[] = {
      {"", "not opened:  is not a URL: it is empty"},
      {"-x", "not opened: -x is not a URL: it has no scheme"},
      {"https://example.com/line\nbreak",
       "not opened: https://example.com/line\\x0abreak is not a URL: it holds a "
       "control character (byte 25)"},
      {"https://example.com/\u0085", "not opened: https://example.com/\\u0085 is not a URL: it holds a control"},
      {"https://example.com/%zz", "not opened: https://example.com/%zz is not a URL: it is not well formed"},
  };
  // Safari's only window elsewhere leads to the new-window road, one here to the workspace road.
  for (const char* windows : {R"({"title": "Apple", "space": 2})", R"({"title": "News", "space": 1})"}) {
    // Every text is tried on both roads. Each try must answer false, record no URL event, make no
    // window, and log one line that starts as expected and holds no raw newline.
    for (const auto& c : cases) {
      start(safari(501, windows));
      platform::LogCapture capture;
      EXPECT_EQ(make("SafariProcess")->send("open_space_aware:", c.text), Value(false)) << c.text;
      EXPECT_TRUE(desktop().url_events().empty()) << c.text;
      // One window means no empty document was made before the refusal.
      EXPECT_EQ(desktop().description().applications.front().windows.size(), 1u) << "no window made: " << c.text;
      const auto lines = capture.texts(LogSink::terminal);
      EXPECT_EQ(lines.size(), 1u) << c.text;
      EXPECT_TRUE(std::any_of(
          lines.begin(), lines.end(),
          [&](const std::string& line) { return line.starts_with(c.logged) && line.find('\n') == std::string::npos; }))
          << c.text << ": " << testing::PrintToString(lines);
    }
  }
}

// --- the new-window commands --------------------------------------------------------------------

TEST(NewWindowCommand, LinesAsTheBrowserExpectsThem) {
  // The Safari command starts with a newline and puts a blank line before and after the URL line.
  // Nil and false both give the command without a URL line. Chrome's command for nil equals its
  // command for the empty text.
  const struct {
    std::string command;
    std::string expected;
  } cases[] = {
      {hitherlane::safari_new_window_command("https://a.example/"),
       "\n"
       "osascript -e '\n"
       "tell application \"Safari\"\n"
       "  set doc to make new document\n"
       "\n"
       "  set URL of doc to \"https://a.example/\" as text\n"
       "\n"
       "  activate\n"
       "end tell\n"
       "'"},
      {hitherlane::safari_new_window_command(Value()),
       "\n"
       "osascript -e '\n"
       "tell application \"Safari\"\n"
       "  set doc to make new document\n"
       "\n"
       "  activate\n"
       "end tell\n"
       "'"},
      {hitherlane::safari_new_window_command(false), hitherlane::safari_new_window_command(Value())},
      {hitherlane::chrome_new_window_command("https://a.example/"),
       "osascript -e '\n"
       "tell application \"Google Chrome\"\n"
       "  make new window\n"
       "  set URL of first tab in first window to \"https://a.example/\"\n"
       "  tell first tab in first window to reload\n"
       "  activate\n"
       "end tell\n"
       "'"},
      {hitherlane::chrome_new_window_command(Value()), hitherlane::chrome_new_window_command("")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.command, c.expected);

  // Escaped for AppleScript, then the single quote for the shell word around the script.
  const std::string escaped = R"("it'\''s \"x\" \\n")";
  EXPECT_NE(
      hitherlane::safari_new_window_command(R"(it's "x" \n)").find("  set URL of doc to " + escaped + " as text\n"),
      std::string::npos);
  EXPECT_NE(hitherlane::chrome_new_window_command(R"(it's "x" \n)").find("first window to " + escaped + "\n"),
            std::string::npos);
}

class AwkwardUrl : public BrowsersTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AwkwardUrl, ReachesTheBrowserExactly) {
  // Safari's window is elsewhere (AppleScript road), and ChromeProcess's browser is not running,
  // so it is launched.
  start(safari(501, R"({"title": "Apple", "space": 2})") + ", " + chrome_not_running);
  EXPECT_EQ(make("SafariProcess")->send("open_space_aware:", GetParam()), Value(true));
  // ChromeProcess's `new_window:` answers the empty text when the script succeeds.
  EXPECT_EQ(make("ChromeProcess")->send("new_window:", GetParam()), Value(""));
  const auto events = desktop().url_events();
  ASSERT_EQ(events.size(), 2u);
  // The URL arrives byte for byte, with no quote, backslash, space or shell expansion altered.
  EXPECT_EQ(events[0].url, GetParam());
  EXPECT_EQ(events[0].bundle_id, "com.apple.Safari");
  EXPECT_EQ(events[0].via, platform::via_applescript);
  EXPECT_EQ(events[1].url, GetParam());
  EXPECT_EQ(events[1].bundle_id, "com.google.Chrome");
  EXPECT_TRUE(events[1].launched);
}

// Quotes, backslashes, apostrophes, runs of spaces, non-ASCII text, escape-like text and shell
// expansions, each of which a careless quoting would change or run.
INSTANTIATE_TEST_SUITE_P(Urls, AwkwardUrl,
                         ::testing::Values("https://example.com/say?q=\"hi\"", "https://example.com/C:\\path\\",
                                           "https://example.com/it's", "https://example.com/a b  c",
                                           "https://example.com/straße/日本語", "https://example.com/'\\n\"'",
                                           "https://example.com/$HOME/`id`/$(id)"));

TEST_F(BrowsersTest, SafariNewWindowAnswersFalseWhenTheScriptFails) {
  start(chrome_not_running);  // no Safari to tell
  // With no Safari listed the script fails, so `new_window:` answers false and opens nothing.
  EXPECT_EQ(make("SafariProcess")->send("new_window:", url), Value(false));
  EXPECT_TRUE(desktop().url_events().empty());
}

}  // namespace
