/*
 * Tests a settings store that keeps registered values beneath persistent ones and writes the
 * persistent ones to a property-list file. Each test gets its own temporary folder, which the
 * fixture derives from the process id and test name and removes at the end. A store made on the
 * same path reads back what an earlier one wrote. The failure cases cover values with no
 * property-list form, a write cut short by a file-size limit, an unreadable file, and a folder
 * sitting at the file's path. Error log lines are gathered through a LogCapture and filtered by
 * error_lines.
 */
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
#include "platform/log_sinks.hpp"
#include "platform/property_list.hpp"
#include "runtime/errors.hpp"

namespace {

using platform::UserDefaults;
using rt::Symbol;
using rt::Value;

// Reads in binary mode so that contents compare byte for byte, NUL bytes and line endings
// included.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  UserDefaultsTest() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep runs and tests apart. The file sits one folder deeper than
    // this folder, and that config folder does not exist until the store writes.
    folder =
        std::filesystem::temp_directory_path() / ("user_defaults_" + std::to_string(::getpid()) + "_" + test->name());
    file = folder / "config" / "settings.plist";
  }
  ~UserDefaultsTest() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::filesystem::path file;
};

// Shows that a Symbol and a text reach the same entry, that removing a persistent value uncovers
// the registered one, and that keys of any other type are refused.
TEST_F(UserDefaultsTest, ASymbolAndATextNameTheSameSettingAndPersistentValuesHideRegisteredOnes) {
  UserDefaults defaults(file);
  EXPECT_TRUE(defaults.object_for_key(Symbol("volume")).is_nil());
  defaults.register_defaults(rt::dict({{Symbol("volume"), 3}, {"theme", "dark"}}));
  EXPECT_EQ(defaults.object_for_key("volume"), Value(3));
  EXPECT_EQ(defaults.object_for_key(Symbol("theme")), Value("dark"));
  EXPECT_FALSE(std::filesystem::exists(file)) << "registration is never written";

  defaults.set_object(7, "volume");
  EXPECT_EQ(defaults.object_for_key(Symbol("volume")), Value(7));
  // Setting a nil Value removes the persistent entry instead of storing nil.
  defaults.set_object(Value(), Symbol("volume"));
  EXPECT_EQ(defaults.object_for_key("volume"), Value(3)) << "removing shows the registered value again";
  // An integer key is neither text nor symbol, so the lookup throws instead of answering nil.
  EXPECT_THROW(defaults.object_for_key(5), rt::TypeError);
}

// The first store lives in an inner scope, so its writes are on disk before the second store opens
// the file. The expected values show that symbol keys and symbol values come back as texts.
TEST_F(UserDefaultsTest, SettingsSurviveARestartInTheirPropertyListForm) {
  {
    UserDefaults first(file);
    first.set_object(rt::dict({{"ViewerWindow", 2}, {Symbol("DevTool"), 5}}), Symbol("tags_by_description"));
    first.set_object(Symbol("compact"), "layout");
    first.set_object(rt::list({true, 2.5, "x", -4}), "mixed");
  }
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  UserDefaults second(file);
  EXPECT_EQ(second.load_error(), "");
  EXPECT_EQ(second.object_for_key("tags_by_description"), Value(rt::dict({{"ViewerWindow", 2}, {"DevTool", 5}})));
  EXPECT_EQ(second.object_for_key("layout"), Value("compact"));
  EXPECT_EQ(second.object_for_key("mixed"), Value(rt::list({true, 2.5, "x", -4})));
}

// Five values with no property-list form: a point, a list holding nil, a dictionary with an
// integer key, a list nested past property_list_max_depth, and a list that holds itself. Each is
// refused, and neither the in-memory value nor the file changes.
TEST_F(UserDefaultsTest, AValueWithoutAPropertyListFormIsRefusedAndChangesNothing) {
  UserDefaults defaults(file);
  defaults.set_object("kept", "name");
  const std::string before = contents(file);
  Value deep = rt::list();
  // Each pass wraps the previous list, giving property_list_max_depth + 1 lists around an empty
  // one.
  for (std::size_t i = 0; i < platform::property_list_max_depth + 1; ++i) deep = rt::list({deep});
  const rt::ListRef cycle = rt::list();
  // The list now contains itself, so a walk over it never reaches a bottom.
  cycle->push(cycle);
  for (const Value& value :
       {Value(rt::Point{1, 2}), Value(rt::list({Value(), 1})), Value(rt::dict({{1, "x"}})), deep, Value(cycle)}) {
    EXPECT_THROW(defaults.set_object(value, "name"), rt::TypeError) << value.inspect();
  }
  EXPECT_EQ(defaults.object_for_key("name"), Value("kept"));
  EXPECT_EQ(contents(file), before);
  // Drops the list's reference to itself, so that the self-reference does not keep it alive after
  // the test.
  cycle->items.clear();
}

