/*
 * Exercises Desktop, a simulated desktop that starts from a DesktopDescription and then changes
 * it. It keeps a stacking order of running applications, a current space, window numbers, a URL
 * handler table, and a record of URL openings as UrlEvent values. activate, open_url and
 * apply_script move an application to the front and may switch space, launch it with a fresh pid
 * or make a new window; each change shows in running_applications, on_screen_windows and
 * description(). Events build up in memory, and after set_journal_file each one is also appended
 * to a file as one JSON line; a failed write is kept in journal_failure rather than thrown.
 */
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>

namespace platform {
namespace {

// Goes through the validating reader, so each test text must itself be a valid description; "test"
// only labels errors.
Desktop desktop_from(const std::string& json) { return Desktop(read_description_text(json, "test")); }

// The first entry with the name wins, and a missing name throws out_of_range so the test stops
// there.
const Application& application_named(const DesktopDescription& description, std::string_view name) {
  for (const auto& application : description.applications)
    if (application.name == name) return application;
  throw std::out_of_range(std::string(name));
}

// Finder with its desktop and a window, Safari with windows on both Spaces, Mail only elsewhere.
constexpr const char* crowded = R"({
  "current_space": 1, "spaces": [1, 2],
  "applications": [
    {"name": "Finder", "bundle_id": "com.apple.finder", "path": "/System/Finder.app", "running": true, "pid": 301,
     "windows": [{"title": "", "space": 1, "desktop_element": true}, {"title": "Documents", "space": 1}]},
    {"name": "Google Chrome", "bundle_id": "com.google.Chrome", "path": "/Applications/Google Chrome.app"},
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app", "running": true,
     "pid": 501, "localized_name": "Safari Browser",
     "windows": [{"title": "Apple", "space": 2}, {"space": 1}, {"title": "", "space": 1}]},
    {"name": "Mail", "bundle_id": "com.apple.mail", "path": "/Applications/Mail.app", "running": true, "pid": 601,
     "windows": [{"title": "Inbox", "space": 2}]}
  ]})";

TEST(Desktop, RunningApplicationsInStackingOrder) {
  // Only running entries appear, front to back, which at first follows description order. Each
  // entry shows its localized name when it has one, and the entry that is not running is absent.
  const auto desktop = desktop_from(crowded);
  EXPECT_EQ(desktop.running_applications(),
            (std::vector<RunningApplication>{{"com.apple.finder", 301, "Finder", "/System/Finder.app"},
                                             {"com.apple.Safari", 501, "Safari Browser", "/Applications/Safari.app"},
                                             {"com.apple.mail", 601, "Mail", "/Applications/Mail.app"}}));
}

TEST(Desktop, WindowsOfADescriptionMadeInCodeGetNumbers) {
  // Windows built in code rather than read still get distinct positive numbers from the Desktop
  // constructor, even two copies of one window.
  Window window;
  window.space = 1;
  DesktopDescription description;
  // Fields in order: name, bundle_id, path, localized_name, running, pid, windows.
  description.applications.push_back({"Safari", "com.apple.Safari", "/S.app", {}, true, 501, {window, window}});
  const Desktop desktop(description);
  const auto windows = desktop.on_screen_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_GT(windows[0].number, 0);
  EXPECT_GT(windows[1].number, 0);
  EXPECT_NE(windows[0].number, windows[1].number);
}

TEST(Desktop, ApplicationPathsOfInstalledBundles) {
  const auto desktop = desktop_from(crowded);
  // Installed bundles resolve whether they are running or not; an unknown identifier gives
  // nullopt.
  EXPECT_EQ(desktop.application_path("com.google.Chrome"), "/Applications/Google Chrome.app");
  EXPECT_EQ(desktop.application_path("com.apple.Safari"), "/Applications/Safari.app");
  EXPECT_EQ(desktop.application_path("com.example.Nothing"), std::nullopt);
}

