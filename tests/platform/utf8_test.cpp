#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform {
namespace {

TEST(EscapedControls, ControlCharactersAreWrittenVisiblyAndEverythingElseStands) {
  const struct {
    std::string text;
    std::string escaped;
    std::optional<std::size_t> first_control;
  } cases[] = {
      {"https://example.org/a b?q=\"x\"\\", "https://example.org/a b?q=\"x\"\\", std::nullopt},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d", 1},
      {std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f", 0},
      {"x\u0085y\u009b31m", "x\\u0085y\\u009b31m", 1},
      // U+00A0 and U+0100 share a lead or second byte with C1 but are none.
      {"\u00a0\u0100\u00c2\u00e9", "\u00a0\u0100\u00c2\u00e9", std::nullopt},
      // A lone lead byte at the end is not UTF-8, but it is no control character either.
      {"a\xc2", "a\xc2", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped_controls(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(control_character_at(c.text), c.first_control) << c.escaped;
  }
}

// Runs of ASCII are passed over in blocks; what ends a run is found wherever it falls in or between
// them, and a check goes on past a valid sequence to the next fault.
TEST(Utf8Check, TheFirstFaultIsFoundAnywhereInALongText) {
  for (const std::size_t at : {0, 1, 7, 8, 63, 64, 65, 127, 128, 191, 199}) {
    SCOPED_TRACE(at);
    const std::string before(at, 'x'), after(199 - at, 'y');
    EXPECT_EQ(ascii_prefix(before + "\xc3\xa9" + after), at);
    EXPECT_EQ(invalid_utf8_at(before + "\xe9" + after), at);
    EXPECT_EQ(invalid_utf8_at(before + "\xc3\xa9" + after), std::nullopt);
    EXPECT_EQ(invalid_utf8_at("\xc3\xa9" + before + "\xff" + after), at + 2);
  }
  EXPECT_EQ(ascii_prefix(std::string(200, 'a')), 200u);
}

}  // namespace
}  // namespace platform
