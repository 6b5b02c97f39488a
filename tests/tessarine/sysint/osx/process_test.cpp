/*
 * Tests how AppProcess finds a process id for a bundle identifier in a desktop described as JSON
 * and loaded into a TaskEnvironment. The description lists one identifier twice as running, with
 * pids 501 and 502, one identifier running once, and one installed but not running.
 */
#include "tessarine/sysint/osx/process.hpp"

#include <gtest/gtest.h>

#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace {

using platform::LogSink;

// The last entry has no running flag or pid, so it counts as installed only.
constexpr const char* desktop = R"({
  "applications": [
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 501 },
    { "name": "Mail", "bundle_id": "com.apple.mail", "path": "/Applications/Mail.app", "running": true, "pid": 600 },
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 502 },
    { "name": "Notes", "bundle_id": "com.apple.Notes", "path": "/Applications/Notes.app" }
  ]
})";

TEST(AppProcess, PidOfTheRunningApplicationWithTheBundleIdentifier) {
  platform::TaskEnvironment env({.desktop = platform::read_description_text(desktop, "test"), .main_bundle = {}});
  const auto spaces = rt::make<tessarine::SpacesManager>();
  // For the doubled identifier the later entry, pid 502, wins, and one terminal warning is logged.
  // Matching is exact and case-sensitive, so the upper-case variant finds nothing. An absent pid
  // is compared as the inspected nil value.
  const struct {
    const char* bundle_id;
    rt::Value pid;
    std::vector<std::string> warnings;
  } cases[] = {
      {"com.apple.mail", 600, {}},
      {"com.apple.Safari", 502, {"more than 1 match for com.apple.Safari - returning the last one."}},
      {"com.apple.Notes", {}, {}},  // installed, not running
      {"com.apple.MAIL", {}, {}},   // letter case counts
      {"com.example.none", {}, {}},
  };
  for (const auto& c : cases) {
    platform::LogCapture capture;
    const auto process = rt::class_named("AppProcess").make_instance(c.bundle_id, spaces);
    EXPECT_EQ(process->send("pid").inspect(), c.pid.inspect()) << c.bundle_id;
    EXPECT_EQ(capture.texts(LogSink::terminal), c.warnings) << c.bundle_id;
  }
}

TEST(AppProcess, PidFollowsApplicationsThatStartBetweenCalls) {
  platform::TaskEnvironment env({.desktop = platform::read_description_text(desktop, "test"), .main_bundle = {}});
  // A null spaces manager is enough here; pid is looked up again on each call, giving nullopt
  // before the URL is opened with that bundle and the pid open_url reports afterwards.
  const auto notes = rt::make<tessarine::AppProcess>("com.apple.Notes", nullptr);
  EXPECT_EQ(notes->pid(), std::nullopt);
  const auto opened = env.desktop().open_url("https://example.com/", "com.apple.Notes");
  ASSERT_TRUE(opened);
  EXPECT_EQ(notes->pid(), opened->pid);
}

}  // namespace