TEST(Desktop, WindowListShowsTheCurrentSpaceFrontToBack) {
  auto desktop = desktop_from(crowded);
  // No desktop element, nothing of Space 2; Safari's untitled window has no name, its "" one has.
  const WindowInfo documents{"Finder", 301, "Documents", 2};
  const WindowInfo untitled{"Safari Browser", 501, std::nullopt, 4};
  const WindowInfo empty_title{"Safari Browser", 501, "", 5};
  // Order follows the stacking order, then each application's own window order; windows on other
  // spaces and desktop elements are left out.
  EXPECT_EQ(desktop.on_screen_windows(), (std::vector<WindowInfo>{documents, untitled, empty_title}));

  // activate takes a pid and moves that application to the front. The space stays 1 because the
  // application has windows here, and an unknown pid returns false.
  ASSERT_TRUE(desktop.activate(501));
  EXPECT_EQ(desktop.on_screen_windows(), (std::vector<WindowInfo>{untitled, empty_title, documents}));
  EXPECT_EQ(desktop.current_space(), 1);
  EXPECT_FALSE(desktop.activate(999));
}

TEST(Desktop, ActivatingAnApplicationOnlyElsewhereSwitchesSpace) {
  auto desktop = desktop_from(crowded);
  // The only window of pid 601 is on space 2, so activating it switches there; its window leads,
  // followed by the other window on space 2.
  ASSERT_TRUE(desktop.activate(601));
  EXPECT_EQ(desktop.current_space(), 2);
  EXPECT_EQ(desktop.on_screen_windows(),
            (std::vector<WindowInfo>{{"Mail", 601, "Inbox", 6}, {"Safari Browser", 501, "Apple", 3}}));
  // Finder's desktop does not count: its only real window is on Space 1, so back there.
  ASSERT_TRUE(desktop.activate(301));
  EXPECT_EQ(desktop.current_space(), 1);
}

TEST(Desktop, LaunchServicesHandlerTable) {
  auto desktop = desktop_from(R"({
    "url_handlers": {"http": ["com.apple.Safari", "com.google.Chrome"], "ftp": ["com.panic.Transmit"]},
    "default_handlers": {"http": "com.apple.Safari"},
    "refused_schemes": {"https": -54}})");
  // default_handler ignores case. With no default chosen it falls back to the first listed
  // handler, and an unknown scheme has none.
  EXPECT_EQ(desktop.default_handler("http"), "com.apple.Safari");
  EXPECT_EQ(desktop.default_handler("HTTP"), "com.apple.Safari");
  EXPECT_EQ(desktop.default_handler("ftp"), "com.panic.Transmit");  // no choice made: the first handler
  EXPECT_EQ(desktop.default_handler("gopher"), std::nullopt);
  EXPECT_EQ(desktop.handlers("http"), (std::vector<std::string>{"com.apple.Safari", "com.google.Chrome"}));
  EXPECT_TRUE(desktop.handlers("gopher").empty());

  // The scheme is lowercased before it is stored, and success returns ls_no_error.
  EXPECT_EQ(desktop.set_default_handler("Http", "com.hitherlane.app"), ls_no_error);
  EXPECT_EQ(desktop.default_handler("http"), "com.hitherlane.app");
  // A scheme in refused_schemes returns its status and leaves the default unset.
  EXPECT_EQ(desktop.set_default_handler("https", "com.hitherlane.app"), -54);
  EXPECT_EQ(desktop.default_handler("https"), std::nullopt);

  // Registration appends the bundle to each scheme's list under the lowercased scheme; registering
  // it again adds no duplicate.
  EXPECT_EQ(desktop.register_url_schemes("com.hitherlane.app", {"HTTP", "https"}), ls_no_error);
  EXPECT_EQ(desktop.register_url_schemes("com.hitherlane.app", {"http"}), ls_no_error);
  EXPECT_EQ(desktop.handlers("http"),
            (std::vector<std::string>{"com.apple.Safari", "com.google.Chrome", "com.hitherlane.app"}));
  EXPECT_EQ(desktop.handlers("https"), std::vector<std::string>{"com.hitherlane.app"});

  const auto before = desktop.description();
  // An empty bundle identifier, or any empty scheme, fails with ls_parameter_error and changes
  // nothing, not even the valid scheme listed before the empty one.
  EXPECT_EQ(desktop.register_url_schemes("", {"http"}), ls_parameter_error);
  EXPECT_EQ(desktop.register_url_schemes("com.hitherlane.app", {"gopher", ""}), ls_parameter_error);
  EXPECT_EQ(desktop.description(), before);
}

