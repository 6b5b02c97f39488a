// The built program, run as a child process against desktop files: what it prints on standard
// output and error, its exit status, and the journal of what the desktop did.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/child_process.hpp"

namespace {

using nlohmann::json;

// The program's path and the folder of sample desktops come from macros, so the tests run the
// built binary and its shipped desktop files.
constexpr const char* program = HITHERLANE_PROGRAM;
const std::filesystem::path sample_desktops = HITHERLANE_SAMPLE_DESKTOPS;

// This URL has a query, so the tests check that the report and the journal keep the query
// unchanged.
constexpr const char* url = "https://example.org/page?q=1";
constexpr const char* second_url = "https://example.com/";
// Printed once on standard output when the application has started, before any report. Tests wait
// for it as proof of startup.
constexpr const char* launch_line = "BING!\n";
// Logged on standard error only on the applescript road, when a new browser window is opened.
constexpr const char* new_window_line = "opening url in new browser window";

// A desktop with the user on Space 1 of two and `safari` (a JSON application entry).
std::string desktop_with(const std::string& safari) {
  return R"({"current_space": 1, "spaces": [1, 2], "applications": [
    {"name": "Finder", "bundle_id": "com.apple.finder", "path": "/System/Finder.app", "running": true, "pid": 300,
     "windows": [{"title": "", "space": 1, "desktop_element": true}]},
    )" + safari +
         R"(], "url_handlers": {"http": ["com.apple.Safari"], "https": ["com.apple.Safari"]}})";
}

// A running Safari with pid 501; `windows` is placed inside its windows array unchanged.
std::string running_safari(const std::string& windows) {
  return R"({"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
             "running": true, "pid": 501, "windows": [)" +
         windows + "]}";
}

// Safari's only window is on Space 2, not the current Space 1, so the program has to make a new
// window here (the applescript road).
const std::string safari_elsewhere = desktop_with(running_safari(R"({"title": "Apple", "space": 2})"));
// A News window on Space 1 lets the program reuse an existing window (the workspace road).
const std::string safari_here =
    desktop_with(running_safari(R"({"title": "Apple", "space": 2}, {"title": "News", "space": 1})"));
// The entry has no running flag, pid or windows, so Safari has to be launched.
const std::string safari_not_running =
    desktop_with(R"({"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app"})");

