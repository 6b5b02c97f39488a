/*
 * Checks how a desktop description is read from JSON text or from a file, which defaults fill
 * absent keys, that schemes are lowercased, that to_json writes back exactly what was read, and
 * that every malformed input ends in a DesktopError with one exact message. Each message starts
 * with the source name given to the reader, then gives the path of the offending key (dots for
 * object members, brackets for array indices), then the reason. read_description_text labels its
 * input with its second argument, while read_description_file uses the file path, so the same
 * checks serve both.
 */
#include "platform/desktop_description.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>

namespace platform {
namespace {

// Uses every top-level key once. Its three windows cover a titled window, one whose title key is
// absent and one with an empty title, and refused_schemes maps a scheme to a status number.
constexpr const char* example = R"({
  "current_space": 1,
  "spaces": [1, 2],
  "applications": [
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 501,
      "windows": [ { "title": "Apple", "space": 2 }, { "space": 1 }, { "title": "", "space": 1 } ] }
  ],
  "url_handlers": { "http": ["com.apple.Safari"], "https": ["com.apple.Safari"] },
  "default_handlers": { "http": "com.apple.Safari", "https": "com.apple.Safari" },
  "refused_schemes": { "https": -54 }
})";

TEST(DesktopDescription, ReadsEveryKeyOfTheExample) {
  // The second argument is only the name that error messages begin with; nothing is opened by that
  // name.
  const auto description = read_description_text(example, "desk.json");
  EXPECT_EQ(description.current_space, 1);
  EXPECT_EQ(description.spaces, (std::vector<int>{1, 2}));
  ASSERT_EQ(description.applications.size(), 1u);
  const auto& safari = description.applications[0];
  EXPECT_EQ(safari.name, "Safari");
  EXPECT_EQ(safari.bundle_id, "com.apple.Safari");
  EXPECT_EQ(safari.path, "/Applications/Safari.app");
  EXPECT_EQ(safari.display_name(), "Safari");
  EXPECT_TRUE(safari.running);
  EXPECT_EQ(safari.pid, 501);
  // A window without a title has none; an empty title is a title. Windows are numbered in order.
  EXPECT_EQ(safari.windows, (std::vector<Window>{{"Apple", 2, std::nullopt, false, 1},
                                                 {std::nullopt, 1, std::nullopt, false, 2},
                                                 {"", 1, std::nullopt, false, 3}}));
  // url_handlers keeps an ordered list of bundle identifiers per scheme, while default_handlers
  // keeps a single identifier per scheme.
  EXPECT_EQ(description.url_handlers.at("https"), std::vector<std::string>{"com.apple.Safari"});
  EXPECT_EQ(description.default_handlers.at("http"), "com.apple.Safari");
  EXPECT_EQ(description.refused_schemes, (std::map<std::string, int>{{"https", -54}}));
}

TEST(DesktopDescription, OptionalKeysTakeTheirDefaults) {
  // An empty object is valid: spaces defaults to the single space 1, and current_space defaults to
  // that space.
  const auto empty = read_description_text("{}", "desk.json");
  EXPECT_EQ(empty.spaces, std::vector<int>{1});
  EXPECT_EQ(empty.current_space, 1);
  EXPECT_TRUE(empty.applications.empty());

  const auto described = read_description_text(R"({"spaces": [3, 4], "applications": [
      {"name": "Google Chrome", "bundle_id": "com.google.Chrome", "path": "/Applications/Google Chrome.app",
       "localized_name": "Chrome"}]})",
                                               "desk.json");
  // With current_space absent, it takes the first listed space, here 3 from [3, 4], rather than a
  // fixed 1.
  EXPECT_EQ(described.current_space, 3);
  const auto& chrome = described.applications.at(0);
  // running defaults to false, and an entry that is not running has no pid and no windows.
  EXPECT_FALSE(chrome.running);
  EXPECT_EQ(chrome.pid, std::nullopt);
  EXPECT_TRUE(chrome.windows.empty());
  // display_name prefers localized_name over name when localized_name is given.
  EXPECT_EQ(chrome.display_name(), "Chrome");
}

