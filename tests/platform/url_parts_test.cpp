/*
 * Checks NSURL parsing from strings and from file paths against the scheme, host and path that
 * NSURL answers. The cases use a nil Value, built from nullptr, where a part is absent. File URLs
 * end in a slash exactly when the path is a folder: this is taken from the disk unless
 * isDirectory: says otherwise, and characters not allowed in a path are percent-encoded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/url.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

rt::Value url_with_string(const std::string& text) { return rt::class_named("NSURL").send("URLWithString:", text); }

TEST(UrlParts, SchemeHostAndPathAsNsUrlAnswersThem) {
  struct Case {
    std::string text;
    rt::Value scheme, host, path;
  };
  const std::vector<Case> cases = {
      {"http://user@a.example:8080/p/q?x#f", "http", "a.example", "/p/q"},
      {"HTTP://A.EXAMPLE", "HTTP", "A.EXAMPLE", ""},
      {"http://[::1]/", "http", "::1", "/"},
      {"file:///tmp/a%20b", "file", nullptr, "/tmp/a b"},
      {"example.com/a", nullptr, nullptr, "example.com/a"},
      {"mailto:a@b.example", "mailto", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const rt::Value url = url_with_string(c.text);
    ASSERT_FALSE(url.is_nil()) << c.text;
    EXPECT_EQ(rt::send(url, "scheme"), c.scheme) << c.text;
    EXPECT_EQ(rt::send(url, "host"), c.host) << c.text;
    EXPECT_EQ(rt::send(url, "path"), c.path) << c.text;
  }
}

TEST(UrlParts, FileUrlOfAPathEndsInSlashExactlyForAFolder) {
  // The test's temp folder exists on disk, so its URL must end in a slash.
  const std::filesystem::path folder = testing::TempDir();
  rt::Class& url_class = rt::class_named("NSURL");
  const auto absolute = [](const rt::Value& url) { return rt::send(url, "absoluteString").as_text(); };

  const std::string folder_url = absolute(url_class.send("fileURLWithPath:", folder.string()));
  EXPECT_TRUE(folder_url.starts_with("file:///")) << folder_url;
  EXPECT_TRUE(folder_url.ends_with("/")) << folder_url;
  EXPECT_EQ(absolute(url_class.send("fileURLWithPath:", "/no/such/folder")), "file:///no/such/folder");
  EXPECT_EQ(absolute(url_class.send("fileURLWithPath:", "/")), "file:///");
  // Space, "#", "?" and "%" in a path are percent-encoded, so the URL string keeps no query or
  // fragment from the path.
  EXPECT_EQ(absolute(url_class.send("fileURLWithPath:", "/no/a b#?%")), "file:///no/a%20b%23%3F%25");
  // isDirectory: decides the trailing slash on its own, for an existing folder given false as well
  // as for a missing path given true.
  EXPECT_EQ(absolute(url_class.send("fileURLWithPath:isDirectory:", "/tmp", false)), "file:///tmp");
  EXPECT_EQ(absolute(url_class.send("fileURLWithPath:isDirectory:", "/no/such", true)), "file:///no/such/");
}

}  // namespace
}  // namespace platform