// Splits on '\n' and keeps a last piece with no newline. A trailing newline adds no empty line, so
// "a\nb\n" gives {"a","b"} and "a\n\nb" gives {"a","","b"}. An empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Matches anywhere in the text, not just a whole line. Callers include '\n' in the part when the
// end of a line matters.
bool has_line_with(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HitherlaneTest : public ::testing::Test {
 protected:
  // Writing to a child that has ended must fail the write, not end the tests.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  // Each test has its own folder, made at the start and removed with everything in it at the end.
  HitherlaneTest() { std::filesystem::create_directories(folder); }
  ~HitherlaneTest() override { std::filesystem::remove_all(folder); }

  // Overwrites any earlier file of that name, so a test can write several desktops under different
  // names.
  std::string write_desktop(const std::string& text, const char* name = "desktop.json") {
    std::ofstream(folder / name) << text;
    return (folder / name).string();
  }

  // Runs the program to its end with these arguments and standard input; answers the exit status.
  int run(const std::vector<std::string>& args, const std::string& input = "") {
    child.emplace(program, args);
    child->write(input);
    const auto status = child->finish();
    if (!status) ADD_FAILURE() << "the program did not end in time; standard error:\n" << child->err();
    return status.value_or(-1);
  }

  // One JSON document per line. A missing file gives no entries, and a line that is not valid JSON
  // makes json::parse throw.
  std::vector<json> journal() {
    std::vector<json> entries;
    std::ifstream in(journal_file);
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
  }

  const std::string& out() { return child->out(); }
  const std::string& err() { return child->err(); }

  // The process id and the test name keep the folders of separate test runs and separate tests
  // apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("hitherlane_e2e_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string journal_file = (folder / "journal.jsonl").string();
  // Empty until a test starts the program. Each start replaces the previous child.
  std::optional<e2e::Child> child;
};

// --- the three roads of one request -------------------------------------------------------------

struct Road {
  // Used both as the test name in the instantiation and by PrintTo.
  const char* name;
  // A pointer to one of the desktop strings, so the Road stays a cheap aggregate.
  const std::string* desktop;
  // The road the journal must record: "applescript" for a new window, "workspace" otherwise.
  const char* via;
  bool launched;
  const char* report;  // the line after the URL
};

// Lets gtest print a Road by its name instead of its raw bytes.
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class OneRequest : public HitherlaneTest, public ::testing::WithParamInterface<Road> {};

TEST_P(OneRequest, ThePageShowsOnTheCurrentSpaceAndEveryStepIsLogged) {
  const Road& road = GetParam();
  // The desktop is written for this test, and the single URL is given on the command line.
  ASSERT_EQ(run({"--desktop", write_desktop(*road.desktop), "--journal", journal_file, url}), 0) << err();

  // Standard output holds exactly the start line and one report line, and nothing else.
  EXPECT_EQ(out(), std::string(launch_line) + road.report + "\n");

  const auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["url"], url);
  EXPECT_EQ(entries[0]["via"], road.via);
  EXPECT_EQ(entries[0]["bundle_id"], "com.apple.Safari");
  // Every road shows the page on Space 1, the current Space, without switching Spaces.
  EXPECT_EQ(entries[0]["space"], 1);
  EXPECT_EQ(entries[0]["switched_space"], false);
  EXPECT_EQ(entries[0]["launched"], road.launched);

  // The log goes to standard error, in the order of the road.
  const std::string quoted_url = std::string("url: \"") + url + "\"";
  // Both markers must be in the log, and the URL event must be received before it is invoked.
  const auto got_url = err().find("getUrl: {url_event: ");
  const auto invoked = err().find("url invoked. {url_event: ");
  ASSERT_NE(got_url, std::string::npos) << err();
  ASSERT_NE(invoked, std::string::npos) << err();
  EXPECT_LT(got_url, invoked);
  // The quoted URL is looked up only after the invoke marker, so a match in the earlier getUrl
  // line does not count.
  EXPECT_TRUE(has_line_with(err().substr(invoked), quoted_url)) << err();
  // The new-window line appears exactly when the road is applescript, and never on the workspace
  // road.
  EXPECT_EQ(has_line_with(err(), new_window_line), road.via == std::string("applescript")) << err();
  // The start line goes to standard output only.
  EXPECT_FALSE(has_line_with(err(), "BING!"));
}