TEST(DesktopDescription, DefaultHasSafariOnAnotherSpaceThanTheUser) {
  // default_description is built in code rather than read, yet it also passes the reader's checks,
  // as its round trip in the write-back test shows.
  const auto description = default_description();
  EXPECT_EQ(description.spaces, (std::vector<int>{1, 2}));
  EXPECT_EQ(description.current_space, 1);
  std::vector<std::string> running;
  for (const auto& application : description.applications)
    if (application.running) running.push_back(application.name);
  EXPECT_EQ(running, (std::vector<std::string>{"Finder", "Safari"}));
  // Depends on the second entry of applications being the one whose single window is on space 2.
  const auto& safari = description.applications.at(1);
  ASSERT_EQ(safari.windows.size(), 1u);
  EXPECT_EQ(safari.windows[0].space, 2);
  EXPECT_EQ(description.default_handlers.at("http"), "com.apple.Safari");
  EXPECT_EQ(description.default_handlers.at("https"), "com.apple.Safari");
}

// Scheme keys are lowercased on read in all three scheme maps, so lowercase lookups find entries
// written in any case.
TEST(DesktopDescription, SchemesAreKeptInLowerCase) {
  const auto description = read_description_text(
      R"({"url_handlers": {"HTTP": ["a.b"]}, "default_handlers": {"Https": "a.b"}, "refused_schemes": {"FTP": -54}})",
      "desk.json");
  EXPECT_TRUE(description.url_handlers.contains("http"));
  EXPECT_TRUE(description.default_handlers.contains("https"));
  EXPECT_TRUE(description.refused_schemes.contains("ftp"));
}

TEST(DesktopDescription, WritesBackWhatItRead) {
  // Both the example and the code-built default must survive two round trips: description to JSON
  // to description compares equal, and JSON to text to description to JSON gives the same JSON.
  for (const auto& description : {read_description_text(example, "desk.json"), default_description()}) {
    const auto json = to_json(description);
    EXPECT_EQ(read_description(json, "again"), description);
    EXPECT_EQ(to_json(read_description_text(json.dump(), "again")), json);
  }
  // Everything optional that is set is written, and only that.
  const auto canonical = nlohmann::json::parse(R"({
    "current_space": 2, "spaces": [1, 2],
    "applications": [
      {"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/A/Safari.app", "localized_name": "Safari!",
       "running": true, "pid": 7,
       "windows": [{"space": 2}, {"title": "", "space": 1, "url": "https://x/", "desktop_element": true}]},
      {"name": "Chrome", "bundle_id": "com.google.Chrome", "path": "/A/Chrome.app", "running": false, "windows": []}],
    "url_handlers": {"http": ["com.apple.Safari", "com.google.Chrome"]},
    "default_handlers": {"http": "com.google.Chrome"},
    "refused_schemes": {"http": -54}})");
  // Fixes the exact shape of the output. Unset optionals such as title, pid, url and
  // localized_name are left out, and desktop_element appears only when true. running and windows
  // are written even when false and empty. No window carries a number, yet descriptions read back
  // still compare equal with their numbered windows.
  EXPECT_EQ(to_json(read_description(canonical, "canonical")), canonical);
}

// One malformed input and the whole message it must raise.
struct InvalidCase {
  const char* json;
  const char* message;
};

// Lets gtest name a failing parameter by its expected message rather than by its raw bytes.
void PrintTo(const InvalidCase& test_case, std::ostream* out) { *out << test_case.message; }

class InvalidDescription : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidDescription, NamesTheFileTheKeyAndWhatWasExpected) {
  // StrEq requires the whole message to match, and ThrowsMessage also requires the DesktopError
  // type; the streamed JSON shows which input failed.
  EXPECT_THAT([&] { read_description_text(GetParam().json, "desk.json"); },
              testing::ThrowsMessage<DesktopError>(testing::StrEq(GetParam().message)))
      << GetParam().json;
}

// Builds one application object holding the three required keys. `extra` is spliced in before the
// closing brace, so a non-empty one must start with a comma.
#define APP(extra) R"({"name": "Safari", "bundle_id": "com.apple.Safari", "path": "/S.app")" extra "}"
// Adds running with pid 501 to APP, so two RUNNING_APP entries always clash on their pid.
#define RUNNING_APP(extra) APP(R"(, "running": true, "pid": 501)" extra)
// Wraps a comma-separated list of application objects in a document with spaces 1 and 2, giving
// the window space checks two valid spaces to test against.
#define DESKTOP(applications) R"({"spaces": [1, 2], "applications": [)" applications "]}"

