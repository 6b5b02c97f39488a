/*
 * Checks the string idioms a text answers by message: whether it is a single word, URL comparison
 * that ignores slashes ending a line, percent-escaping in two modes, and turning a text into a
 * file, web or search URL. Most checks go through rt::send, so they also cover dispatch of these
 * selectors on a text value. The escaping test also calls escaped directly to show that the
 * function and the message agree. Each table-driven loop streams the input into the failure
 * message, so a failing row names itself.
 */
#include "tessarine/legacy/string_idioms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.hpp"
#include "runtime/object.hpp"

namespace tessarine {
namespace {

using namespace rt::literals;

// Every text answers the idioms by message.
rt::Value ask(const std::string& text, rt::Symbol selector) { return rt::send(rt::Value(text), selector); }

TEST(StringIdioms, SingleWordHasNoSpaceFullStopOrSlash) {
  // Tabs and newlines stay inside a word; only a space, a full stop or a slash breaks it, and the
  // empty text counts as one word.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"word", true}, {"", true},     {"two\twords", true}, {"two\nlines", true},
      {"a.b", false}, {"a b", false}, {"a/b", false},       {"end.", false},
  };
  for (const auto& [text, single] : cases) EXPECT_EQ(ask(text, "single_word?"_sym), rt::Value(single)) << text;
}

TEST(StringIdioms, MatchUrlIgnoresSlashesEndingALine) {
  struct Case {
    std::string text, other;
    bool match;
  };
  // Slashes are dropped only at the end of the text or just before a line break, in either text.
  // So a/b/ equals a/b//, but a//b differs from a/b and case is kept. In a/b/? the slash is not at
  // a line end, and after a/b/ plus a newline the newline itself still differs.
  const std::vector<Case> cases = {
      {"http://a.com/", "http://a.com", true}, {"a/b/", "a/b//", true},         {"a/b", "a/b//", true},
      {"a/b/\nc//", "a/b\nc", true},           {"a/b/\r\nc", "a/b\r\nc", true}, {"a//b", "a/b", false},
      {"http://a.com", "http://A.com", false}, {"a/b/?", "a/b", false},         {"a/b/\n", "a/b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rt::send(rt::Value(c.text), "match_url?", c.other), rt::Value(c.match)) << c.text << " ~ " << c.other;
}

// The patterns run in linear time without recursion: no length of text overflows the stack.
TEST(StringIdioms, PatternsTakeTextsOfAnyLength) {
  const std::string slashes(50000, '/');
  EXPECT_EQ(rt::send(rt::Value("http://a.com" + slashes), "match_url?", "http://a.com"), rt::Value(true));
  EXPECT_EQ(ask(std::string(50000, 'a') + "\rhttps://x", "to_url_string"_sym),
            rt::Value(std::string(50000, 'a') + "\rhttps://x"))
      << "a line starting after a carriage return";
  EXPECT_EQ(ask(std::string(50000, 'a'), "single_word?"_sym), rt::Value(true));
}

TEST(StringIdioms, MatchUrlNeedsAText) {
  // The other side must be a text; a symbol or a null raises a type error instead of answering
  // false.
  EXPECT_THROW(rt::send(rt::Value("a/"), "match_url?", "a"_sym), rt::TypeError);
  EXPECT_THROW(rt::send(rt::Value("a/"), "match_url?", nullptr), rt::TypeError);
}

TEST(StringIdioms, EscapedSimpleReplacesSpacesOnly) {
  // Simple mode turns each space into %20 and leaves percent, hash, the UTF-8 bytes and the
  // newline untouched.
  const std::string text = "a b%#caf\xc3\xa9\nc d";
  const std::string simply = "a%20b%#caf\xc3\xa9\nc%20d";
  EXPECT_EQ(rt::send(rt::Value(text), "escaped", "simple"_sym), rt::Value(simply));
  EXPECT_EQ(escaped(text, EscapeMode::simple), simply);
}

TEST(StringIdioms, EscapedFullyUnlessTheModeIsTheSymbolSimple) {
  const std::string text = "a b%#caf\xc3\xa9\nc/d?e=f";
  // Full escaping encodes space, percent, hash, each UTF-8 byte in upper-case hex and the newline,
  // but keeps slash, question mark and equals. The string "simple", a null or the symbol all
  // choose this mode too.
  const rt::Value fully("a%20b%25%23caf%C3%A9%0Ac/d?e=f");
  EXPECT_EQ(rt::send(rt::Value(text), "escaped"), fully);
  EXPECT_EQ(rt::send(rt::Value(text), "escaped", "all"_sym), fully);
  EXPECT_EQ(rt::send(rt::Value(text), "escaped", "simple"), fully);
  EXPECT_EQ(rt::send(rt::Value(text), "escaped", nullptr), fully);
}

TEST(StringIdioms, ToUrlString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/a b.html", "file:///tmp/a%20b.html"},
      {"/", "file:///"},
      {"/a%b#c", "file:///a%b#c"},
      {"https://x.org/a b", "https://x.org/a b"},
      {"file:///x y", "file:///x y"},
      {"say\nhttp://x.org/a b", "say\nhttp://x.org/a b"},
      {"HTTP://X.ORG", "http://HTTP://X.ORG?"},
      {"ftp://x", "http://ftp://x?"},
      {"", "http://?"},
      {"example.com", "http://example.com?"},
      {"example.com/a?q=a b", "http://example.com/a?q=a%20b"},
      {"a?b?c", "http://a?b?c"},
      {"a b?c d#e", "http://a b?c%20d%23e"},
      {"x.org?", "http://x.org?"},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(ask(text, "to_url_string"_sym), rt::Value(url)) << text;
}

TEST(StringIdioms, ToSearchUrlStringQueriesTheSearchWithPlusForSpaces) {
  // The query takes plus for spaces and escapes hash, quote and percent but keeps &; for example
  // 100%20 becomes 100%2520. An empty text leaves the bare prefix.
  const std::string prefix = "http://" + std::string(search_host) + "/search?q=";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"two words", "two+words"},
      {"C# & \"x\"", "C%23+&+%22x%22"},
      {"100%20", "100%2520"},
      {"", ""},
  };
  for (const auto& [text, query] : cases)
    EXPECT_EQ(ask(text, "to_search_url_string"_sym), rt::Value(prefix + query)) << text;
}

}  // namespace
}  // namespace tessarine