// The last lambda names each case after Road::name, so a failure shows the road, not an index.
INSTANTIATE_TEST_SUITE_P(
    Desktops, OneRequest,
    ::testing::Values(
        Road{"NewWindowWhenSafarisWindowsAreElsewhere", &safari_elsewhere, "applescript", false,
             "Safari showed https://example.org/page?q=1 in a new window on Space 1 (via applescript)"},
        Road{"ExistingWindowOnThisSpace", &safari_here, "workspace", false,
             "Safari showed https://example.org/page?q=1 in an existing window on Space 1 (via workspace)"},
        Road{"LaunchedWhenNotRunning", &safari_not_running, "workspace", true,
             "Safari was launched and showed https://example.org/page?q=1 in a new window on Space 1 (via "
             "workspace)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- several requests ---------------------------------------------------------------------------

TEST_F(HitherlaneTest, TheSecondUrlSeesTheWindowTheFirstMade) {
  // Both URLs are handled in one run, in the order given.
  ASSERT_EQ(run({"--desktop", write_desktop(safari_elsewhere), "--journal", journal_file, url, second_url}), 0)
      << err();

  EXPECT_EQ(lines_of(out()),
            (std::vector<std::string>{
                "BING!", "Safari showed https://example.org/page?q=1 in a new window on Space 1 (via applescript)",
                "Safari showed https://example.com/ in an existing window on Space 1 (via workspace)"}));
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["via"], "applescript");
  EXPECT_EQ(entries[1]["url"], second_url);
  EXPECT_EQ(entries[1]["via"], "workspace");
  // The window the first URL opened on Space 1 is the one the second URL reuses, which is why the
  // second goes by the workspace road.
  EXPECT_EQ(entries[1]["window"], entries[0]["window"]);
  EXPECT_EQ(entries[1]["space"], 1);
  EXPECT_EQ(entries[1]["switched_space"], false);
}

TEST_F(HitherlaneTest, UrlsFromStandardInputAreHandledAsTheirLinesArrive) {
  // With no URL arguments, the program reads URLs from standard input.
  child.emplace(program, std::vector<std::string>{"--journal", journal_file});
  child->write(std::string(url) + "\n");
  // The first URL is handled while the input is still open.
  ASSERT_TRUE(child->read_until([&] { return has_line_with(out(), "(via applescript)\n"); })) << out() << "\n" << err();

  // An empty line and a line of spaces come before the second URL. Neither produces a report or a
  // journal entry.
  child->write(std::string("\n   \n") + second_url + "\n");
  ASSERT_EQ(child->finish(), 0) << err();
  EXPECT_EQ(lines_of(out()),
            (std::vector<std::string>{
                "BING!", "Safari showed https://example.org/page?q=1 in a new window on Space 1 (via applescript)",
                "Safari showed https://example.com/ in an existing window on Space 1 (via workspace)"}))
      << "blank lines are skipped";
  EXPECT_EQ(journal().size(), 2u);
}

TEST_F(HitherlaneTest, EmptyInputStartsAndQuitsTheApplication) {
  // Empty standard input and no arguments: the application starts, prints its start line and exits
  // with 0.
  ASSERT_EQ(run({}), 0) << err();
  EXPECT_EQ(out(), launch_line);
}

TEST_F(HitherlaneTest, AUrlNothingCanShowIsReportedAndTheRestGoesOn) {
  // The desktop has no applications, so nothing can handle the URL. Status 3 means some URLs were
  // not shown.
  const std::string without_safari = R"({"applications": []})";
  ASSERT_EQ(run({"--desktop", write_desktop(without_safari), url}), 3) << err();
  EXPECT_EQ(lines_of(out()),
            (std::vector<std::string>{"BING!",
                                      "Nothing was shown for https://example.org/page?q=1 (see the log on "
                                      "standard error)"}));
}

TEST_F(HitherlaneTest, TheSampleDesktopsLeadDownTheirRoads) {
  const struct {
    const char* file;
    const char* via;
    bool launched;
  } samples[] = {{"safari-elsewhere.json", "applescript", false}, {"safari-not-running.json", "workspace", true}};
  for (const auto& sample : samples) {
    // The journal is removed before each sample, so it holds only that sample's entries.
    std::filesystem::remove(journal_file);
    ASSERT_EQ(run({"--desktop", (sample_desktops / sample.file).string(), "--journal", journal_file, url}), 0)
        << sample.file << ": " << err();
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u) << sample.file;
    EXPECT_EQ(entries[0]["via"], sample.via) << sample.file;
    EXPECT_EQ(entries[0]["launched"], sample.launched) << sample.file;
    EXPECT_EQ(entries[0]["switched_space"], false) << sample.file;
  }
}

// --- no URL lost without a word -----------------------------------------------------------------

std::string warnings_of(const std::string& log) {
  // Keeps the warning lines, leaving out those that mention LSRegisterURL or getUrl:, so tests see
  // only the warnings about handling.
  std::string warnings;
  for (const auto& line : lines_of(log))
    if (has_line_with(line, "[warning]") && !has_line_with(line, "LSRegisterURL") && !has_line_with(line, "getUrl: "))
      warnings += line + "\n";
  return warnings;
}

TEST_F(HitherlaneTest, InputLinesThatAreNoUrlAreRefusedOneByOne) {
  const std::string input = std::string(url) + "\n" + std::string("https://a.example/\0x\n", 21) +
                            "https://b.example/\xff\n" + "https://c.example/\x1b[2J\rforged line\n" + "\n" + "-x\n" +
                            second_url + "\n";
  // Status 3 because some lines were refused. The two valid URLs are still shown.
  ASSERT_EQ(run({"--desktop", write_desktop(safari_here), "--journal", journal_file}, input), 3) << err();
  EXPECT_EQ(lines_of(out()),
            (std::vector<std::string>{
                "BING!", "Safari showed https://example.org/page?q=1 in an existing window on Space 1 (via workspace)",
                "Safari showed https://example.com/ in an existing window on Space 1 (via workspace)"}));
  // Line numbers count every input line, blank ones included.
  for (const char* refusal : {"hitherlane: line 2 refused, nothing was opened: it holds a NUL byte (byte 19)\n",
                              "hitherlane: line 3 refused, nothing was opened: it is not UTF-8 text (byte 19)\n",
                              "hitherlane: line 4 refused, nothing was opened: it is not a URL: it holds a control "
                              "character (byte 19)\n",
                              "hitherlane: line 6 refused, nothing was opened: it is not a URL: it has no scheme"})
    EXPECT_TRUE(has_line_with(err(), refusal)) << refusal << "\n" << err();
  EXPECT_FALSE(has_line_with(err(), "forged line\n")) << "no log line of its own: " << err();
  EXPECT_EQ(journal().size(), 2u);
}

// Either road would otherwise take these: the new-window road hands any text to the browser.
TEST_F(HitherlaneTest, OneRuleForWhatIsAUrlOnBothRoads) {
  // The same inputs go through both roads. The journal is removed between them so each count
  // starts at zero.
  for (const std::string* desktop : {&safari_elsewhere, &safari_here}) {
    std::filesystem::remove(journal_file);
    ASSERT_EQ(run({"--desktop", write_desktop(*desktop), "--journal", journal_file, "", "https://a.example/x\ny",
                   "https://example.org/%zz", "--", "-x", url}),
              3)
        << err();
    // Standard output holds the start line and the single report, for url.
    EXPECT_EQ(lines_of(out()).size(), 2u) << "only the last URL is shown: " << out();
    for (const char* refusal : {"URL argument 1 refused, nothing was opened: it is not a URL: it is empty\n",
                                "URL argument 2 refused, nothing was opened: it is not a URL: it holds a control "
                                "character (byte 20)\n",
                                "URL argument 3 refused, nothing was opened: it is not a URL: it is not well formed\n",
                                "URL argument 4 refused, nothing was opened: it is not a URL: it has no scheme"})
      EXPECT_TRUE(has_line_with(err(), std::string("hitherlane: ") + refusal)) << refusal << err();
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["url"], url);
  }
}