// Under a file-size limit the save fails partway through. The old file, the in-memory value and a
// fresh store's view of the file must all stay as they were.
TEST_F(UserDefaultsTest, AWriteThatFailsLeavesTheOldFileWholeAndTheValueUnchanged) {
  UserDefaults defaults(file);
  defaults.set_object("small", "note");
  const std::string before = contents(file);

  // Files may not grow past a few hundred bytes while this runs, so the write itself fails.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored just above, so exceeding the limit makes the write fail instead of ending
  // the process. The old limit is saved here so it can be put back.
  rlimit previous_limit{};
  ::getrlimit(RLIMIT_FSIZE, &previous_limit);
  rlimit limit = previous_limit;
  // For example, a 200-byte file allows 264 bytes, which a 4096-byte text cannot fit into.
  limit.rlim_cur = before.size() + 64;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_THROW(defaults.set_object(std::string(4096, 'x'), "note"), rt::RuntimeError);
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  // The handler is restored only after the old limit, so the process is never left with the limit
  // still lowered and the signal back at its default.
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(contents(file), before);
  EXPECT_EQ(defaults.object_for_key("note"), Value("small"));
  EXPECT_EQ(UserDefaults(file).object_for_key("note"), Value("small"));
  // Only settings.plist may remain, so anything the failed save created must be gone.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.plist"}) << "no temporary file is left";
}

// Builds depth empty arrays nested inside a plist element, for example depth 2 gives
// <array><array></array></array>.
std::string nested_plist(std::size_t depth) {
  std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (std::size_t i = 0; i < depth; ++i) text += "<array>";
  for (std::size_t i = 0; i < depth; ++i) text += "</array>";
  return text + "</plist>";
}

// Keeps only error-level lines sent to the terminal sink, in the order they were logged.
std::vector<std::string> error_lines(platform::LogCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& line : capture.lines())
    if (line.sink == platform::LogSink::terminal && line.level == spdlog::level::err) texts.push_back(line.text);
  return texts;
}

// Covers four broken files: a truncated one, one whose root is not a dictionary, one nested too
// deeply, and one with no permissions. Loading names the path and the reason, logs one error and
// starts empty. The first save moves the old file aside, logs a second error naming it, and writes
// a new file. A second save moves nothing, and a reload is clean.
TEST_F(UserDefaultsTest, AnUnreadableFileIsLoggedAndKeptAsideBeforeTheFirstSave) {
  const struct {
    const char* name;
    std::string content;
    std::filesystem::perms perms;
    const char* reason;
  } cases[] = {
      {"cut off", "<plist><dict><key>a</key>", std::filesystem::perms::owner_read, "not a property list"},
      {"not a dictionary", "<plist><array/></plist>", std::filesystem::perms::owner_all, "not a dictionary"},
      {"nested too deeply", nested_plist(10000), std::filesystem::perms::owner_read, "nested deeper"},
      {"no permission and no sense", "\x01garbage", std::filesystem::perms::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The config folder is cleared for each case, so an earlier case's aside file is not counted.
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << c.content;
    // The permissions are set after writing. Two cases leave a file the store can read but not
    // write, and the last leaves one it cannot even read.
    std::filesystem::permissions(file, c.perms);

    platform::LogCapture capture;
    UserDefaults defaults(file);
    EXPECT_NE(defaults.load_error().find(file.string()), std::string::npos) << defaults.load_error();
    // The last case's reason is empty, and find("") returns 0, so for it only the path is checked.
    EXPECT_NE(defaults.load_error().find(c.reason), std::string::npos) << defaults.load_error();
    EXPECT_EQ(defaults.save_error(), "");
    EXPECT_TRUE(defaults.object_for_key("a").is_nil());
    const std::vector<std::string> at_load = error_lines(capture);
    ASSERT_EQ(at_load.size(), 1u);
    EXPECT_NE(at_load[0].find(defaults.load_error()), std::string::npos) << at_load[0];

    defaults.set_object(1, "a");
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
      if (entry.path() != file) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("settings.plist.unreadable-")) << aside[0];
    // The aside file keeps the old permissions, which may be none, so it is made readable before
    // it is compared.
    std::filesystem::permissions(aside[0], std::filesystem::perms::owner_read);
    EXPECT_EQ(contents(aside[0]), c.content) << "the unreadable file is kept byte for byte";
    const std::vector<std::string> at_save = error_lines(capture);
    // The capture holds every line since load, so the load error is first and the save's error is
    // second.
    ASSERT_EQ(at_save.size(), 2u);
    EXPECT_NE(at_save[1].find(aside[0].string()), std::string::npos) << at_save[1];

    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the new file is the user's alone, whatever the old one allowed";
    defaults.set_object(2, "b");
    // Exactly two entries: the new settings.plist and the single aside file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 2) << "kept aside once only";
    const UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.load_error(), "");
    EXPECT_EQ(reloaded.object_for_key("a"), Value(1));
  }
}

