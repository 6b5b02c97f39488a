#include "app/command_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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
    std::ofstream(invalid_desktop_file) << R"({"spaces": [1], "current_space": 2})";
  }
  ~CommandLineTest() override { std::filesystem::remove_all(folder); }

  hitherlane::CommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("command_line_test_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string desktop_file = (folder / "desktop.json").string();
  const std::string invalid_desktop_file = (folder / "invalid.json").string();
  const std::string journal_file = (folder / "journal.jsonl").string();
};

TEST_F(CommandLineTest, OptionsTakeTheirFileAsNextArgumentOrAfterEquals) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--desktop", desktop_file, "--journal", journal_file, "https://a.example/", "b"},
           {"https://a.example/", "--desktop=" + desktop_file, "b", "--journal=" + journal_file}}) {
    const auto command_line = parse(args);
    EXPECT_FALSE(command_line.help);
    ASSERT_TRUE(command_line.desktop);
    EXPECT_EQ(command_line.desktop->current_space, 3) << "the file was read";
    EXPECT_EQ(command_line.journal, journal_file);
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
  EXPECT_EQ(parse({"a", "--", "--desktop", "-x", "--"}).urls, (std::vector<std::string>{"a", "--desktop", "-x", "--"}));
}

TEST_F(CommandLineTest, HelpStopsReadingArgumentsAndFiles) {
  for (const char* help : {"--help", "-h"}) {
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

TEST(ReadUrls, HandsOnEachNonBlankLineWithoutItsBlanks) {
  std::istringstream in("https://a.example/\n\n   \n\thttps://b.example/x y \r\nlast-without-newline");
  std::vector<std::string> urls;
  hitherlane::read_urls(
      in, [&](const std::string& url) { urls.push_back(url); },
      [](std::size_t line, const std::string& reason) { ADD_FAILURE() << line << ": " << reason; });
  EXPECT_EQ(urls, (std::vector<std::string>{"https://a.example/", "https://b.example/x y", "last-without-newline"}));
}

}  // namespace