TEST_F(HitherlaneTest, TheWorkspaceRoadOpensWhatABrowserWouldEncode) {
  // The space, the é and the braces and bar cannot appear raw in a URL.
  ASSERT_EQ(
      run({"--desktop", write_desktop(safari_here), "--journal", journal_file, "https://example.org/a b/\u00e9?q={|}"}),
      0)
      << err();
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  // The journal records the percent-encoded form: é becomes its UTF-8 bytes C3 A9, the space
  // becomes %20, and {, | and } become %7B, %7C and %7D.
  EXPECT_EQ(entries[0]["url"], "https://example.org/a%20b/%C3%A9?q=%7B%7C%7D");
}

TEST_F(HitherlaneTest, ALineLongerThanTheLimitIsRefusedUnheldAndTheNextHandled) {
  child.emplace(program, std::vector<std::string>{"--desktop", write_desktop(safari_here), "--journal", journal_file});
  // Memory is measured only after the start line, so the baseline includes startup.
  ASSERT_TRUE(child->read_until([&] { return out() == launch_line; })) << err();
  const long started = child->peak_memory_kib();
  // 64 MiB of one line, in blocks; the program refuses it once 2 MiB have come.
  const std::string block(1024 * 1024, 'a');
  child->write("https://example.org/");
  for (int i = 0; i < 64; ++i) child->write(block);
  // The refusal appears in the log while the line is still being sent, without a newline.
  ASSERT_TRUE(child->read_until([&] { return has_line_with(err(), "line 1 refused"); })) << err();
  // Peak memory grew far less than the line's size: the line was never held whole.
  EXPECT_LT(child->peak_memory_kib() - started, 32 * 1024);
  // The newline ends the long line; the next URL must still be shown.
  child->write("\n" + std::string(url) + "\n");
  ASSERT_EQ(child->finish(), 3) << err();
  EXPECT_TRUE(has_line_with(
      err(), "hitherlane: line 1 refused, nothing was opened: it is longer than 2 MiB, more than any browser takes\n"));
  // The start line and the report for url.
  EXPECT_EQ(lines_of(out()).size(), 2u) << out();
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0]["url"], url);
  // The log stays under 64 KiB, so none of the 64 MiB line is copied into it.
  EXPECT_LT(err().size(), 64u * 1024) << "nothing of the long line reaches the log";
}

