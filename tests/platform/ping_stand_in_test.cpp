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
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(handed_on(arguments), expected) << arguments;
}

TEST_F(PingStandIn, RunsTheSystemsPing) {
  EXPECT_EQ(platform::run_command("ping -t 1 -c 1 127.0.0.1 >/dev/null").status, 0);
}

}  // namespace
