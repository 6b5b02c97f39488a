// The osascript stand-in run as a real child process under the desktop.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>

#include "platform/desktop.hpp"

namespace platform {
namespace {

// The quoting the application applies: a URL becomes an AppleScript string, each script line a
// single-quoted shell word.
std::string applescript_string(std::string_view text) {
  // Puts a backslash before each double quote and backslash, then wraps the text in double quotes;
  // for example a"b becomes "a\"b".
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string shell_word(std::string_view text) {
  // Each ' closes the quoted word, adds an escaped quote and opens the word again, because nothing
  // can be escaped inside single quotes; for example it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Builds one shell command that passes each script line as its own -e argument.
std::string osascript(const std::vector<std::string>& lines) {
  std::string command = "osascript";
  for (const auto& line : lines) command += " -e " + shell_word(line);
  return command;
}

// Makes a document, sets its URL and activates. The URL goes through applescript_string, so any
// quote or backslash stays part of the string.
std::vector<std::string> safari_script(std::string_view url) {
  return {"tell application \"Safari\"", "  set doc to make new document",
          "  set URL of doc to " + applescript_string(url) + " as text", "  activate", "end tell"};
}

class AwkwardUrl : public testing::TestWithParam<std::string> {};

// The URL passes through AppleScript and shell quoting into a child process and back through the
// journal. It must arrive byte for byte, open on the current Space 1 without switching, and become
// the front window's name.
TEST_P(AwkwardUrl, ArrivesIntactInANewSafariWindowHere) {
  Desktop desktop;
  const auto result = desktop.run_command(osascript(safari_script(GetParam())), Output::capture);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  const auto events = desktop.url_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].url, GetParam());
  EXPECT_EQ(events[0].via, via_applescript);
  EXPECT_EQ(events[0].bundle_id, "com.apple.Safari");
  EXPECT_EQ(events[0].space, 1);
  EXPECT_FALSE(events[0].switched_space);
  EXPECT_EQ(desktop.on_screen_windows().at(0).window_name, GetParam());
}

// The URLs hold quotes, backslashes, an apostrophe, spaces, non-ASCII text, control characters,
// and shell syntax such as $(...), backticks and $HOME, which quoting mistakes would expand or cut
// short.
INSTANTIATE_TEST_SUITE_P(Urls, AwkwardUrl,
                         testing::Values("https://example.com/", "https://example.com/say?q=\"hi\"",
                                         "https://example.com/C:\\path\\", "https://example.com/it's",
                                         "https://example.com/with space/and  two",
                                         "https://example.com/Zürich/東京?ß=ü", "https://example.com/line\nbreak",
                                         "https://example.com/\"\\'' é\r\n\t$(false)`false`$HOME"));

TEST(Osascript, ChromeIsLaunchedAndShowsThePage) {
  // The one described application is not running, so the script has to launch it, and the event's
  // pid must match the new running application.
  Desktop desktop(read_description_text(R"({"spaces": [1, 2], "applications": [
      {"name": "Google Chrome", "bundle_id": "com.google.Chrome", "path": "/C.app"}]})",
                                        "test"));
  const auto result =
      desktop.run_command(osascript({"tell application \"Google Chrome\"", "make new window",
                                     "set URL of first tab in first window to \"https://example.com/\"",
                                     "tell first tab in first window to reload", "activate", "end tell"}),
                          Output::inherit);
  ASSERT_EQ(result.status, 0);
  const auto events = desktop.url_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bundle_id, "com.google.Chrome");
  EXPECT_TRUE(events[0].launched);
  EXPECT_EQ(desktop.running_applications().at(0).pid, events[0].pid);
}

TEST(Osascript, EveryRunOfACommandIsApplied) {
  Desktop desktop;
  // Joined with &&, so the second run starts only if the first succeeds. Each run must be applied
  // as its own event with its own window.
  const auto command =
      osascript(safari_script("https://a.example/")) + " && " + osascript(safari_script("https://b.example/"));
  ASSERT_EQ(desktop.run_command(command, Output::inherit).status, 0);
  const auto events = desktop.url_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].url, "https://a.example/");
  EXPECT_EQ(events[1].url, "https://b.example/");
  EXPECT_NE(events[0].window, events[1].window);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> script;
  const char* message;
};

void PrintTo(const FailureCase& test_case, std::ostream* out) { *out << test_case.name; }

class FailingScript : public testing::TestWithParam<FailureCase> {};