// Each case names the innermost key at fault. A window without space gets the same message as a
// window on an unknown space, and a running application without a pid is told the pid range. The
// repeated-key case for applications[1] comes from RUNNING_APP's pid 501 followed by pid 502 in
// the same object.
INSTANTIATE_TEST_SUITE_P(
    EachFault, InvalidDescription,
    testing::Values(
        InvalidCase{"[]", "desk.json: expected an object"},
        InvalidCase{R"({"colour": 1})", "desk.json: colour: unknown key"},
        InvalidCase{R"({"spaces": []})", "desk.json: spaces: expected a non-empty array of integers"},
        InvalidCase{R"({"spaces": [1, "2"]})",
                    "desk.json: spaces[1]: expected an integer from -2147483648 to 2147483647"},
        InvalidCase{R"({"spaces": [1, 1]})", "desk.json: spaces[1]: duplicate space 1"},
        InvalidCase{R"({"spaces": [1, 2], "current_space": 3})",
                    "desk.json: current_space: expected one of the spaces [1, 2]"},
        InvalidCase{R"({"current_space": 1.5})",
                    "desk.json: current_space: expected an integer from -2147483648 to 2147483647"},
        InvalidCase{R"({"current_space": 9999999999})",
                    "desk.json: current_space: expected an integer from -2147483648 to 2147483647"},
        InvalidCase{R"({"applications": {}})", "desk.json: applications: expected an array"},
        InvalidCase{DESKTOP("1"), "desk.json: applications[0]: expected an object"},
        InvalidCase{DESKTOP(R"({"bundle_id": "b", "path": "/p"})"),
                    "desk.json: applications[0].name: expected a non-empty string"},
        InvalidCase{DESKTOP(R"({"name": "n", "bundle_id": "", "path": "/p"})"),
                    "desk.json: applications[0].bundle_id: expected a non-empty string"},
        InvalidCase{DESKTOP(APP(R"(, "running": "yes")")),
                    "desk.json: applications[0].running: expected true or false"},
        InvalidCase{DESKTOP(APP(R"(, "running": true)")),
                    "desk.json: applications[0].pid: expected an integer from 1 to 99999 for a running application"},
        InvalidCase{DESKTOP(APP(R"(, "running": true, "pid": "501")")),
                    "desk.json: applications[0].pid: expected an integer from 1 to 99999"},
        InvalidCase{DESKTOP(APP(R"(, "pid": 501)")),
                    "desk.json: applications[0].pid: not allowed for an application that is not running"},
        InvalidCase{DESKTOP(APP(R"(, "windows": [{"space": 1}])")),
                    "desk.json: applications[0].windows: expected no windows for an application that is not running"},
        InvalidCase{DESKTOP(RUNNING_APP("") ", " RUNNING_APP("")), "desk.json: applications[1].pid: duplicate pid 501"},
        InvalidCase{DESKTOP(RUNNING_APP(R"(, "windows": {})")),
                    "desk.json: applications[0].windows: expected an array"},
        InvalidCase{DESKTOP(RUNNING_APP(R"(, "windows": [{"title": "t"}])")),
                    "desk.json: applications[0].windows[0].space: expected one of the spaces [1, 2]"},
        InvalidCase{DESKTOP(RUNNING_APP(R"(, "windows": [{"space": 1}, {"space": 3}])")),
                    "desk.json: applications[0].windows[1].space: expected one of the spaces [1, 2]"},
        InvalidCase{DESKTOP(RUNNING_APP(R"(, "windows": [{"space": 1, "title": 5}])")),
                    "desk.json: applications[0].windows[0].title: expected a string"},
        InvalidCase{DESKTOP(RUNNING_APP(R"(, "windows": [{"space": 1, "titel": "t"}])")),
                    "desk.json: applications[0].windows[0].titel: unknown key"},
        InvalidCase{DESKTOP(RUNNING_APP(R"(, "windows": [{"space": 1, "desktop_element": 1}])")),
                    "desk.json: applications[0].windows[0].desktop_element: expected true or false"},
        InvalidCase{R"({"url_handlers": {"http": "a.b"}})",
                    "desk.json: url_handlers.http: expected an array of bundle identifiers"},
        InvalidCase{R"({"url_handlers": {"http": [1]}})",
                    "desk.json: url_handlers.http[0]: expected a non-empty string"},
        InvalidCase{R"({"default_handlers": {"http": ["a.b"]}})",
                    "desk.json: default_handlers.http: expected a non-empty string"},
        InvalidCase{R"({"default_handlers": {"HTTP": "a.b", "http": "c.d"}})",
                    "desk.json: default_handlers.http: duplicate scheme (schemes do not distinguish case)"},
        InvalidCase{R"({"refused_schemes": []})", "desk.json: refused_schemes: expected an object"},
        InvalidCase{R"({"refused_schemes": {"https": "no"}})",
                    "desk.json: refused_schemes.https: expected an integer from -2147483648 to 2147483647"},
        InvalidCase{R"({"refused_schemes": {"https": 0}})",
                    "desk.json: refused_schemes.https: expected a non-zero status"},
        // The JSON reader would keep one of the values without a word.
        InvalidCase{R"({"spaces": [1], "current_space": 1, "spaces": [1, 2]})", "desk.json: spaces: repeated key"},
        InvalidCase{DESKTOP(RUNNING_APP(R"(, "windows": [{"space": 1}, {"space": 1, "title": "a", "title": "b"}])")),
                    "desk.json: applications[0].windows[1].title: repeated key"},
        InvalidCase{DESKTOP(APP("") ", " RUNNING_APP(R"(, "pid": 502)")),
                    "desk.json: applications[1].pid: repeated key"},
        InvalidCase{R"({"url_handlers": {"http": ["a.b"], "https": [], "http": ["c.d"]}})",
                    "desk.json: url_handlers.http: repeated key"}));

