/*
 * Tests the command-line parser and the URL reader. CommandLineTest gives each test its own
 * folder, holding a valid desktop file and one whose current space is not among its spaces, and
 * removes it afterwards. `parse_command_line` is checked for option forms, defaults, `--`, help
 * and one-line errors. `read_urls` is driven through ReadUrls, which writes the input to a real
 * file and reads it by descriptor, collecting the URLs handed on, the numbered refusals and the
 * error text. `refusal` is checked to apply the same rule to arguments.
 */
#include "app/command_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using hitherlane::CommandLineError;
using hitherlane::parse_command_line;

// A folder of this test's own, with a valid desktop file (the user on Space 3) and an invalid one.
class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest() {
    std::filesystem::create_directories(folder);
    std::ofstream(desktop_file) << R"({"current_space": 3, "spaces": [1, 3]})";
    // Current space 2 is not among the spaces [1], so parsing this file fails with a
    // "current_space: " message.
    std::ofstream(invalid_desktop_file) << R"({"spaces": [1], "current_space": 2})";
  }
  ~CommandLineTest() override { std::filesystem::remove_all(folder); }

  hitherlane::CommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

  // The process id and test name keep folders of parallel or different tests apart. The folder is
  // declared before the paths built from it, so it is initialised first.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("command_line_test_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string desktop_file = (folder / "desktop.json").string();
  const std::string invalid_desktop_file = (folder / "invalid.json").string();
  const std::string journal_file = (folder / "journal.jsonl").string();
};

TEST_F(CommandLineTest, OptionsTakeTheirFileAsNextArgumentOrAfterEquals) {
  // The same result whether options come before or after the URLs, and whether the file is the
  // next argument or follows "=".
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--desktop", desktop_file, "--journal", journal_file, "https://a.example/", "b"},
           {"https://a.example/", "--desktop=" + desktop_file, "b", "--journal=" + journal_file}}) {
    const auto command_line = parse(args);
    EXPECT_FALSE(command_line.help);
    ASSERT_TRUE(command_line.desktop);
    EXPECT_EQ(command_line.desktop->current_space, 3) << "the file was read";
    EXPECT_EQ(command_line.journal, journal_file);
    // The parser creates the journal file, so it exists after parsing even though nothing was
    // written.
    EXPECT_TRUE(std::filesystem::exists(journal_file)) << "opened for appending";
    EXPECT_EQ(command_line.urls, (std::vector<std::string>{"https://a.example/", "b"}));
  }
}

TEST_F(CommandLineTest, WithoutOptionsTheDefaultsAndWithoutUrlsStandardInput) {
  const auto command_line = parse({});
  EXPECT_FALSE(command_line.help);
  EXPECT_FALSE(command_line.desktop);
  EXPECT_FALSE(command_line.journal);
  EXPECT_TRUE(command_line.urls.empty());
}

TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  // After the first "--", every argument is a URL, even a later "--" or option-like text.
  EXPECT_EQ(parse({"a", "--", "--desktop", "-x", "--"}).urls, (std::vector<std::string>{"a", "--desktop", "-x", "--"}));
}

TEST_F(CommandLineTest, HelpStopsReadingArgumentsAndFiles) {
  for (const char* help : {"--help", "-h"}) {
    // Help is found even after an unreadable desktop file: the file is not read, and the unknown
    // option after it is not reported.
    const auto command_line = parse({"--desktop", "/no/such/file", help, "--bogus"});
    EXPECT_TRUE(command_line.help) << help;
    EXPECT_FALSE(command_line.desktop) << help;
  }
}