// Spaces 1 to 3, the user on 1, Finder frontmost; `safari` is Safari's entry.
std::string desktop_with_safari(const std::string& safari) {
  // The entry text is spliced after the path key, so it must be empty or start with a comma. The
  // desktop element on space 1 takes window number 1.
  return R"({"current_space": 1, "spaces": [1, 2, 3], "applications": [
    {"name": "Finder", "bundle_id": "com.apple.finder", "path": "/F.app", "running": true, "pid": 301,
     "windows": [{"space": 1, "desktop_element": true}]},
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/S.app")" +
         safari + "}]}";
}

// Expected outcome of open_url for one starting state of the spliced entry; the fields follow the
// UrlEvent fields after pid.
struct Road {
  const char* name;
  const char* safari;
  int window;  // the number of the window that shows the page
  // The space where the page ends up, which becomes the current space.
  int space;
  bool switched_space;
  // Whether the application had to be launched first.
  bool launched;
  // Whether a new window was made to show the page.
  bool new_window;
};

void PrintTo(const Road& test_case, std::ostream* out) { *out << test_case.name; }

class WorkspaceOpening : public testing::TestWithParam<Road> {};

TEST_P(WorkspaceOpening, ShowsThePageAndBringsItsWindowToTheUser) {
  const auto& road = GetParam();
  auto desktop = desktop_from(desktop_with_safari(road.safari));
  constexpr const char* url = "https://example.com/page";

  // via_workspace marks this route; the returned event is also the one recorded.
  const auto event = desktop.open_url(url, "com.apple.Safari");
  ASSERT_TRUE(event);
  // Activation puts the application at the front of running_applications, so its pid, which is new
  // after a launch, is read from there.
  const auto safari = desktop.running_applications().front();  // activated
  EXPECT_EQ(safari.bundle_id, "com.apple.Safari");
  EXPECT_EQ(*event, (UrlEvent{url, via_workspace, "com.apple.Safari", safari.pid, road.window, road.space,
                              road.switched_space, road.launched, road.new_window}));
  EXPECT_EQ(desktop.url_events(), std::vector<UrlEvent>{*event});
  EXPECT_EQ(desktop.current_space(), road.space);
  // Whatever the road, the user ends up looking at the page.
  const auto front = desktop.on_screen_windows().at(0);
  // The window showing the page is named by its URL, whatever its title was before.
  EXPECT_EQ(front, (WindowInfo{"Safari", safari.pid, url, road.window}));
  // The window that was used also moves to the head of the application's window list, and the
  // description records the URL on it.
  EXPECT_EQ(application_named(desktop.description(), "Safari").windows.at(0).url, url);
}

// Worked numbers: the desktop element is window 1, so a new window is 2. With windows A on space
// 2, B on space 1 and an untitled one, the first window on space 1 is B, number 3. With windows
// only on spaces 3 and 2, the first listed, number 2 on space 3, is used and the space switches.
INSTANTIATE_TEST_SUITE_P(FourRoads, WorkspaceOpening,
                         testing::Values(Road{"NotRunningIsLaunchedWithANewWindowHere", "", 2, 1, false, true, true},
                                         Road{"WindowOnThisSpaceIsUsed",
                                              R"(, "running": true, "pid": 501,
                            "windows": [{"title": "A", "space": 2}, {"title": "B", "space": 1}, {"space": 1}])",
                                              3, 1, false, false, false},
                                         Road{"WindowsOnlyElsewhereSwitchSpace",
                                              R"(, "running": true, "pid": 501,
                            "windows": [{"title": "A", "space": 3}, {"title": "B", "space": 2}])",
                                              2, 3, true, false, false},
                                         Road{"RunningWithoutWindowsGetsANewWindowHere",
                                              R"(, "running": true, "pid": 501)", 2, 1, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Desktop, LaunchedApplicationsGetAFreshPid) {
  auto desktop = desktop_from(desktop_with_safari(""));
  const auto event = desktop.open_url("https://example.com/", "com.apple.Safari");
  ASSERT_TRUE(event);
  // A launch takes a pid above the highest pid in use, 301 here, and writes it back into the
  // description.
  EXPECT_GT(event->pid, 301);
  EXPECT_EQ(application_named(desktop.description(), "Safari").pid, event->pid);
}