TEST_F(HitherlaneTest, ANewWindowCommandThatCannotRunIsWarnedAndNotShown) {
  // Longer than one argument of a command may be.
  const std::string overlong = "https://example.org/" + std::string(200000, 'a');
  ASSERT_EQ(run({"--desktop", write_desktop(safari_elsewhere)}, overlong + "\n"), 3) << err();
  // The whole long URL appears in the last report line.
  EXPECT_EQ(lines_of(out()).back(), "Nothing was shown for " + overlong + " (see the log on standard error)");
  // The failure comes from /bin/sh, which ran the new-window command.
  EXPECT_TRUE(has_line_with(warnings_of(err()), "new window command could not run, nothing was shown: /bin/sh: "))
      << err().substr(0, 2000);
}

TEST_F(HitherlaneTest, AJournalThatCannotBeWrittenFailsTheRunButNotThePage) {
  // Writes to /dev/full fail with "No space left on device". The run ends with status 1, yet both
  // URLs are still shown and reported.
  ASSERT_EQ(run({"--desktop", write_desktop(safari_here), "--journal", "/dev/full", url, second_url}), 1) << err();
  EXPECT_EQ(lines_of(out()).size(), 3u) << "both pages are reported: " << out();
  // The third line, after the start line and the first report, is the report for the second URL.
  EXPECT_TRUE(has_line_with(lines_of(out())[2], "Safari showed https://example.com/")) << out();
  EXPECT_TRUE(has_line_with(err(), "hitherlane: /dev/full: cannot be written: No space left on device\n")) << err();
}

TEST_F(HitherlaneTest, AFullStandardOutputFailsTheRun) {
  // sh takes program as $0 and the rest as $@, and exec replaces sh with the program, with
  // standard output going to /dev/full.
  child.emplace("/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >/dev/full", program, "--desktop",
                                                    write_desktop(safari_here), url});
  // Status 1, and the log names the report that could not be written.
  ASSERT_EQ(child->finish(), 1) << err();
  EXPECT_TRUE(has_line_with(err(), "hitherlane: the report could not be written")) << err();
}

TEST_F(HitherlaneTest, AClosedPipeEndsTheRunWithStatus1AndTheReportSoFarStands) {
  // As `hitherlane < urls | head -1`: the reader goes after the first line.
  std::string input;
  // 2000 URLs, far more than one line of output, so the program is still writing when head exits.
  for (int i = 0; i < 2000; ++i) input += "https://example.org/" + std::to_string(i) + "\n";
  const auto urls = folder / "urls.txt";
  std::ofstream(urls) << input;
  // PIPESTATUS[0] holds the program's status, not head's. The echo puts it on bash's standard
  // output after head's one line.
  child.emplace(
      "/bin/bash",
      std::vector<std::string>{
          "-c", "\"$0\" --desktop \"$1\" --journal \"$2\" < \"$3\" | head -1; echo \"status ${PIPESTATUS[0]}\"",
          program, write_desktop(safari_here), journal_file, urls.string()});
  // finish answers bash's own status, from the echo, so 0 says nothing about the program.
  ASSERT_EQ(child->finish(), 0) << err();
  // head passes on only the start line. After it comes the status line.
  EXPECT_EQ(lines_of(out()), (std::vector<std::string>{"BING!", "status 1"}));
  EXPECT_TRUE(has_line_with(err(), "hitherlane: the report could not be written: Broken pipe\n")) << err();
  // Fewer than 2000 entries show the program stopped instead of handling every URL.
  EXPECT_LT(journal().size(), 2000u) << "the run ended early";
}

TEST_F(HitherlaneTest, AClosedPipeGivesStatus1) {
  child.emplace(program, std::vector<std::string>{"--desktop", write_desktop(safari_here)});
  child->write(std::string(url) + "\n");
  // The first report must be read before standard output is closed, so the close lands between two
  // reports.
  ASSERT_TRUE(child->read_until([&] { return has_line_with(out(), "(via workspace)\n"); })) << err();
  child->close_output();
  // These reports go to a pipe with no reader, so the write fails with Broken pipe.
  child->write(std::string(second_url) + "\n" + url + "\n");
  ASSERT_EQ(child->finish(), 1) << err();
  EXPECT_TRUE(has_line_with(err(), "hitherlane: the report could not be written: Broken pipe\n")) << err();
}

