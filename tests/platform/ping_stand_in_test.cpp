// The `ping` that children find first on their PATH reads macOS's options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/command.hpp"

namespace {

class PingStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(echo) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n";
    std::filesystem::permissions(echo, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove(echo); }
  // What the stand-in hands the real ping, one "[argument]" each.
  std::string handed_on(const std::string& arguments) {
    return platform::run_command("ping " + arguments, platform::Output::capture,
                                 {{"HITHERLANE_REAL_PING", echo.string()}})
        .output;
  }

  std::filesystem::path echo = std::filesystem::temp_directory_path() / ("h12-ping-echo-" + std::to_string(::getpid()));
};

TEST_F(PingStandIn, IsTheOneChildrenFind) {
  const auto found = platform::run_command("command -v ping", platform::Output::capture);
  EXPECT_EQ(found.output, (platform::osascript_directory() / "ping").string() + "\n");
}

TEST_F(PingStandIn, TranslatesMacOptionsAndPassesTheRestOn) {
  const std::pair<const char*, const char*> cases[] = {
      {"-t 1 -c 1 127.0.0.1", "[-w][1][-c][1][127.0.0.1]"},  // a timeout, not a time to live
      {"-t1 -m 5 host", "[-w][1][-t][5][host]"},             // -m is macOS's time to live
      {"-W 1500 -q host", "[-W][2][-q][host]"},              // milliseconds to whole seconds
      {"-c 1 -s 8 -t 2 host", "[-c][1][-s][8][-w][2][host]"},
      {"-n host -t 3", "[-n][host][-t][3]"},  // after the host nothing is read as an option
      {"-c 2 -- -t x", "[-c][2][--][-t][x]"},
      // Clusters as getopt reads them: a value letter takes the rest of its cluster or the next word.
      {"-nt 1 host", "[-n][-w][1][host]"},
      {"-nt1 -qm64 host", "[-n][-w][1][-q][-t][64][host]"},
      {"-Dnc 3 host", "[-D][-n][-c][3][host]"},
      {"-W 0999 host", "[-W][1][host]"},  // leading zeros are not octal
      {"-p \"a'b c\" host", "[-p][a'b c][host]"},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(handed_on(arguments), expected) << arguments;
}

TEST_F(PingStandIn, ABadValueIsAnsweredAsMacOsPingDoesAndNothingRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {"-W 99999999999999999999999 host", "ping: invalid timing interval: `99999999999999999999999'\n"},
      {"-W -5 host", "ping: invalid timing interval: `-5'\n"},
      {"-t 0 host", "ping: invalid timeout: `0'\n"},
      {"-nt 3601 host", "ping: invalid timeout: `3601'\n"},
      {"-t1x host", "ping: invalid timeout: `1x'\n"},
      {"-m 256 host", "ping: invalid TTL: `256'\n"},
      {"-c 1 -t", "ping: option requires an argument -- t\n"},
  };
  for (const auto& [arguments, message] : cases)
    EXPECT_EQ(handed_on(std::string(arguments) + " 2>&1; echo \"status $?\""), std::string(message) + "status 64\n")
        << arguments;
}

TEST_F(PingStandIn, RunsTheSystemsPing) {
  EXPECT_EQ(platform::run_command("ping -t 1 -c 1 127.0.0.1 >/dev/null").status, 0);
}

}  // namespace