TEST_P(FailingScript, ExitsWithOneSaysWhyAndChangesNothing) {
  Desktop desktop;
  const auto before = desktop.description();
  // 2>&1 sends the error message into the captured output.
  const auto result = desktop.run_command(osascript(GetParam().script) + " 2>&1", Output::capture);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, std::string(GetParam().message) + "\n");
  // A failed script must leave both the desktop and its URL events untouched.
  EXPECT_EQ(desktop.description(), before);
  EXPECT_TRUE(desktop.url_events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FailingScript,
    testing::Values(FailureCase{"UnknownApplication",
                                {"tell application \"Nowhere\" to activate"},
                                "5:26: execution error: Can't get application \"Nowhere\". (-1728)"},
                    FailureCase{"DoesNotCompile",
                                {"tell application \"Safari\"", "make new document", "activate now", "end tell"},
                                "53:56: syntax error: Expected end of line but found identifier. (-2741)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Osascript, ReadsAScriptFile) {
  const auto file = testing::TempDir() + "hitherlane-script-" + std::to_string(::getpid()) + ".applescript";
  // Writes CRLF line endings, so that script files using them are read correctly.
  std::ofstream(file, std::ios::binary) << "tell application \"Safari\"\r\n  make new document\r\n"
                                           "  set URL of first tab in first window to \"https://example.com/\"\r\n"
                                           "end tell\r\n";
  Desktop desktop;
  ASSERT_EQ(desktop.run_command("osascript " + shell_word(file), Output::inherit).status, 0);
  ASSERT_EQ(desktop.url_events().size(), 1u);
  EXPECT_EQ(desktop.url_events()[0].url, "https://example.com/");

  // Overwrites the file with a bare activate outside any tell, which fails when run; the error
  // message begins with the file's path.
  std::ofstream(file, std::ios::binary) << "activate";
  const auto failed = desktop.run_command("osascript " + shell_word(file) + " 2>&1", Output::capture);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output, file +
                               ":0:8: execution error: osascript doesn't understand the \u201c"
                               "activate\u201d message. (-1708)\n");
  std::remove(file.c_str());
}

TEST(Osascript, ChildGetsASnapshotAndItsFilesAreRemovedAfterwards) {
  Desktop desktop;
  // The child prints the journal path it got from the environment, then the desktop snapshot file.
  // The snapshot must equal the desktop's JSON.
  const auto result = desktop.run_command(
      "printf '%s\\n' \"$HITHERLANE_OSASCRIPT_JOURNAL\"; cat \"$HITHERLANE_OSASCRIPT_DESKTOP\"", Output::capture);
  ASSERT_EQ(result.status, 0);
  const auto newline = result.output.find('\n');
  const std::filesystem::path journal = result.output.substr(0, newline);
  EXPECT_EQ(nlohmann::json::parse(result.output.substr(newline + 1)), desktop.to_json());
  EXPECT_FALSE(journal.empty());
  // The journal's folder no longer exists once run_command returns, showing that the child's files
  // were removed.
  EXPECT_FALSE(std::filesystem::exists(journal.parent_path()));
}

// Input the stand-in cannot use ends as a failed script does: a message and status 1, never an
// abort or a crash.
TEST(Osascript, UnusableInputFailsWithAMessage) {
  const auto base = testing::TempDir() + "hitherlane-unusable-" + std::to_string(::getpid());
  const auto bad_bytes = base + "-bytes.applescript";
  std::ofstream(bad_bytes, std::ios::binary)
      << "tell application \"Safari\" to set URL of first tab in first window to \"https://x.example/\xff\"\n";
  const auto nested = base + "-nested.applescript";
  {
    std::ofstream out(nested, std::ios::binary);
    // A single line of 100000 nested tell clauses, deeper than the parser accepts.
    for (int i = 0; i < 100000; ++i) out << "tell application \"Safari\" to ";
    out << "activate\n";
  }
  const auto folder = base + "-folder";
  std::filesystem::create_directory(folder);
  const auto huge_number = base + "-desktop.json";
  // 1e400 is beyond the range of a double, so the JSON parser reports an overflow.
  std::ofstream(huge_number) << R"({"spaces": [1e400]})";

  const struct {
    const char* name;
    std::string command;
    Environment environment;
    std::string message;
  } cases[] = {
      {"bytes that are not UTF-8",
       "osascript " + shell_word(bad_bytes),
       {},
       "osascript: " + bad_bytes + ": not UTF-8 text (byte 89)\n"},
      {"a folder for a script",
       "osascript " + shell_word(folder),
       {},
       "osascript: " + folder + ": cannot be read: it is a folder\n"},
      {"a folder on standard input", "osascript < " + shell_word(folder), {}, "osascript: -: cannot be read\n"},
      {"tells nested without end",
       "osascript " + shell_word(nested),
       {},
       nested + ":7424:7428: syntax error: Too many nested tell statements. (-2741)\n"},
      {"a desktop with a number too large",
       osascript({"tell application \"Safari\" to activate"}),
       {{osascript_desktop_variable, huge_number}},
       "osascript: " + huge_number +
           ": not valid JSON: [json.exception.out_of_range.406] number overflow parsing '1e400'\n"},
  };
  for (const auto& c : cases) {
    const auto journal = base + "-journal.jsonl";
    auto environment = c.environment;
    // Every case is given a journal path, so no failure comes from a missing journal. The journal
    // must still not be created.
    environment[osascript_journal_variable] = journal;
    const auto result = run_command(c.command + " 2>&1", Output::capture, environment);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.output, c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(journal)) << c.name << ": nothing was sent";
  }
  // Removes the two scripts, the snapshot file and the empty folder.
  for (const auto& file : {bad_bytes, nested, huge_number, folder}) std::filesystem::remove(file);
}

TEST(Osascript, RunByHandSaysWhatItWouldSend) {
  // With no desktop journal, osascript still exits 0 and prints the JSON it would have appended.
  const auto result = run_command(osascript({"tell application \"Safari\" to activate"}) + " 2>&1", Output::capture);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "osascript: no desktop journal; would send {\"actions\":[{\"application\":\"Safari\",\"command\":"
            "\"activate\"}]}\n");
}

}  // namespace
}  // namespace platform