TEST_F(HitherlaneTest, AnInputThatCannotBeReadFailsTheRunWithTheReason) {
  const struct {
    const char* redirection;
    const char* reason;
  } cases[] = {{"< \"$2\"", "Is a directory"}, {"<&-", "Bad file descriptor"}};
  for (const auto& c : cases) {
    child.emplace("/bin/sh",
                  std::vector<std::string>{"-c", std::string("exec \"$0\" --desktop \"$1\" ") + c.redirection, program,
                                           write_desktop(safari_here), folder.string()});
    ASSERT_EQ(child->finish(), 1) << c.redirection << ": " << err();
    // The start line comes before standard input is read, so it appears even though reading fails.
    EXPECT_EQ(out(), launch_line);
    EXPECT_TRUE(has_line_with(err(), std::string("hitherlane: standard input cannot be read: ") + c.reason + "\n"))
        << err();
  }
}

TEST_F(HitherlaneTest, SigtermDuringANewWindowCommandLeavesNoScratchFiles) {
  // An osascript that says where its files are and then waits to be killed.
  const auto stand_in_folder = folder / "stand-in";
  const auto marker = folder / "marker";
  std::filesystem::create_directories(stand_in_folder);
  std::ofstream(stand_in_folder / "osascript")
      << "#!/bin/sh\nprintf '%s %s\\n' \"$$\" \"$HITHERLANE_OSASCRIPT_DESKTOP\" > '" << marker.string() << ".tmp'\nmv '"
      << marker.string() << ".tmp' '" << marker.string() << "'\nexec sleep 60\n";
  // owner_all makes the script executable.
  std::filesystem::permissions(stand_in_folder / "osascript", std::filesystem::perms::owner_all);
  ::setenv("HITHERLANE_OSASCRIPT_DIR", stand_in_folder.c_str(), 1);
  // posix_spawn passes the environment as it is at spawn time, so the variable is set just before
  // and removed just after, and later tests do not see it.
  child.emplace(program, std::vector<std::string>{"--desktop", write_desktop(safari_elsewhere), url});
  ::unsetenv("HITHERLANE_OSASCRIPT_DIR");

  const auto deadline = std::chrono::steady_clock::now() + e2e::child_timeout;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the command did not start";
  int stand_in = 0;
  std::string snapshot;
  std::ifstream(marker) >> stand_in >> snapshot;

  child->signal(SIGTERM);
  const auto status = child->wait_for_exit();
  ::kill(stand_in, SIGKILL);
  // Child reports a death by signal as 128 plus the signal number.
  EXPECT_EQ(status, 128 + SIGTERM);
  // The folder that held the snapshot must be gone after SIGTERM.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(snapshot).parent_path())) << snapshot;
}

TEST_F(HitherlaneTest, ANewWindowCommandThatHangsIsStoppedAndTheRunGoesOn) {
  // An osascript that never ends, and leaves its pid for the test.
  const auto stand_in_folder = folder / "stand-in";
  const auto pids = folder / "pids";
  std::filesystem::create_directories(stand_in_folder);
  std::ofstream(stand_in_folder / "osascript") << "#!/bin/sh\necho $$ >> '" << pids.string() << "'\nexec sleep 60\n";
  std::filesystem::permissions(stand_in_folder / "osascript", std::filesystem::perms::owner_all);
  ::setenv("HITHERLANE_OSASCRIPT_DIR", stand_in_folder.c_str(), 1);
  ::setenv("HITHERLANE_COMMAND_TIME_LIMIT_MS", "300", 1);
  child.emplace(program, std::vector<std::string>{"--desktop", write_desktop(safari_elsewhere), "--journal",
                                                  journal_file, url, second_url});
  ::unsetenv("HITHERLANE_OSASCRIPT_DIR");
  ::unsetenv("HITHERLANE_COMMAND_TIME_LIMIT_MS");

  // Status 3: neither URL was shown.
  ASSERT_EQ(child->finish(), 3) << err();
  EXPECT_EQ(lines_of(out()),
            (std::vector<std::string>{
                "BING!", "Nothing was shown for https://example.org/page?q=1 (see the log on standard error)",
                "Nothing was shown for https://example.com/ (see the log on standard error)"}));
  const std::string stopped = "new window command was stopped, nothing was shown: it did not end within 300 ms\n";
  const std::string warnings = warnings_of(err());
  EXPECT_NE(warnings.find(stopped), std::string::npos) << err();
  // A second search, starting after the first match, must find the message again, once for each
  // URL.
  EXPECT_NE(warnings.find(stopped, warnings.find(stopped) + 1), std::string::npos) << "once for each URL: " << err();
  // Neither URL was shown, so nothing was journalled.
  EXPECT_TRUE(journal().empty());
  // Both stand-ins were ended, not left behind.
  std::ifstream in(pids);
  int count = 0;
  for (int pid; in >> pid; ++count) {
    std::string state;
    // The third field of /proc/<pid>/stat is the state, after the pid and the command in
    // parentheses. The state is empty when the process is gone entirely, and "Z" when it is dead
    // but not yet reaped.
    std::ifstream(std::string("/proc/") + std::to_string(pid) + "/stat") >> state >> state >> state;
    EXPECT_TRUE(state.empty() || state == "Z") << pid << " " << state;
  }
  EXPECT_EQ(count, 2);
}

