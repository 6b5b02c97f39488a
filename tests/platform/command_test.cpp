/*
 * Checks run_command, which runs a text through a shell and reports its exit status, the captured
 * output, or why no status could be had. The cases cover how a signal and a missing command map to
 * statuses, exact byte capture beyond a pipe's capacity, failures to start or wait for the shell,
 * the child's environment with the osascript folder first on PATH, a time limit read from an
 * environment variable, and the SIGPIPE disposition the child gets.
 */
#include "platform/command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace platform {
namespace {

struct StatusCase {
  const char* text;
  int status;
};

// Lets gtest name each parameter by its shell text in test names and failure messages.
void PrintTo(const StatusCase& test_case, std::ostream* out) { *out << test_case.text; }

class CommandStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(CommandStatus, IsTheShellsExitStatus) {
  const auto result = run_command(GetParam().text);
  ASSERT_TRUE(result.ran()) << result.failure;
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_TRUE(result.output.empty());
}

// kill -TERM $$ ends the shell itself, so 128 + 15 is derived from the signal rather than from an
// exit code; 127 is the shell's status for a command it cannot find.
INSTANTIATE_TEST_SUITE_P(Commands, CommandStatus,
                         testing::Values(StatusCase{"exit 0", 0}, StatusCase{"exit 3", 3},
                                         StatusCase{"kill -TERM $$", 128 + 15},
                                         StatusCase{"hitherlane-no-such-command 2>/dev/null", 127}));

TEST(Command, CapturesStandardOutputExactly) {
  // printf writes a NUL byte, so the expected value is built with an explicit length of 8 to keep
  // it: a, space, b, newline, NUL, x, c, newline.
  const auto result = run_command("printf 'a b\\n\\000x'; echo c", Output::capture);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string("a b\n\0xc\n", 8));

  // More than a pipe holds, so the child blocks until the parent reads.
  const auto large = run_command("head -c 300000 /dev/zero | tr '\\000' a", Output::capture);
  EXPECT_EQ(large.status, 0);
  EXPECT_EQ(large.output, std::string(300000, 'a'));
}

TEST(Command, ShellThatCannotBeStartedIsNotAnExitStatus) {
  // The fourth argument names the shell; one that cannot be started gives its path and the system
  // error as the failure, and no status.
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
  // The failure names the default shell and the error from waiting.
  EXPECT_EQ(result.failure, std::string(default_shell) + ": cannot wait for the command: No child processes");
}

TEST(Command, ChildInheritsTheEnvironmentWithTheStandInFirstOnPath) {
  ::setenv("HITHERLANE_INHERITED", "from the parent", 1);
  // A given variable overrides an inherited one of the same name, and the value with two spaces
  // must come back unchanged.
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
  // rfind from position 0 checks that PATH starts with the folder followed by a colon.
  EXPECT_EQ(path.rfind(folder + ":", 0), 0u) << path;
  // command -v must find osascript in that folder first.
  EXPECT_EQ(osascript, folder + "/osascript");
}

TEST(Command, StandInFolderIsBesideTheProgramUnlessOverridden) {
  const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(osascript_directory(), beside);
  ::setenv(osascript_dir_variable, "/opt/elsewhere", 1);
  EXPECT_EQ(osascript_directory(), "/opt/elsewhere");
  ::unsetenv(osascript_dir_variable);
}

// The variable set for one test; the default limit afterwards.
class CommandTimeLimit : public testing::Test {
 protected:
  // 300 ms keeps these tests short; the destructor unsets the variable so later tests see the
  // default.
  CommandTimeLimit() { ::setenv(command_time_limit_variable, "300", 1); }
  ~CommandTimeLimit() override { ::unsetenv(command_time_limit_variable); }
};

TEST_F(CommandTimeLimit, ACommandThatDoesNotEndIsStoppedWithAllItStarted) {
  for (const Output mode : {Output::inherit, Output::capture}) {
    // The shell's background child keeps standard output open, as a stray grandchild would.
    const auto result = run_command("sleep 30 & echo $!; echo started; wait", mode);
    EXPECT_FALSE(result.ran());
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.failure, "it did not end within 300 ms");
    if (mode == Output::capture) {
      std::istringstream lines(result.output);
      int sleeper = 0;
      std::string started;
      // The first line is the background sleep's pid from $!, the second the word started.
      lines >> sleeper >> started;
      EXPECT_EQ(started, "started") << "what came before the limit is kept";
      ASSERT_GT(sleeper, 0);
      // Killed with its group: once reaped by init it is gone, a zombie at most until then. A
      // loaded machine may take a moment to deliver the signal, so the state is read until it
      // settles, within a deadline.
      const auto state_of_sleeper = [sleeper] {
        std::string state;
        // The third field of /proc/<pid>/stat is the state letter; an empty result means the file
        // could not be read, so the process is gone.
        std::ifstream(std::string("/proc/") + std::to_string(sleeper) + "/stat") >> state >> state >> state;
        return state;
      };
      std::string state = state_of_sleeper();
      for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
           !(state.empty() || state == "Z") && std::chrono::steady_clock::now() < deadline; state = state_of_sleeper())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(state.empty() || state == "Z") << state;
    }
  }
}

TEST_F(CommandTimeLimit, OnlyAValidVariableChangesTheLimit) {
  EXPECT_EQ(command_time_limit(), std::chrono::milliseconds(300));
  // Empty text, zero, a negative number, trailing characters, a too-large value and one past any
  // integer type must each leave the default.
  for (const char* text : {"", "0", "-5", "12x", "3600001", "99999999999999999999999"}) {
    ::setenv(command_time_limit_variable, text, 1);
    EXPECT_EQ(command_time_limit(), default_command_time_limit) << text;
  }
  ::unsetenv(command_time_limit_variable);
  // With the variable unset the default applies as well.
  EXPECT_EQ(command_time_limit(), default_command_time_limit);
  EXPECT_TRUE(run_command("exit 4").status == 4) << "a quick command is unaffected";
}

TEST(Command, TheChildHasSigpipeAtItsDefaultWhereThisProcessIgnoresIt) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // The shell reads its own SigIgn mask from /proc, a hexadecimal bitmask in which signal n is bit
  // n - 1.
  const auto result = run_command("sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status", Output::capture);
  // Restores this process's SIGPIPE handling before the checks, so a failed assertion cannot leave
  // it ignored.
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(result.ran());
  const unsigned long ignored = std::stoul(result.output, nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << result.output;
}

}  // namespace
}  // namespace platform
