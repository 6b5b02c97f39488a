/*
 * Tests the string helpers on table-driven cases, each checked with its input printed on failure.
 * Percent escaping keeps URL-legal characters and encodes every other byte in uppercase hex. Tilde
 * expansion uses HOME for a bare "~" and the password database for "~user", and leaves all other
 * paths unchanged. The path tests cover trailing and repeated slashes when taking the last
 * component and when joining two parts.
 */
#include "platform/string_extensions.hpp"

#include "scoped_home.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(PercentEscapes, CharactersLegalInAUrlStayAndEveryOtherByteIsEncoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AZaz09-_.!~*'();/?:@&=+$,", "AZaz09-_.!~*'();/?:@&=+$,"},
      {" \"#%<>", "%20%22%23%25%3C%3E"},
      {"[\\]^`{|}", "%5B%5C%5D%5E%60%7B%7C%7D"},
      {"a\nb\tc\x7f", "a%0Ab%09c%7F"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf%C3%A9%20%E2%82%AC"},
      {"a%20b", "a%2520b"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(adding_percent_escapes(text), escaped) << text;
}

TEST(TildeExpansion, LeadingTildeBecomesAHomeFolder) {
  // Fixes what "~" expands to for this test, and puts HOME back afterwards.
  const test_support::ScopedHome home("/home/tester");
  const passwd* root = getpwnam("root");
  ASSERT_TRUE(root);
  // The expected home for "~root" is read from the same password database, so the test does not
  // depend on a particular system layout.
  const std::string root_home = root->pw_dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~", "/home/tester"},
      {"~/a b/c", "/home/tester/a b/c"},
      {"~root", root_home},
      {"~root/x", root_home + "/x"},
      {"~no-such-user-here/x", "~no-such-user-here/x"},
      {"/tmp/~", "/tmp/~"},
      {"a~", "a~"},
      {"", ""},
  };
  for (const auto& [path, expanded] : cases) EXPECT_EQ(expanding_tilde_in_path(path), expanded) << path;
}

TEST(LastPathComponent, IgnoresTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Applications/Safari.app", "Safari.app"},
      {"/Applications/Safari.app/", "Safari.app"},
      {"Safari.app", "Safari.app"},
      {"a//b///", "b"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
  };
  for (const auto& [path, component] : cases) EXPECT_EQ(last_path_component(path), component) << path;
}

TEST(AppendingPathComponent, JoinsWithExactlyOneSlash) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/tmp", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/tmp/", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/tmp//", "/scratch.tiff", "/tmp/scratch.tiff"},
      {"/", "scratch.tiff", "/scratch.tiff"},
      {"", "scratch.tiff", "scratch.tiff"},
      {"/tmp", "a/b", "/tmp/a/b"},
  };
  for (const auto& [path, component, joined] : cases)
    EXPECT_EQ(appending_path_component(path, component), joined) << path << " + " << component;
}

}  // namespace
}  // namespace platform