TEST(Desktop, UnknownBundleIdentifierChangesNothing) {
  // Desktop() starts from the default description. An unknown bundle gives nullopt, records no
  // event and changes no state.
  auto desktop = Desktop();
  const auto before = desktop.description();
  EXPECT_EQ(desktop.open_url("https://example.com/", "com.example.Nothing"), std::nullopt);
  EXPECT_EQ(desktop.description(), before);
  EXPECT_TRUE(desktop.url_events().empty());
}

// Three entries share one bundle identifier: one only installed and two running, with their
// windows on different spaces.
TEST(Desktop, TheFrontmostRunningInstanceIsAddressed) {
  auto desktop = desktop_from(R"({"spaces": [1, 2], "applications": [
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Old/Safari.app"},
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/S.app", "running": true, "pid": 501,
     "windows": [{"space": 2}]},
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/S.app", "running": true, "pid": 502,
     "windows": [{"space": 1}]}]})");
  // The path comes from a running entry, not from the installed entry listed first.
  EXPECT_EQ(desktop.application_path("com.apple.Safari"), "/S.app");
  const auto first = desktop.open_url("https://a.example/", "com.apple.Safari");
  ASSERT_TRUE(first);
  // The frontmost running instance, first in description order, is used; its only window is on
  // space 2, hence the switch.
  EXPECT_EQ(first->pid, 501);
  EXPECT_TRUE(first->switched_space);

  // After activation the other instance is frontmost, so it is addressed and nothing is launched.
  ASSERT_TRUE(desktop.activate(502));
  const auto second = desktop.open_url("https://b.example/", "com.apple.Safari");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pid, 502);
  EXPECT_FALSE(second->launched);
  EXPECT_EQ(desktop.running_applications().size(), 2u);  // the installed copy was never launched
}

TEST(Desktop, APageWhoseRecordCannotBeWrittenIsShownAllTheSame) {
  auto desktop = Desktop();
  EXPECT_FALSE(desktop.journal_failure());
  // Every write to /dev/full fails for lack of space. The failure is recorded, while the page is
  // still opened and its event still kept.
  desktop.set_journal_file("/dev/full");
  ASSERT_TRUE(desktop.open_url("https://a.example/", "com.apple.Safari"));
  EXPECT_EQ(desktop.url_events().size(), 1u);
  EXPECT_EQ(desktop.journal_failure(), "/dev/full: cannot be written: No space left on device");
}

TEST(Desktop, EventsAreFollowedFromAnyPoint) {
  auto desktop = Desktop();
  EXPECT_EQ(desktop.url_event_count(), 0u);
  for (const char* url : {"https://a.example/", "https://b.example/", "https://c.example/"})
    desktop.open_url(url, "com.apple.Safari");
  EXPECT_EQ(desktop.url_event_count(), 3u);
  // url_events_since(n) returns the events after the first n; n equal to or beyond the count gives
  // an empty list.
  const auto since = desktop.url_events_since(1);
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0].url, "https://b.example/");
  EXPECT_TRUE(desktop.url_events_since(3).empty());
  EXPECT_TRUE(desktop.url_events_since(7).empty());
}

TEST(Desktop, JournalFileGetsOneLinePerPage) {
  const auto journal = testing::TempDir() + "hitherlane-journal-" + std::to_string(::getpid()) + ".jsonl";
  // Removed first so that lines left by an earlier run are not counted.
  std::remove(journal.c_str());
  auto desktop = Desktop();
  // Opened before the journal is set, this event stays only in memory, which is why lines[i]
  // matches events[i + 1].
  desktop.open_url("https://before.example/", "com.apple.Safari");
  desktop.set_journal_file(journal);
  desktop.open_url("https://a.example/", "com.apple.Safari");
  desktop.open_url("https://b.example/", "com.apple.Safari");

  std::ifstream in(journal);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  const auto events = desktop.url_events();
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each line is the event's to_json form, and the listed keys are present in every line.
    EXPECT_EQ(lines[i], to_json(events[i + 1]));
    for (const auto* key : {"url", "via", "bundle_id", "space", "switched_space", "launched"})
      EXPECT_TRUE(lines[i].contains(key)) << key;
  }
  EXPECT_EQ(lines[0]["url"], "https://a.example/");
  // via is written as the string "workspace".
  EXPECT_EQ(lines[0]["via"], "workspace");
  std::remove(journal.c_str());
}