// A folder at the file's path is reported through save_error at construction, with one error
// logged. Sets and removes still work in memory, and nothing is written into the folder.
TEST_F(UserDefaultsTest, AFolderAtThePathKeepsTheSettingsInMemoryAndSaysWhy) {
  std::filesystem::create_directories(file);
  platform::LogCapture capture;
  UserDefaults defaults(file);
  EXPECT_NE(defaults.save_error().find(file.string()), std::string::npos) << defaults.save_error();
  EXPECT_NE(defaults.save_error().find("folder"), std::string::npos) << defaults.save_error();
  const std::vector<std::string> errors = error_lines(capture);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(file.string()), std::string::npos) << errors[0];

  defaults.set_object("kept", "name");
  EXPECT_EQ(defaults.object_for_key("name"), Value("kept"));
  defaults.remove_object("name");
  EXPECT_TRUE(defaults.object_for_key("name").is_nil());
  EXPECT_TRUE(std::filesystem::is_directory(file));
  EXPECT_TRUE(std::filesystem::is_empty(file));
}

// Texts round-trip with NUL, control and markup bytes intact. A key holding a NUL is an
// ArgumentError, whether given as text or symbol.
TEST_F(UserDefaultsTest, TextsKeepEveryByteAndAKeyHoldingANulIsRefused) {
  const std::string with_nul("a\0b", 3);
  {
    UserDefaults defaults(file);
    defaults.set_object(with_nul, "nul");
    defaults.set_object(rt::list({with_nul, "\x01<&>\r\n"}), "list");
    for (const Value& key : {Value(with_nul), Value(Symbol(with_nul))})
      EXPECT_THROW(defaults.set_object(1, key), rt::ArgumentError) << key.inspect();
    // Inside a value, a NUL in a dictionary key makes the whole value unstorable, so it is a
    // TypeError and "dict" is never saved.
    EXPECT_THROW(defaults.set_object(rt::dict({{with_nul, 1}, {"a", 2}}), "dict"), rt::TypeError);
  }
  const UserDefaults reloaded(file);
  EXPECT_EQ(reloaded.object_for_key("nul"), Value(with_nul));
  EXPECT_EQ(reloaded.object_for_key("list"), Value(rt::list({with_nul, "\x01<&>\r\n"})));
  EXPECT_TRUE(reloaded.object_for_key("dict").is_nil());
}

// The observer on "mode" hears the registration of "a", the set to "b", and the removal that
// uncovers "c". It does not hear the repeated "b", the "other" key, the hidden registration, or
// anything after remove_observer. The key arrives as text even though the observer was added with
// a Symbol.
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
  // The environment value is copied because setenv may invalidate the pointer getenv returned, and
  // the old value is restored at the end.
  const char* saved = std::getenv(platform::config_home_variable);
  const std::string previous = saved ? saved : "";
  setenv(platform::config_home_variable, folder.c_str(), 1);
  // The file is named after the main bundle's identifier, or after fallback_defaults_name when
  // there is none.
  const auto identifier = platform::Bundle::main()->identifier();
  EXPECT_EQ(UserDefaults::standard_file(),
            folder / ((identifier ? *identifier : platform::fallback_defaults_name) + std::string(".plist")));

  // Resetting between uses makes the next standard() build a new store, which must read
  // "persisted" from disk. The final reset drops the store pointing into this test's folder.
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