TEST(DesktopDescription, TheTextIsReadWholeSoNothingMayFollowTheDocument) {
  // The explicit lengths given to std::string keep the bytes after an embedded NUL, which a
  // constructor taking only a C string would stop at.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {std::string("{\"spaces\": [1]}\0{\"spaces\": []}", 30), "desk.json: not valid JSON: a NUL byte at byte 16"},
      {std::string("{\"spaces\": [1\0]}", 17), "desk.json: not valid JSON: a NUL byte at byte 14"},
      {"{\"spaces\": [1]} {}", "desk.json: not valid JSON: "},
      {"{\"spaces\": [1]}\ngarbage", "desk.json: not valid JSON: "},
  };
  // Only the prefix is fixed, because the parser's own wording follows it. The NUL cases show
  // bytes counted from 1: a NUL right after the 15-byte document is byte 16.
  for (const auto& c : cases)
    EXPECT_THAT([&] { read_description_text(c.text, "desk.json"); },
                testing::ThrowsMessage<DesktopError>(testing::StartsWith(c.message)))
        << c.message;
  // Whitespace before and after the single document is accepted.
  EXPECT_EQ(read_description_text("  {\"spaces\": [4]}\n\t ", "desk.json").spaces, std::vector<int>{4})
      << "blanks around the document are no content";
}

TEST(DesktopDescription, TextThatIsNotJsonIsNamedSo) {
  // The parser's detail must stay on the single line of the message.
  EXPECT_THAT([] { read_description_text("{\"spaces\": [1,", "desk.json"); },
              testing::ThrowsMessage<DesktopError>(testing::AllOf(testing::StartsWith("desk.json: not valid JSON: "),
                                                                  testing::Not(testing::HasSubstr("\n")))));
}

