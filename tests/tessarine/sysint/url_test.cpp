/*
 * Tests the conversions from text to URLs. to_url turns "~", "~user" and absolute paths into file
 * URLs with percent-escaped spaces, reads other text as URL text, and yields nil when the text is
 * no URL. to_base_url, last_path_segment and inspect are checked on parsed URLs. The ToUrl fixture
 * points HOME at a fresh temporary folder, so expanding "~" has a known result.
 */
#include "tessarine/sysint/url.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "../../platform/scoped_home.hpp"
#include "runtime/class.hpp"

namespace tessarine {
namespace {

using namespace rt::literals;

// HOME is a fresh folder while each test runs.
class ToUrl : public testing::Test {
 protected:
  // The folder is created so it exists while HOME names it; scoped_home_ is declared after home_,
  // so it is built from an initialised path.
  ToUrl() { std::filesystem::create_directories(home_); }

  const std::filesystem::path home_ = std::filesystem::path(testing::TempDir()) / "to_url_home";
  const test_support::ScopedHome scoped_home_{home_};
};

TEST_F(ToUrl, MakesFileUrlsOfPathsAndReadsOtherTextAsUrlText) {
  // The root account's home in the password database is the expected expansion of "~root".
  const passwd* root = getpwnam("root");
  ASSERT_TRUE(root);
  struct Case {
    std::string text, url;
    bool file;
  };
  // Only text starting with "~" or "/" becomes a file URL, and a bare "~" gains a trailing slash;
  // "./relative.html" and "example.com" stay as written and are not file URLs.
  const std::vector<Case> cases = {
      {"~", "file://" + home_.string() + "/", true},
      {"~/a b.html", "file://" + home_.string() + "/a%20b.html", true},
      {"~root/x.html", "file://" + std::string(root->pw_dir) + "/x.html", true},
      {"/tmp/a b.html", "file:///tmp/a%20b.html", true},
      {"/", "file:///", true},
      {"http://example.com/a?q=1", "http://example.com/a?q=1", false},
      {"./relative.html", "./relative.html", false},
      {"example.com", "example.com", false},
  };
  for (const auto& c : cases) {
    const rt::Value url = rt::send(rt::Value(c.text), "to_url");
    ASSERT_FALSE(url.is_nil()) << c.text;
    EXPECT_EQ(url.as_object()->rt_class().name(), "NSURL");
    EXPECT_EQ(rt::send(url, "absoluteString"), rt::Value(c.url)) << c.text;
    EXPECT_EQ(rt::send(url, "isFileURL"), rt::Value(c.file)) << c.text;
  }
}

TEST_F(ToUrl, OfTextThatIsNoUrlIsNothing) {
  EXPECT_TRUE(rt::send(rt::Value("a b"), "to_url").is_nil());
  // The C++ entry point keeps the same rule but answers null instead of nil.
  EXPECT_EQ(to_url("http://a b"), nullptr);
}

TEST(UrlHelpers, ToBaseUrlKeepsSchemeAndHostOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pw@www.example.com:8443/a/b?q=1#top", "https://www.example.com"},
      {"http://example.com", "http://example.com"},
      {"example.com/a", "://"},
      {"mailto:a@b.example", "mailto://"},
      {"file:///tmp/x", "file://"},
      {"not a url", "://"},
  };
  for (const auto& [text, base] : cases) EXPECT_EQ(rt::send(rt::Value(text), "to_base_url"), rt::Value(base)) << text;
}

TEST(UrlHelpers, LastPathSegment) {
  // Trailing and empty segments are skipped, so "x//" gives "x", and escapes are decoded. A URL
  // whose path is "/" or absent gives nil, while an opaque mailto URL gives an empty string.
  const std::vector<std::pair<std::string, rt::Value>> cases = {
      {"http://a.example/x/y.html", "y.html"}, {"http://a.example/x/y/", "y"},         {"http://a.example/x//", "x"},
      {"http://a.example/a%20b", "a b"},       {"file:///tmp/page.html", "page.html"}, {"relative/page", "page"},
      {"http://a.example/", nullptr},          {"http://a.example", nullptr},          {"mailto:a@b.example", ""},
  };
  for (const auto& [text, segment] : cases) {
    const auto url = platform::Url::from_string(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->send("last_path_segment"), segment) << text;
  }
}

TEST(UrlHelpers, InspectOfAUrlIsItsDescription) {
  const auto url = platform::Url::from_string("http://a.example/x?y");
  EXPECT_EQ(url->send("inspect"), rt::Value(url->description()));
  EXPECT_EQ(url->send("inspect"), rt::Value("http://a.example/x?y"));
}

}  // namespace
}  // namespace tessarine
