/*
 * Tests the workspace's list of running applications and the current application's answers. Each
 * test builds its own TaskEnvironment, and `listed` turns each listed application into its bundle
 * identifier, pid and localized name in printed form. The list holds the desktop's running entries
 * in the description's order, skipping those not running, then this process; an application
 * launched between calls comes first. An unchanged process keeps its object across listings, while
 * a new desktop that gives a pid to another application yields a new object and leaves held ones
 * with their old answers.
 */
#include "platform/workspace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/bundle.hpp"
#include "platform/image.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// Two running instances share a bundle identifier under different pids; between them sits an
// application that is not running and whose localized name differs from its name.
constexpr const char* two_instances = R"({
  "applications": [
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 501 },
    { "name": "Mail", "localized_name": "Post", "bundle_id": "com.apple.mail", "path": "/Applications/Mail.app" },
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 502 }
  ]
})";

rt::Value running_applications() {
  return rt::send(rt::class_named("NSWorkspace").send("sharedWorkspace"), "runningApplications");
}

// Each application as "bundle identifier pid name", in printed forms.
std::vector<std::string> listed(const rt::Value& applications) {
  std::vector<std::string> result;
  for (const auto& application : *applications.as_list())
    result.push_back(rt::send(application, "bundleIdentifier").inspect() + " " +
                     rt::send(application, "processIdentifier").inspect() + " " +
                     rt::send(application, "localizedName").inspect());
  return result;
}

TEST(Workspace, ListsTheDesktopsRunningApplicationsInItsOrderThenThisProcess) {
  TaskEnvironment env({.desktop = read_description_text(two_instances, "test"), .main_bundle = {}});
  const auto me = RunningApp::current();
  // The application that is not running is missing, both instances appear in order, and this
  // process comes last with its own pid and its main bundle's identifier and name.
  EXPECT_EQ(
      listed(running_applications()),
      (std::vector<std::string>{R"("com.apple.Safari" 501 "Safari")", R"("com.apple.Safari" 502 "Safari")",
                                "\"com.quillfen.Hitherlane\" " + std::to_string(::getpid()) + " \"Hitherlane\""}));
}

TEST(Workspace, FollowsApplicationsThatStartBetweenCalls) {
  TaskEnvironment env({.desktop = read_description_text(two_instances, "test"), .main_bundle = {}});
  ASSERT_EQ(running_applications().as_list()->size(), 3u);
  ASSERT_TRUE(env.desktop().open_url("https://example.com/", "com.apple.mail"));
  const auto now = listed(running_applications());
  ASSERT_EQ(now.size(), 4u);
  // The launched application comes first, with pid 503 and under its localized name rather than
  // its name.
  EXPECT_EQ(now.front(), R"("com.apple.mail" 503 "Post")") << "launched and activated: frontmost";
}

std::vector<const rt::Object*> objects(const rt::Value& applications) {
  std::vector<const rt::Object*> result;
  for (const auto& application : *applications.as_list()) result.push_back(application.as_object().get());
  return result;
}

TEST(Workspace, AProcessListedAgainUnchangedIsTheSameObjectAndAChangedOneANewSnapshot) {
  std::vector<const rt::Object*> before;
  // Holding the first listing keeps its objects from being freed, so a new object cannot take an
  // old address and make the comparison below pass by accident.
  rt::Value kept;  // holds the first listing's objects across the desktops
  {
    TaskEnvironment env({.desktop = read_description_text(two_instances, "test"), .main_bundle = {}});
    kept = running_applications();
    before = objects(kept);
    // Listing again with nothing changed answers the very same objects.
    EXPECT_EQ(objects(running_applications()), before);
    EXPECT_EQ(rt::class_named("NSRunningApplication").send("currentApplication").as_object().get(), before.back());

    ASSERT_TRUE(env.desktop().open_url("https://example.com/", "com.apple.mail"));
    const auto after_launch = objects(running_applications());
    ASSERT_EQ(after_launch.size(), 4u);
    // After the launch the earlier objects follow the new one unchanged.
    EXPECT_EQ(std::vector(after_launch.begin() + 1, after_launch.end()), before) << "Mail came in front of them";
  }
  // The same pids, now other applications: new objects with the new desktop's answers; the first
  // listing's objects keep theirs.
  TaskEnvironment env({.desktop = read_description_text(R"({"applications": [
    {"name": "Notes", "bundle_id": "com.apple.Notes", "path": "/Applications/Notes.app", "running": true, "pid": 501}]})",
                                                        "test"),
                       .main_bundle = {}});
  const rt::Value now = running_applications();
  EXPECT_NE(objects(now).front(), before.front());
  EXPECT_EQ(listed(now).front(), R"("com.apple.Notes" 501 "Notes")");
  // The kept object still answers what the first desktop said.
  EXPECT_EQ(listed(kept).front(), R"("com.apple.Safari" 501 "Safari")");
}

TEST(Workspace, CurrentApplicationIsThisProcessNamedByItsBundle) {
  TaskEnvironment env;
  const rt::Value current = rt::class_named("NSRunningApplication").send("currentApplication");
  EXPECT_EQ(rt::send(current, "processIdentifier").as_int(), ::getpid());
  EXPECT_EQ(rt::send(current, "bundleIdentifier").inspect(), R"("com.quillfen.Hitherlane")");
  EXPECT_EQ(rt::send(current, "localizedName").inspect(), R"("Hitherlane")");
}

TEST(Workspace, CurrentApplicationWithoutInfoPlistHasNoIdentifierAndTheProgramsName) {
  TaskEnvironment env(
      {.desktop = {}, .main_bundle = std::filesystem::temp_directory_path() / "no-such-folder" / "Bare.app"});
  const auto current = RunningApp::current();
  EXPECT_EQ(current->bundle_identifier(), std::nullopt);
  // Without a readable bundle the name falls back to the program's short invocation name, and the
  // identifier reads as nil through the runtime.
  EXPECT_EQ(current->localized_name(), program_invocation_short_name);
  EXPECT_TRUE(rt::send(current, "bundleIdentifier").is_nil());
}

TEST(Workspace, ApplicationIconIsTheIconOfTheMainBundle) {
  TaskEnvironment env;
  const auto icon = rt::send(env.application(), "applicationIconImage").as<Image>();
  EXPECT_EQ(icon->file(), Bundle::main()->path().string());
}

}  // namespace
}  // namespace platform