TEST(DesktopDescription, FilesAreNamedInTheirErrors) {
  const auto folder = testing::TempDir();
  // The process id in the name keeps parallel runs of the suite from sharing one file.
  const auto missing = folder + "hitherlane-missing-" + std::to_string(::getpid()) + ".json";
  // A missing file is reported with the system's error text after "cannot be read".
  EXPECT_THAT(
      [&] { read_description_file(missing); },
      testing::ThrowsMessage<DesktopError>(testing::StrEq(missing + ": cannot be read: No such file or directory")));

  const auto file = folder + "hitherlane-desk-" + std::to_string(::getpid()) + ".json";
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before it is read. The later write to the same path truncates it first.
  std::ofstream(file) << R"({"spaces": [5], "current_space": 6})";
  // Once a file is read, its path replaces the label in validation errors too.
  EXPECT_THAT(
      [&] { read_description_file(file); },
      testing::ThrowsMessage<DesktopError>(testing::StrEq(file + ": current_space: expected one of the spaces [5]")));
  std::ofstream(file) << R"({"spaces": [5]})";
  // With 5 as the only space, current_space defaults to 5.
  EXPECT_EQ(read_description_file(file).current_space, 5);
  std::remove(file.c_str());
}

// Numbers a description cannot hold and files it will not read end in a DesktopError naming the
// file and the reason, never in an exception of another kind or an overflow later.
TEST(DesktopDescription, NumbersOutOfRangeAreRefusedWithTheRange) {
  // The first number overflows even a double, so the parser itself refuses it. The others parse
  // and then fail the range check: 2147483648 and -2147483649 are one past each end of a 32-bit
  // int, and 18446744073709551615 is the largest unsigned 64-bit value.
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"spaces": [1e400]})", "desk.json: not valid JSON: "},
      {R"({"spaces": [-99999999999999999999]})",
       "desk.json: spaces[0]: expected an integer from -2147483648 to 2147483647"},
      {R"({"spaces": [2147483648]})", "desk.json: spaces[0]: expected an integer from -2147483648 to 2147483647"},
      {R"({"spaces": [-2147483649]})", "desk.json: spaces[0]: expected an integer from -2147483648 to 2147483647"},
      {R"({"refused_schemes": {"http": 18446744073709551615}})",
       "desk.json: refused_schemes.http: expected an integer from -2147483648 to 2147483647"},
      {DESKTOP(APP(R"(, "running": true, "pid": 2147483647)")),
       "desk.json: applications[0].pid: expected an integer from 1 to 99999"},
      {DESKTOP(APP(R"(, "running": true, "pid": 0)")),
       "desk.json: applications[0].pid: expected an integer from 1 to 99999"},
      // The top pid leaves none for launching the application that is not running.
      {DESKTOP(APP(R"(, "running": true, "pid": 99999)") "," APP("")),
       "desk.json: applications[0].pid: pid 99999 leaves no pid up to 99999 for launching the 1 applications not "
       "running"},
  };
  for (const auto& c : cases)
    EXPECT_THAT([&] { read_description_text(c.json, "desk.json"); },
                testing::ThrowsMessage<DesktopError>(testing::StartsWith(c.message)))
        << c.json;
  // Launching needs a free pid above the highest running one, up to 99999, for each application
  // not running. Here pid 99998 leaves exactly 99999 for the one such application, so it is
  // accepted.
  EXPECT_EQ(read_description_text(DESKTOP(APP(R"(, "running": true, "pid": 99998)") "," APP("")), "desk.json")
                .applications[0]
                .pid,
            99998);
}

TEST(DesktopDescription, AFolderOrAFileOverTheLimitIsNotRead) {
  const auto base = testing::TempDir() + "hitherlane-desk-" + std::to_string(::getpid());
  const auto folder = base + "-folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A folder is refused by its kind, with its own message.
  EXPECT_THAT([&] { read_description_file(folder); },
              testing::ThrowsMessage<DesktopError>(testing::StrEq(folder + ": cannot be read: it is a folder")));
  ::rmdir(folder.c_str());

  // Sparse: no disk is spent on its size.
  const auto large = base + "-large.json";
  std::ofstream(large) << "{}";
  // truncate extends the file sparsely to one byte past max_description_size, so only the size
  // check can refuse it; the expected message states that limit as 16 MiB.
  ASSERT_EQ(::truncate(large.c_str(), off_t(max_description_size) + 1), 0);
  EXPECT_THAT([&] { read_description_file(large); },
              testing::ThrowsMessage<DesktopError>(testing::StrEq(large + ": cannot be read: larger than 16 MiB")));
  std::remove(large.c_str());
}

#undef RUNNING_APP
#undef APP
#undef DESKTOP

}  // namespace
}  // namespace platform
