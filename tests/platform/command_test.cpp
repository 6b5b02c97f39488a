#include "platform/command.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace platform {
namespace {

struct StatusCase {
  const char* text;
  int status;
};

void PrintTo(const StatusCase& test_case, std::ostream* out) { *out << test_case.text; }

class CommandStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(CommandStatus, IsTheShellsExitStatus) {
  const auto result = run_command(GetParam().text);
  ASSERT_TRUE(result.ran()) << result.failure;
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_TRUE(result.output.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandStatus,
                         testing::Values(StatusCase{"exit 0", 0}, StatusCase{"exit 3", 3},
                                         StatusCase{"kill -TERM $$", 128 + 15},
                                         StatusCase{"hitherlane-no-such-command 2>/dev/null", 127}));

TEST(Command, CapturesStandardOutputExactly) {
  const auto result = run_command("printf 'a b\\n\\000x'; echo c", Output::capture);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string("a b\n\0xc\n", 8));

  // More than a pipe holds, so the child blocks until the parent reads.
  const auto large = run_command("head -c 300000 /dev/zero | tr '\\000' a", Output::capture);
  EXPECT_EQ(large.status, 0);
  EXPECT_EQ(large.output, std::string(300000, 'a'));
}

TEST(Command, ShellThatCannotBeStartedIsNotAnExitStatus) {
  const auto result = run_command("exit 0", Output::capture, {}, "/nonexistent/hitherlane-sh");
  EXPECT_FALSE(result.ran());
  EXPECT_EQ(result.failure, "/nonexistent/hitherlane-sh: No such file or directory");
}

TEST(Command, StatusThatCannotBeHadIsNotAnExitStatus) {
  // With SIGCHLD ignored the system reaps the child itself and its status is lost.
  const auto previous = std::signal(SIGCHLD, SIG_IGN);
  const auto result = run_command("exit 0");
  std::signal(SIGCHLD, previous);
  EXPECT_FALSE(result.ran());
  EXPECT_EQ(result.failure, std::string(default_shell) + ": cannot wait for the command: No child processes");
}

TEST(Command, ChildInheritsTheEnvironmentWithTheStandInFirstOnPath) {
  ::setenv("HITHERLANE_INHERITED", "from the parent", 1);
  const auto result =
      run_command("printf '%s\\n' \"$HITHERLANE_INHERITED\" \"$HITHERLANE_GIVEN\" \"$PATH\"; command -v osascript",
                  Output::capture, {{"HITHERLANE_GIVEN", "two  words"}, {"HITHERLANE_INHERITED", "replaced"}});
  ::unsetenv("HITHERLANE_INHERITED");
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(result.output);
  std::string inherited, given, path, osascript;
  std::getline(lines, inherited);
  std::getline(lines, given);
  std::getline(lines, path);
  std::getline(lines, osascript);
  EXPECT_EQ(inherited, "replaced");
  EXPECT_EQ(given, "two  words");
  const auto folder = osascript_directory().string();
  EXPECT_EQ(path.rfind(folder + ":", 0), 0u) << path;
  EXPECT_EQ(osascript, folder + "/osascript");
}

TEST(Command, StandInFolderIsBesideTheProgramUnlessOverridden) {
  const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(osascript_directory(), beside);
  ::setenv(osascript_dir_variable, "/opt/elsewhere", 1);
  EXPECT_EQ(osascript_directory(), "/opt/elsewhere");
  ::unsetenv(osascript_dir_variable);
}

}  // namespace
}  // namespace platform
