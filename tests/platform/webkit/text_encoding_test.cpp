// Decoding pages' bytes as browsers do.
#include "platform/webkit/text_encoding.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextEncodingTest, InvalidUtf8BecomesOneReplacementPerMaximalIllFormedSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\ufffd";
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"caf\xc3\xa9", "caf\u00e9"},
           Case{"a\x80"
                "b",
                "a" + r + "b"},                      // a stray continuation byte
           Case{"\xe2\x82", r},                      // a sequence cut short: one replacement
           Case{"\xe2\x82x", r + "x"},               //
           Case{"\xf0\x9f\x99", r},                  // three of four bytes
           Case{"\xc0\xaf", r + r},                  // an overlong form: each byte
           Case{"\xed\xa0\x80", r + r + r},          // a surrogate
           Case{"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
           Case{"\xff\xfe", r + r},                  //
           Case{std::string(20, 'x') + "\xe9", std::string(20, 'x') + r},
           Case{"\xe9" + std::string(100, 'x') + "\xc3\xa9\x80z", r + std::string(100, 'x') + "\u00e9" + r + "z"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_text(c.bytes, TextEncoding::utf8), c.text);
  }
}

// ASCII is passed over in blocks; a byte past ASCII is found wherever it falls in or between them.
TEST(TextEncodingTest, ABytePastAsciiIsFoundAnywhereInALongText) {
  for (const std::size_t at : {0, 1, 7, 8, 63, 64, 65, 127, 128, 191, 199}) {
    SCOPED_TRACE(at);
    const std::string before(at, 'x'), after(199 - at, 'y');
    EXPECT_EQ(decode_text(before + "\xe9" + after, TextEncoding::utf8), before + "\ufffd" + after);
    EXPECT_EQ(decode_text(before + "\xc3\xa9" + after, TextEncoding::utf8), before + "\u00e9" + after);
    EXPECT_EQ(decode_text(before + "\x80" + after, TextEncoding::windows1252), before + "\u20ac" + after);
  }
}

TEST(TextEncodingTest, LabelsNameTheEncodingsBrowsersReadThemAs) {
  EXPECT_EQ(encoding_for_label(" ISO-8859-1 "), TextEncoding::windows1252);
  EXPECT_EQ(encoding_for_label("\"latin1\""), TextEncoding::windows1252);
  EXPECT_EQ(encoding_for_label("us-ascii"), TextEncoding::windows1252);
  EXPECT_EQ(encoding_for_label("UTF8"), TextEncoding::utf8);
  EXPECT_EQ(encoding_for_label("utf-16"), TextEncoding::utf16le);
  EXPECT_EQ(encoding_for_label("utf-16be"), TextEncoding::utf16be);
  EXPECT_EQ(encoding_for_label("klingon"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
  // Latin-1 is read as windows-1252: 0x80 to 0x9F are its punctuation.
  EXPECT_EQ(decode_text("\x80\x93\xe9\xff", TextEncoding::windows1252), "\u20ac\u201c\u00e9\u00ff");
  EXPECT_EQ(decode_text(std::string("a\0\x3d\xd8\x42\xde", 6), TextEncoding::utf16le), "a\U0001F642");
  EXPECT_EQ(decode_text(std::string("\xd8\x3d\0a\0", 5), TextEncoding::utf16be), "\ufffda\ufffd");
}

TEST(TextEncodingTest, APageIsReadByItsMarkThenItsHeaderThenItsMetaThenAsUtf8) {
  struct Case {
    std::string bytes;
    std::string header;
    std::string text;
  };
  for (const Case& c : {
           Case{"\xef\xbb\xbf\xc3\xa9", "iso-8859-1", "\u00e9"},  // the mark wins, and goes
           Case{"<meta charset=utf-8>\xe9", "latin1", "<meta charset=utf-8>\u00e9"},
           Case{"<meta charset='latin1'>\xe9", "", "<meta charset='latin1'>\u00e9"},
           Case{"<meta charset=klingon>\xe9", "", "<meta charset=klingon>\ufffd"},
           Case{"<!-- <meta charset=latin1> -->\xe9", "", "<!-- <meta charset=latin1> -->\ufffd"},
           Case{"<meta charset=utf-16>\xe9", "", "<meta charset=utf-16>\ufffd"},  // read as UTF-8
           Case{std::string(1100, ' ') + "<meta charset=latin1>\xe9", "",
                std::string(1100, ' ') + "<meta charset=latin1>\ufffd"},  // too far down
           Case{"\xe9", "", "\ufffd"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_html(c.bytes, c.header), c.text);
  }
}

}  // namespace
}  // namespace platform
