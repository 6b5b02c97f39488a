/*
 * Checks that LSRegisterURL registers a bundle's URL schemes with the TaskEnvironment's desktop.
 * Each test reads the desktop's handler lists, registers a bundle URL, then reads the lists again.
 * Schemes come from every CFBundleURLSchemes array under CFBundleURLTypes. Registering adds the
 * bundle identifier as a handler without replacing an existing default. A bundle that cannot be
 * registered returns an error code and leaves the desktop description unchanged.
 */
#include "platform/launch_services.hpp"

#include <gtest/gtest.h>

#include "platform/bundle.hpp"
#include "platform/task_environment.hpp"
#include "temp_bundle.hpp"

namespace platform {
namespace {

using Schemes = std::vector<std::string>;

// Wraps raw <string> elements in the one-dict CFBundleURLTypes fragment that a plist needs, so a
// test can give a bundle its URL schemes with one call.
std::string url_types(std::string_view schemes) {
  return "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array>" + std::string(schemes) +
         "</array></dict></array>";
}

class LaunchServicesTest : public ::testing::Test {
 protected:
  TaskEnvironment env;
};

TEST_F(LaunchServicesTest, RegisteringTheMainBundleMakesItAHandlerOfItsSchemes) {
  const Schemes safari_only{"com.apple.Safari"};
  ASSERT_EQ(env.desktop().handlers("http"), safari_only);

  // The second argument is true here and false in the later call; both calls answer ls_no_error.
  EXPECT_EQ(LSRegisterURL(*Bundle::main()->url(), true), ls_no_error);

  const Schemes both{"com.apple.Safari", "com.quillfen.Hitherlane"};
  EXPECT_EQ(env.desktop().handlers("http"), both);
  EXPECT_EQ(env.desktop().handlers("https"), both);
  EXPECT_EQ(env.desktop().default_handler("http"), "com.apple.Safari") << "registering does not change the default";
  // Here the URL is passed wrapped in an rt::Value, so LSRegisterURL takes a runtime value as
  // well. Registering the same bundle again must keep exactly the two handlers.
  EXPECT_EQ(LSRegisterURL(rt::Value(Bundle::main()->url()), false), ls_no_error);
  EXPECT_EQ(env.desktop().handlers("http"), both) << "registering again adds nothing";
}

TEST_F(LaunchServicesTest, EveryDeclaredSchemeOfEveryUrlTypeIsRegistered) {
  TempBundle bundle(
      xml_plist("<dict><key>CFBundleIdentifier</key><string>org.example.Two</string>"
                "<key>CFBundleURLTypes</key><array>"
                "<dict><key>CFBundleURLSchemes</key><array><string>x-one</string></array></dict>"
                "<dict><key>CFBundleURLName</key><string>no schemes</string></dict>"
                "<dict><key>CFBundleURLSchemes</key><array><string>X-Two</string></array></dict>"
                "</array></dict>"));

  // The middle url type has no CFBundleURLSchemes and adds nothing. X-Two is looked up below as
  // x-two, so that scheme is found in lower case.
  EXPECT_EQ(LSRegisterURL(*Url::from_path(bundle.path(), true), true), ls_no_error);

  EXPECT_EQ(env.desktop().handlers("x-one"), Schemes{"org.example.Two"});
  EXPECT_EQ(env.desktop().handlers("x-two"), Schemes{"org.example.Two"});
  // No handler existed for x-one before, so the registered bundle also becomes its default.
  EXPECT_EQ(env.desktop().default_handler("x-one"), "org.example.Two");
}

TEST_F(LaunchServicesTest, ABundleThatCannotBeRegisteredAnswersAnErrorAndChangesNothing) {
  TempBundle no_info(std::nullopt, "NoInfo.app");
  TempBundle no_identifier(xml_plist("<dict>" + url_types("<string>x-test</string>") + "</dict>"), "NoId.app");
  // A snapshot of the whole desktop, compared after every case to show that failed registrations
  // wrote nothing.
  const auto before = env.desktop().description();
  struct Case {
    const char* name;
    rt::Value url;
    int expected;
  };
  // Each case stops at a different check: a non-file scheme, a plain string instead of a URL
  // object, a path with no folder, a folder without Info.plist, and schemes declared with no
  // bundle identifier to register them under.
  const Case cases[] = {
      {"not a file URL", rt::Value(Url::from_string("http://example.com/Test.app")), ls_parameter_error},
      {"not a URL object", rt::Value(no_info.path().string()), ls_parameter_error},
      {"no folder there", rt::Value(Url::from_path(no_info.missing(), true)), ls_file_not_found},
      {"no Info.plist", rt::Value(Url::from_path(no_info.path(), true)), ls_application_not_found},
      {"schemes without an identifier", rt::Value(Url::from_path(no_identifier.path(), true)), ls_parameter_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LSRegisterURL(c.url, true), c.expected);
  }
  EXPECT_EQ(env.desktop().description(), before);
}

}  // namespace
}  // namespace platform