// --- the command line itself --------------------------------------------------------------------

TEST_F(HitherlaneTest, HelpExplainsTheCommandLine) {
  ASSERT_EQ(run({"--help"}), 0);
  // Each part is a piece of the help text, searched anywhere in standard output.
  for (const char* part :
       {"Usage: hitherlane [--desktop FILE] [--journal FILE] [URL ...]", "standard input", "switched_space", "launched",
        "README.md", "Exit status", "3 when some were not", "at most 2 MiB", "absolute URL",
        "HITHERLANE_COMMAND_TIME_LIMIT_MS", "a closed pipe", "cannot be read (a folder", "a key repeated"})
    EXPECT_TRUE(has_line_with(out(), part)) << part;
  const auto lines = lines_of(out());
  // --help does not start the application, so no start line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "BING!"), 0) << "the application did not start";
  // Help goes only to standard output.
  EXPECT_EQ(err(), "");
}

TEST_F(HitherlaneTest, BadInputExitsWithStatus2AndOneLineBeforeTheApplicationStarts) {
  const std::string missing = (folder / "missing.json").string();
  // The JSON stops partway through the spaces array.
  const std::string not_json = write_desktop("{\"spaces\": [1,", "not-json.json");
  // Safari is marked running but has no pid, so the error names the path applications[0].pid.
  const std::string bad_key = write_desktop(
      R"({"applications": [{"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/S.app", "running": true}]})",
      "bad-key.json");
  // The NUL follows the 20 characters of {"applications": []}, so it is byte 21. The text after it
  // must not be read as part of the desktop.
  const std::string nul_then_more =
      write_desktop(std::string(R"({"applications": []})") + '\0' + R"({"applications": 5})", "nul.json");
  // A second JSON document follows the first.
  const std::string trailing = write_desktop(R"({"applications": []} {"applications": 5})", "trailing.json");
  // The applications key appears twice in one object.
  const std::string repeated = write_desktop(R"({"applications": [], "applications": 5})", "repeated.json");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus", url}, "hitherlane: unknown option --bogus"},
      {{url, "--desktop"}, "hitherlane: --desktop needs a FILE"},
      {{"--desktop", missing, url}, "hitherlane: " + missing + ": cannot be read"},
      {{"--desktop", not_json, url}, "hitherlane: " + not_json + ": not valid JSON"},
      {{"--desktop", bad_key, url}, "hitherlane: " + bad_key + ": applications[0].pid: "},
      {{"--desktop", nul_then_more, url}, "hitherlane: " + nul_then_more + ": not valid JSON: a NUL byte at byte 21"},
      {{"--desktop", trailing, url}, "hitherlane: " + trailing + ": not valid JSON: "},
      {{"--desktop", repeated, url}, "hitherlane: " + repeated + ": applications: repeated key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), 2) << c.message;
    EXPECT_EQ(out(), "") << c.message;
    // Exactly one line on standard error, and nothing on standard output: the start line never
    // appears, because the application did not start.
    EXPECT_EQ(lines_of(err()).size(), 1u) << err();
    EXPECT_TRUE(err().starts_with(c.message)) << err();
  }
}

}  // namespace
