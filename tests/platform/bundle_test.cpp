/*
 * Checks how Bundle finds the main bundle and turns a bundle folder's Info.plist into runtime
 * values, through the C++ interface and through runtime messages to the class looked up by name.
 * TempBundle builds a temporary bundle folder from optional Info.plist text. The main bundle's
 * location comes from set_main_bundle_path, then the environment variable, then a folder beside
 * the running program.
 */
#include "platform/bundle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "temp_bundle.hpp"

namespace platform {
namespace {

class BundleTest : public ::testing::Test {
 protected:
  TaskEnvironment env;
};

TEST_F(BundleTest, TheMainBundleIsTheApplicationBundleNextToTheProgram) {
  const auto bundle = Bundle::main();
  // /proc/self/exe links to the running test binary; the expected bundle is a folder beside it.
  const auto beside_program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Hitherlane.app";

  EXPECT_EQ(bundle->path(), beside_program);
  // An empty load error means the Info.plist was read without a problem.
  EXPECT_EQ(bundle->load_error(), "");
  EXPECT_EQ(bundle->identifier(), "com.quillfen.Hitherlane");
  EXPECT_EQ(bundle->object_for_info_key("CFBundleName"), rt::Value("Hitherlane"));
  EXPECT_EQ(bundle->object_for_info_key("CFBundleExecutable"), rt::Value("hitherlane"));
  EXPECT_EQ(bundle->resource_path(), beside_program / "Contents" / "Resources");
  // The URL form ends in a slash, as for a folder, while its path does not.
  EXPECT_EQ(bundle->url()->absolute_string(), "file://" + beside_program.string() + "/");
  EXPECT_EQ(bundle->url()->path(), beside_program.string());
}

TEST_F(BundleTest, TheMainBundleAnswersItsMessages) {
  const rt::Value bundle = rt::class_named("NSBundle").send("mainBundle");
  const std::string path = Bundle::main()->path().string();

  EXPECT_EQ(rt::send(bundle, "bundlePath"), rt::Value(path));
  EXPECT_EQ(rt::send(rt::send(bundle, "bundleURL"), "path"), rt::Value(path));
  EXPECT_EQ(rt::send(bundle, "bundleIdentifier"), rt::Value("com.quillfen.Hitherlane"));
  EXPECT_EQ(rt::send(bundle, "resourcePath"), rt::Value(path + "/Contents/Resources"));
  EXPECT_EQ(rt::send(bundle, "objectForInfoDictionaryKey:", "CFBundleName"), rt::Value("Hitherlane"));
  // An absent key answers an empty value rather than failing.
  EXPECT_EQ(rt::send(bundle, "objectForInfoDictionaryKey:", "NoSuchKey"), rt::Value());
  EXPECT_EQ(rt::send(bundle, "infoDictionary").as_dict()->get("CFBundleIdentifier"),
            rt::Value("com.quillfen.Hitherlane"));
}

TEST_F(BundleTest, TheMainBundleLocationIsTakenFromTheCallThenTheVariableThenTheProgram) {
  TempBundle from_call(xml_plist("<dict/>"), "FromCall.app");
  TempBundle from_variable(xml_plist("<dict/>"), "FromVariable.app");
  const auto beside_program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Hitherlane.app";

  ::setenv(main_bundle_variable, from_variable.path().c_str(), 1);
  set_main_bundle_path(from_call.path());
  EXPECT_EQ(Bundle::main()->path(), from_call.path());
  // Clearing the call falls back to the variable, and clearing both to the program's folder;
  // Bundle::main reflects each change, so its answer is not fixed at its first call.
  set_main_bundle_path(std::nullopt);
  EXPECT_EQ(Bundle::main()->path(), from_variable.path());
  ::unsetenv(main_bundle_variable);
  set_main_bundle_path(std::nullopt);
  EXPECT_EQ(Bundle::main()->path(), beside_program);
}

TEST_F(BundleTest, InfoPlistValuesBecomeRuntimeValues) {
  TempBundle bundle(xml_plist(R"(<dict>
  <key>text</key><string>caf&#233; &amp; more</string>
  <key>integer</key><integer>42</integer>
  <key>negative</key><integer>-7</integer>
  <key>real</key><real>2.5</real>
  <key>yes</key><true/>
  <key>no</key><false/>
  <key>date</key><date>2024-02-29T12:34:56Z</date>
  <key>data</key><data>aGk=</data>
  <key>list</key><array><string>a</string><integer>1</integer></array>
  <key>nested</key><dict><key>inner</key><string>x</string></dict>
</dict>)"));
  const auto info = Bundle::at(bundle.path())->info_dictionary();

  // Each plist type maps to a runtime value: the character reference and entity become UTF-8 text,
  // a date stays as its text, data is base64-decoded into a string, and arrays and dicts become
  // runtime lists and dicts.
  const std::pair<const char*, rt::Value> cases[] = {
      {"text", "caf\xC3\xA9 & more"},
      {"integer", 42},
      {"negative", -7},
      {"real", 2.5},
      {"yes", true},
      {"no", false},
      {"date", "2024-02-29T12:34:56Z"},
      {"data", "hi"},
      {"list", rt::list({"a", 1})},
      {"nested", rt::dict({{"inner", "x"}})},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(info->get(key), expected) << key;
  EXPECT_EQ(info->keys().front(), rt::Value("text")) << "keys keep the file's order";
}

TEST_F(BundleTest, AFolderWithoutAReadableInfoPlistIsABundleWithoutInformation) {
  struct Case {
    const char* name;
    std::optional<std::string> info_plist;
    const char* error_mentions;
  };
  // Three ways the Info.plist can fail: missing, unparsable, or a root that is no dictionary; each
  // still yields a bundle, with empty information, no identifier, and an error naming Info.plist
  // and the cause.
  const Case cases[] = {
      {"no Info.plist", std::nullopt, "cannot be read"},
      {"not a property list", "this is not a plist", "not a property list"},
      {"not a dictionary", xml_plist("<array/>"), "not a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempBundle folder(c.info_plist);
    const auto bundle = Bundle::at(folder.path());

    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->info_dictionary()->empty());
    EXPECT_EQ(bundle->identifier(), std::nullopt);
    EXPECT_NE(bundle->load_error().find("Info.plist"), std::string::npos) << bundle->load_error();
    EXPECT_NE(bundle->load_error().find(c.error_mentions), std::string::npos) << bundle->load_error();
  }
}

TEST_F(BundleTest, ThereIsNoBundleWhereThereIsNoFolder) {
  TempBundle folder(xml_plist("<dict/>"));

  EXPECT_EQ(Bundle::at(folder.missing()), nullptr);
  // A path to a regular file is refused just as a missing one is.
  EXPECT_EQ(Bundle::at(folder.path() / "Contents" / "Info.plist"), nullptr) << "a file is no bundle";
  // Through the runtime, a missing folder answers an empty value instead of a bundle.
  EXPECT_EQ(rt::class_named("NSBundle").send("bundleWithPath:", folder.missing().string()), rt::Value());
}

}  // namespace
}  // namespace platform