TEST_F(CommandLineTest, BadInputIsOneLineNamingTheProblem) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus (see --help)"},
      {{"a", "-x"}, "unknown option -x (see --help)"},
      {{"--desktop"}, "--desktop needs a FILE"},
      {{"--journal="}, "--journal needs a FILE"},
      {{"--desktop", desktop_file, "--desktop", desktop_file}, "--desktop is given twice"},
      {{"--desktop", (folder / "missing.json").string()},
       (folder / "missing.json").string() + ": cannot be read: No such file or directory"},
      {{"--desktop", invalid_desktop_file}, invalid_desktop_file + ": current_space: "},
      {{"--journal", (folder / "no" / "journal").string()},
       (folder / "no" / "journal").string() + ": cannot be opened for appending: No such file or directory"},
  };
  // Only the start of each message is compared, and a message must be a single line.
  for (const auto& c : cases) {
    try {
      parse(c.args);
      ADD_FAILURE() << c.message << ": no error";
    } catch (const CommandLineError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// What read_urls made of an input: the URLs handed on, "N: reason" for each refusal, and the
// reading error. The input is a real file (or, for `folder`, a folder) read through its descriptor.
struct ReadResult {
  std::vector<std::string> urls;
  std::vector<std::string> refused;
  std::optional<std::string> error;
};

class ReadUrls : public CommandLineTest {
 protected:
  // The URL callback returns true while fewer than `stop_after` URLs are collected. With 2, it
  // answers false on the second, and reading stops there; the default never stops.
  ReadResult read(const std::string& input, std::size_t stop_after = SIZE_MAX) {
    const auto file = folder / "input.txt";
    std::ofstream(file, std::ios::binary) << input;
    return read_path(file, stop_after);
  }

  ReadResult read_path(const std::filesystem::path& path, std::size_t stop_after = SIZE_MAX) {
    ReadResult result;
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    result.error = hitherlane::read_urls(
        fd,
        [&](const std::string& url) {
          result.urls.push_back(url);
          return result.urls.size() < stop_after;
        },
        [&](std::size_t line, const std::string& reason) {
          // Refusals are kept as "N: reason" with the reader's line number.
          result.refused.push_back(std::to_string(line) + ": " + reason);
        });
    ::close(fd);
    return result;
  }
};

TEST_F(ReadUrls, HandsOnEachNonBlankLineWithoutItsBlanks) {
  // Leading and trailing blanks, tabs and carriage returns are trimmed while the inner space is
  // kept. Blank lines are skipped, and a last line without a newline is still read.
  const auto result = read("https://a.example/\n\n   \n\thttps://b.example/x y \r\nhttps://c.example/last");
  EXPECT_EQ(result.urls,
            (std::vector<std::string>{"https://a.example/", "https://b.example/x y", "https://c.example/last"}));
  EXPECT_TRUE(result.refused.empty());
  EXPECT_FALSE(result.error);
}

TEST_F(ReadUrls, RefusesLinesByTheOneRuleWithTheirNumbers) {
  const std::string input = std::string("https://a.example/\0x\n", 21) +
                            "https://b.example/\xff\n"
                            "-x\n"
                            "https://c.example/\x1b[2J\n"
                            "https://d.example/\xc2\x85\n"
                            "https://example.org/%zz\n"
                            "https://e.example/ok\n";
  const auto result = read(input);
  EXPECT_EQ(result.urls, (std::vector<std::string>{"https://e.example/ok"}));
  EXPECT_EQ(result.refused,
            (std::vector<std::string>{"1: it holds a NUL byte (byte 19)", "2: it is not UTF-8 text (byte 19)",
                                      "3: it is not a URL: it has no scheme (only an absolute URL names a page)",
                                      "4: it is not a URL: it holds a control character (byte 19)",
                                      "5: it is not a URL: it holds a control character (byte 19)",
                                      "6: it is not a URL: it is not well formed"}));
}

TEST_F(ReadUrls, ALineLongerThanTheLimitIsRefusedAndTheNextHandled) {
  // 18 prefix bytes plus max_url_size - 18 letters give exactly max_url_size bytes; `over` is one
  // byte more.
  const std::string at_limit = "https://a.example/" + std::string(hitherlane::max_url_size - 18, 'a');
  const std::string over = at_limit + "b";
  for (const bool last_line : {false, true}) {
    // With `last_line`, the over-long line is the fourth and has no trailing newline, and it is
    // still refused.
    const auto result = read(at_limit + "\n" + over + "\nhttps://c.example/\n" + (last_line ? over : ""));
    EXPECT_EQ(result.urls, (std::vector<std::string>{at_limit, "https://c.example/"}));
    std::vector<std::string> refused{"2: it is longer than 2 MiB, more than any browser takes"};
    if (last_line) refused.push_back("4: it is longer than 2 MiB, more than any browser takes");
    EXPECT_EQ(result.refused, refused);
  }
}

TEST_F(ReadUrls, StopsWhenToldAndSaysWhyAnInputCannotBeRead) {
  EXPECT_EQ(read("https://a.example/\nhttps://b.example/\nhttps://c.example/\n", 2).urls,
            (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
  // Reading a directory's descriptor fails, and the system's error text is returned.
  EXPECT_EQ(read_path(folder).error, "Is a directory");
}

TEST(Refusal, ArgumentsFollowTheSameRule) {
  EXPECT_EQ(hitherlane::refusal(""), "it is not a URL: it is empty");
  EXPECT_EQ(hitherlane::refusal(std::string(hitherlane::max_url_size + 1, 'a')),
            "it is longer than 2 MiB, more than any browser takes");
  // Spaces, non-ASCII letters and braces are not refused.
  EXPECT_EQ(hitherlane::refusal("https://a.example/a b/\u00e9?q={|}"), std::nullopt) << "a browser encodes these";
  // A scheme without "//" is accepted.
  EXPECT_EQ(hitherlane::refusal("mailto:someone@example.org"), std::nullopt);
}

}  // namespace
