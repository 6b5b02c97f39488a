#include "platform/user_defaults.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bundle.hpp"
#include "runtime/errors.hpp"

namespace {

using platform::UserDefaults;
using rt::Symbol;
using rt::Value;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  UserDefaultsTest() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder =
        std::filesystem::temp_directory_path() / ("user_defaults_" + std::to_string(::getpid()) + "_" + test->name());
    file = folder / "config" / "settings.plist";
  }
  ~UserDefaultsTest() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::filesystem::path file;
};

TEST_F(UserDefaultsTest, ASymbolAndATextNameTheSameSettingAndPersistentValuesHideRegisteredOnes) {
  UserDefaults defaults(file);
  EXPECT_TRUE(defaults.object_for_key(Symbol("volume")).is_nil());
  defaults.register_defaults(rt::dict({{Symbol("volume"), 3}, {"theme", "dark"}}));
  EXPECT_EQ(defaults.object_for_key("volume"), Value(3));
  EXPECT_EQ(defaults.object_for_key(Symbol("theme")), Value("dark"));
  EXPECT_FALSE(std::filesystem::exists(file)) << "registration is never written";

  defaults.set_object(7, "volume");
  EXPECT_EQ(defaults.object_for_key(Symbol("volume")), Value(7));
  defaults.set_object(Value(), Symbol("volume"));
  EXPECT_EQ(defaults.object_for_key("volume"), Value(3)) << "removing shows the registered value again";
  EXPECT_THROW(defaults.object_for_key(5), rt::TypeError);
}

TEST_F(UserDefaultsTest, SettingsSurviveARestartInTheirPropertyListForm) {
  {
    UserDefaults first(file);
    first.set_object(rt::dict({{"ViewerWindow", 2}, {Symbol("DevTool"), 5}}), Symbol("tags_by_description"));
    first.set_object(Symbol("compact"), "layout");
    first.set_object(rt::list({true, 2.5, "x", -4}), "mixed");
  }
  UserDefaults second(file);
  EXPECT_EQ(second.load_error(), "");
  EXPECT_EQ(second.object_for_key("tags_by_description"), Value(rt::dict({{"ViewerWindow", 2}, {"DevTool", 5}})));
  EXPECT_EQ(second.object_for_key("layout"), Value("compact"));
  EXPECT_EQ(second.object_for_key("mixed"), Value(rt::list({true, 2.5, "x", -4})));
}

TEST_F(UserDefaultsTest, AValueWithoutAPropertyListFormIsRefusedAndChangesNothing) {
  UserDefaults defaults(file);
  defaults.set_object("kept", "name");
  const std::string before = contents(file);
  for (const Value& value : {Value(rt::Point{1, 2}), Value(rt::list({Value(), 1})), Value(rt::dict({{1, "x"}}))}) {
    EXPECT_THROW(defaults.set_object(value, "name"), rt::TypeError) << value.inspect();
  }
  EXPECT_EQ(defaults.object_for_key("name"), Value("kept"));
  EXPECT_EQ(contents(file), before);
}

TEST_F(UserDefaultsTest, AWriteThatFailsLeavesTheOldFileWholeAndTheValueUnchanged) {
  UserDefaults defaults(file);
  defaults.set_object("small", "note");
  const std::string before = contents(file);

  // Files may not grow past a few hundred bytes while this runs, so the write itself fails.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous_limit{};
  ::getrlimit(RLIMIT_FSIZE, &previous_limit);
  rlimit limit = previous_limit;
  limit.rlim_cur = before.size() + 64;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_THROW(defaults.set_object(std::string(4096, 'x'), "note"), rt::RuntimeError);
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(contents(file), before);
  EXPECT_EQ(defaults.object_for_key("note"), Value("small"));
  EXPECT_EQ(UserDefaults(file).object_for_key("note"), Value("small"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.plist"}) << "no temporary file is left";
}

TEST_F(UserDefaultsTest, AMalformedFileIsAnEmptyDomainUntilTheNextWriteReplacesIt) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "<plist><dict><key>a</key>";
  UserDefaults defaults(file);
  EXPECT_NE(defaults.load_error().find(file.string()), std::string::npos);
  EXPECT_TRUE(defaults.object_for_key("a").is_nil());
  defaults.set_object(1, "a");
  EXPECT_EQ(UserDefaults(file).object_for_key("a"), Value(1));
}

TEST_F(UserDefaultsTest, ObserversHearEveryChangeOfTheirKeysValueOnly) {
  UserDefaults defaults(file);
  std::vector<std::pair<std::string, Value>> heard;
  const auto id = defaults.add_observer(
      Symbol("mode"), [&](const std::string& key, const Value& value) { heard.emplace_back(key, value); });
  defaults.register_defaults(rt::dict({{"mode", "a"}, {"other", 1}}));
  defaults.set_object("b", "mode");
  defaults.set_object("b", "mode");  // no change
  defaults.set_object(2, "other");
  defaults.register_defaults(rt::dict({{"mode", "c"}}));  // hidden by the persistent value
  defaults.remove_object("mode");
  defaults.remove_observer(id);
  defaults.set_object("d", "mode");

  const std::vector<std::pair<std::string, Value>> expected{{"mode", "a"}, {"mode", "b"}, {"mode", "c"}};
  EXPECT_EQ(heard, expected);
}

TEST_F(UserDefaultsTest, TheStandardStoreLivesInTheConfigurationFolderUnderTheBundlesIdentifier) {
  const char* saved = std::getenv(platform::config_home_variable);
  const std::string previous = saved ? saved : "";
  setenv(platform::config_home_variable, folder.c_str(), 1);
  const auto identifier = platform::Bundle::main()->identifier();
  EXPECT_EQ(UserDefaults::standard_file(),
            folder / ((identifier ? *identifier : platform::fallback_defaults_name) + std::string(".plist")));

  UserDefaults::reset_standard();
  UserDefaults::standard()->set_object("yes", "persisted");
  UserDefaults::reset_standard();
  EXPECT_EQ(UserDefaults::standard()->object_for_key("persisted"), Value("yes"));
  UserDefaults::reset_standard();
  if (saved) {
    setenv(platform::config_home_variable, previous.c_str(), 1);
  } else {
    unsetenv(platform::config_home_variable);
  }
}

}  // namespace
