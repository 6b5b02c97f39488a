/*
 * Tests the URL handler functions of Launch Services against a Desktop built from a JSON
 * description. url_handlers lists the handlers for each scheme in order, default_handlers holds
 * chosen defaults, and refused_schemes maps a scheme to the status that setting a default for it
 * answers. SetUp installs a fresh desktop before each test, so a default set in one test does not
 * carry over to the next.
 */
#include "platform/launch_services.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace platform {
namespace {

// Safari and Chrome handle http; Safari is chosen for https, nothing for ftp; "file" is refused.
class UrlHandlers : public testing::Test {
 protected:
  void SetUp() override {
    install_desktop(std::make_shared<Desktop>(read_description_text(R"({
      "url_handlers": {"http": ["com.google.Chrome", "com.apple.Safari"], "https": ["com.apple.Safari"]},
      "default_handlers": {"https": "com.apple.Safari"},
      "refused_schemes": {"file": -54}
    })",
                                                                    "test")));
  }
};

TEST_F(UrlHandlers, DefaultHandlerIsTheChosenOneElseTheFirstRegistered) {
  EXPECT_EQ(LSCopyDefaultHandlerForURLScheme("https"), "com.apple.Safari");
  // http has no chosen default, so the first listed handler, Chrome, is answered.
  EXPECT_EQ(LSCopyDefaultHandlerForURLScheme("http"), "com.google.Chrome");
  EXPECT_EQ(LSCopyDefaultHandlerForURLScheme("ftp"), std::nullopt);
}

TEST_F(UrlHandlers, SettingTheDefaultHandlerAnswersTheStatusAndChangesOnlyOnSuccess) {
  // Setting a default for a handled scheme answers ls_no_error, and the lookup then returns the
  // new choice.
  EXPECT_EQ(LSSetDefaultHandlerForURLScheme("http", "com.apple.Safari"), ls_no_error);
  EXPECT_EQ(LSCopyDefaultHandlerForURLScheme("http"), "com.apple.Safari");

  // file is refused with its configured status, -54, and no default is recorded for it.
  EXPECT_EQ(LSSetDefaultHandlerForURLScheme("file", "com.apple.Safari"), -54);
  EXPECT_EQ(LSCopyDefaultHandlerForURLScheme("file"), std::nullopt);
}

TEST_F(UrlHandlers, AllHandlersInLaunchServicesOrderAndNothingForAnUnhandledScheme) {
  // The handlers come back in the order listed in the description, not sorted.
  EXPECT_EQ(LSCopyAllHandlersForURLScheme("http"), (std::vector<std::string>{"com.google.Chrome", "com.apple.Safari"}));
  EXPECT_EQ(LSCopyAllHandlersForURLScheme("ftp"), std::nullopt);
}

}  // namespace
}  // namespace platform
