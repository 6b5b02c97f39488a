#include "platform/osascript_journal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>

#include "platform/desktop_description.hpp"

namespace platform {
namespace {

using Command = ScriptAction::Command;

// One run of three actions. The set_url target 0 refers to the document made by the first action,
// and the URL holds a quote and a newline to exercise escaping in the JSON line.
const ScriptActions safari_actions{{"Safari", Command::make_document, {}, {}},
                                   {"Safari", Command::set_url, 0, "https://x/?q=\"a\"\n"},
                                   {"Safari", Command::activate, {}, {}}};

// A journal file of the test's own, removed afterwards.
class Journal : public testing::Test {
 protected:
  // Removes the file even when a test fails, so files do not pile up across runs.
  void TearDown() override { std::filesystem::remove(path_); }

  // The process id in the name keeps test processes running at the same time from sharing one
  // file.
  const std::filesystem::path path_ =
      testing::TempDir() + "hitherlane-osascript-journal-" + std::to_string(::getpid()) + ".jsonl";
};

TEST_F(Journal, ReadsBackEveryRunInOrder) {
  const ScriptActions chrome_actions{{"Google Chrome", Command::make_window, {}, {}},
                                     {"Google Chrome", Command::set_url, {}, "u"},
                                     {"Google Chrome", Command::reload, {}, {}}};
  // A file that does not exist yet reads as no runs, not as an error.
  EXPECT_TRUE(read_journal(path_).empty());  // not written yet
  append_to_journal(path_, safari_actions);
  append_to_journal(path_, chrome_actions);
  EXPECT_EQ(read_journal(path_), (std::vector<ScriptActions>{safari_actions, chrome_actions}));
}

struct BadLine {
  const char* line;
  const char* fault;
};

// Lets gtest print a parameter as its JSON line in failure output.
void PrintTo(const BadLine& test_case, std::ostream* out) { *out << test_case.line; }

class MalformedJournal : public Journal, public testing::WithParamInterface<BadLine> {};

TEST_P(MalformedJournal, NamesTheFileLineAndFault) {
  append_to_journal(path_, safari_actions);
  std::ofstream(path_, std::ios::app | std::ios::binary) << GetParam().line << '\n';
  EXPECT_THAT([&] { read_journal(path_); },
              testing::ThrowsMessage<DesktopError>(testing::StrEq(path_.string() + ":2: " + GetParam().fault)));
}

// The two cases about earlier actions differ. In the first, no action comes before the set URL. In
// the second, action 0 exists but is an activate, which makes nothing.
INSTANTIATE_TEST_SUITE_P(
    EachFault, MalformedJournal,
    testing::Values(
        BadLine{"not json", "not valid JSON"},
        BadLine{R"({"actions": {}})", "expected an object with an array of actions"},
        BadLine{R"({"actions": [{"command": "activate"}]})", "actions[0]: expected an object naming an application"},
        BadLine{R"({"actions": [{"application": "Safari", "command": "close"}]})",
                "actions[0]: expected a known command"},
        BadLine{R"({"actions": [{"application": "Safari", "command": "reload"}]})", "actions[0]: expected a target"},
        BadLine{R"({"actions": [{"application": "Safari", "command": "set URL", "url": "u", "target": {"made": 0}}]})",
                "actions[0]: expected the target to be made by an earlier action"},
        BadLine{
            R"({"actions": [{"application": "Safari", "command": "activate"}, {"application": "Safari", "command": "reload", "target": {"made": 0}}]})",
            "actions[1]: expected the target to be made by an earlier action"},
        BadLine{
            R"({"actions": [{"application": "Safari", "command": "set URL", "target": "first tab in first window"}]})",
            "actions[0]: expected a URL"}));

}  // namespace
}  // namespace platform
