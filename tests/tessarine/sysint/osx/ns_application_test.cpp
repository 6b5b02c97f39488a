/*
 * Tests the messages the application object answers through the runtime's send. These cover its
 * identity from the process and main bundle, the support folder derived from XDG_DATA_HOME or
 * HOME, activation, the lookup of the status-bar window and a text report of windows. The fixture
 * builds a TaskEnvironment and takes its application, and ask sends one selector to that
 * application and returns the runtime value. The window tests create windows with rt::make and
 * read them back through the application, so they rely on the environment starting with no
 * windows.
 */
#include "tessarine/sysint/osx/ns_application.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/platform/scoped_home.hpp"

#include <cstdlib>

#include "platform/bundle.hpp"
#include "platform/image.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace {

using platform::LogSink;

class NsApplicationTest : public ::testing::Test {
 protected:
  rt::Value ask(rt::Symbol selector) { return app->send(selector); }

  platform::TaskEnvironment env;
  // Members are built in declaration order, so env exists before application() is called on it.
  std::shared_ptr<platform::App> app = env.application();
};

TEST_F(NsApplicationTest, IdentityOfTheApplicationComesFromTheProcessAndItsBundle) {
  EXPECT_EQ(ask("name").inspect(), R"("Hitherlane")") << "the localized name, not the bundle identifier";
  EXPECT_EQ(ask("bundle_id").inspect(), R"("com.quillfen.Hitherlane")");
  EXPECT_EQ(ask("pid").as_int(), ::getpid());
  // The resources path is the main bundle's path joined with Contents/Resources, so it follows
  // whichever bundle the environment makes main.
  EXPECT_EQ(ask("bundle_resources_path").as_text(), (platform::Bundle::main()->path() / "Contents/Resources").string());
  // The icon is an Image whose file is the bundle folder itself, not a file inside it.
  EXPECT_EQ(ask("icon").as<platform::Image>()->file(), platform::Bundle::main()->path().string());
}

TEST_F(NsApplicationTest, AppSupportPathIsTheApplicationsFolderUnderTheUsersDataFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const struct {
    const char* data_home;
    std::string expected;
  } cases[] = {
      {"/srv/data", "/srv/data/Hitherlane"},
      {nullptr, std::string(home) + "/.local/share/Hitherlane"},
      {"relative/data", std::string(home) + "/.local/share/Hitherlane"},  // ignored, as the XDG rules say
  };
  // Each case sets XDG_DATA_HOME, or unsets it for nullptr, only for one pass; a relative value
  // falls back to HOME/.local/share, exactly as if unset.
  for (const auto& c : cases) {
    test_support::ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(ask("app_support_path").as_text(), c.expected) << (c.data_home ? c.data_home : "unset");
  }
}

TEST_F(NsApplicationTest, ActivateBringsTheApplicationToTheFront) {
  // The application starts inactive; activate answers nil, and its effect is seen only through
  // is_active.
  ASSERT_FALSE(app->is_active());
  EXPECT_TRUE(ask("activate").is_nil());
  EXPECT_TRUE(app->is_active());
}

TEST_F(NsApplicationTest, StatusBarWindowWarnsUnlessThereIsExactlyOne) {
  // An ordinary window that must never be counted as a status-bar window.
  const auto plain = rt::make<platform::AppWindow>();
  std::vector<rt::ObjectRef> status_windows;
  const std::string warning = "unexpected results for #status_bar_window: ";
  // count runs 0, 1, 2 and windows accumulate, since status_windows is never cleared. With none
  // the answer is nil and a warning lists an empty collection. With one it is that window and
  // nothing is logged. With two it is the first, plus a warning listing both.
  for (int count = 0; count <= 2; ++count) {
    if (count > 0) status_windows.push_back(rt::class_named("NSStatusBarWindow").new_instance());
    // Made inside the loop, so each count sees only its own terminal lines.
    platform::LogCapture capture;
    const rt::Value answer = ask("status_bar_window");
    EXPECT_EQ(answer, count ? rt::Value(status_windows.front()) : rt::Value()) << count;
    const auto expected = count == 1 ? std::vector<std::string>{}
                                     : std::vector<std::string>{warning + rt::to_value(status_windows).inspect()};
    EXPECT_EQ(capture.texts(LogSink::terminal), expected) << count;
  }
}

TEST_F(NsApplicationTest, WindowsReportDescribesEachWindowAndTheKeyAndMainWindows) {
  EXPECT_EQ(ask("windows_report").as_text(), "[], keyWindow: , mainWindow: ");
  const auto first = rt::make<platform::AppWindow>();
  first->set_title("First");
  const auto second = rt::make<platform::AppWindow>();
  // Each window is listed as its description, a colon and its title, so an untitled window ends at
  // the colon.
  const auto listed = rt::Value(rt::list({first->description() + ":First", second->description() + ":"})).inspect();
  EXPECT_EQ(ask("windows_report").as_text(), listed + ", keyWindow: , mainWindow: ");
  // This makes the first window both key and main, so its description fills both entries.
  first->make_key_and_order_front({});
  EXPECT_EQ(ask("windows_report").as_text(),
            listed + ", keyWindow: " + first->description() + ", mainWindow: " + first->description());
}

}  // namespace