// The default desktop plus Chrome, installed and not running.
constexpr const char* scripted = R"({
  "current_space": 1, "spaces": [1, 2],
  "applications": [
    {"name": "Finder", "bundle_id": "com.apple.finder", "path": "/F.app", "running": true, "pid": 301},
    {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/S.app", "running": true, "pid": 501,
     "windows": [{"title": "Apple", "space": 2}]},
    {"name": "Google Chrome", "bundle_id": "com.google.Chrome", "path": "/C.app"}]})";

// A script run against `scripted`, the events it should record in order, and the current space
// after it.
struct ScriptCase {
  const char* name;
  ScriptActions actions;
  std::vector<UrlEvent> events;  // pids and window numbers of launched or new ones as they come
  int current_space;
};

void PrintTo(const ScriptCase& test_case, std::ostream* out) { *out << test_case.name; }

class ScriptEffects : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptEffects, AsAppleScriptWouldHaveThem) {
  auto desktop = desktop_from(scripted);
  desktop.apply_script(GetParam().actions);
  EXPECT_EQ(desktop.url_events(), GetParam().events);
  EXPECT_EQ(desktop.current_space(), GetParam().current_space);
  // A page shown on this Space is what the user sees first.
  for (const auto& event : GetParam().events) {
    if (event.space == desktop.current_space()) {
      EXPECT_EQ(desktop.on_screen_windows().at(0).window_name, event.url);
    }
  }
}

using Command = ScriptAction::Command;
// The embedded quotes check that the URL reaches the event unchanged through the script actions.
constexpr const char* page = "https://example.com/?q=\"a\"";

// Worked numbers: the only existing window, on space 2, is number 1, so a made document or window
// is 2, and the launched application gets pid 502, one above 501. reload and activate add no
// second event. activate alone switches to space 2, where the only window is. Setting a URL with
// no window to hold it records nothing and leaves the space at 1.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptEffects,
    testing::Values(ScriptCase{"SafariNewDocumentHere",
                               {{"Safari", Command::make_document, {}, {}},
                                {"Safari", Command::set_url, 0, page},
                                {"Safari", Command::activate, {}, {}}},
                               {{page, via_applescript, "com.apple.Safari", 501, 2, 1, false, false, true}},
                               1},
                    ScriptCase{"ChromeIsLaunchedForItsNewWindow",
                               {{"Google Chrome", Command::make_window, {}, {}},
                                {"Google Chrome", Command::set_url, {}, page},
                                {"Google Chrome", Command::reload, {}, {}},
                                {"Google Chrome", Command::activate, {}, {}}},
                               {{page, via_applescript, "com.google.Chrome", 502, 2, 1, false, true, true}},
                               1},
                    ScriptCase{"FirstWindowElsewhereThenActivateSwitches",
                               {{"Safari", Command::set_url, {}, page}, {"Safari", Command::activate, {}, {}}},
                               {{page, via_applescript, "com.apple.Safari", 501, 1, 2, true, false, false}},
                               2},
                    ScriptCase{"ActivateAloneSwitchesToTheFrontWindow", {{"Safari", Command::activate, {}, {}}}, {}, 2},
                    ScriptCase{"NoWindowToShowInShowsNothing", {{"Google Chrome", Command::set_url, {}, page}}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A script naming an application absent from the description throws DesktopError.
TEST(Desktop, ScriptForAnUnknownApplicationIsRefused) {
  auto desktop = desktop_from(scripted);
  EXPECT_THROW(desktop.apply_script({{"Nowhere", Command::activate, {}, {}}}), DesktopError);
}

}  // namespace
}  // namespace platform
