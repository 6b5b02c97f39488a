/*
 * Tests json_read and json_write, which convert between JSON text and rt::Value. Reading keeps key
 * order, accepts any top-level value, decodes escapes and UTF-8 exactly, and keeps integer and
 * real apart. Malformed text raises rt::ArgumentError with "parse error" in its message. Writing
 * is compact and in order, and it refuses non-UTF-8 text with the offset of the first bad byte,
 * non-finite reals, keys that are not strings, and values JSON cannot hold. Both directions
 * enforce json_max_depth.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "runtime/errors.hpp"

namespace {

using rt::Value;

// For example, nested(3, "[", "]") gives "[[[]]]".
std::string nested(std::size_t depth, const char* open, const char* close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonTest, ReadsEveryKindKeepingKeyOrderAndAnyTopLevelValue) {
  const Value doc = platform::json_read(R"({"z":1,"a":[true,false,null,-2,0.5,"t\u00e9"],"m":{}})");
  const rt::DictRef d = doc.as_dict();
  // The keys come back in text order z, a, m, not sorted.
  EXPECT_EQ(d->keys(), (std::vector<Value>{"z", "a", "m"}));
  EXPECT_EQ(d->get("a"), Value(rt::list({true, false, Value(), -2, 0.5, "t\xc3\xa9"})));
  EXPECT_EQ(d->get("m"), Value(rt::dict()));
  const struct {
    const char* text;
    Value value;
  } fragments[] = {{"42", 42}, {"\"x\"", "x"}, {"null", Value()}, {" true ", true}, {"-1.5e2", -150.0}};
  for (const auto& f : fragments) EXPECT_EQ(platform::json_read(f.text), f.value) << f.text;
}

TEST(JsonTest, ReadsEscapesUtf8AndNumbersExactly) {
  const struct {
    const char* text;
    Value value;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("a\u0000b")", Value(std::string("a\0b", 3))},
      {R"("\u00e9\u20AC\ud83d\ude00")", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\"\x7f\xc2\x80\xed\x9f\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf\"",
       "\x7f\xc2\x80\xed\x9f\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf"},
      {"-0", 0},
      {"1E2", 100.0},
      {"0.1", 0.1},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"\xef\xbb\xbf[1]", rt::list({1})},  // a byte order mark is skipped
      {" \t\r\n{ \"a\" : [ ] , \"a\" : 2 }\n", rt::dict({{"a", 2}})},
  };
  // The kind check separates integer from real results: "-0" must read as integer 0 while "1E2"
  // reads as real 100.0. The repeated key "a" keeps its last value, 2.
  for (const auto& c : cases) {
    const Value read = platform::json_read(c.text);
    EXPECT_EQ(read, c.value) << c.text;
    EXPECT_EQ(read.kind(), c.value.kind()) << c.text;
  }
  // "-0.0" reads as a real and keeps its negative sign.
  EXPECT_TRUE(std::signbit(platform::json_read("-0.0").as_real()));
  // A real too small for a double reads as 0.0 instead of raising.
  EXPECT_EQ(platform::json_read("1e-400"), Value(0.0));
}

TEST(JsonTest, MalformedTextsAndNumbersRaise) {
  // Leading zeros, missing digits, a leading plus, trailing commas, truncated literals, and a form
  // feed after the value are all refused, the last because a form feed is not JSON whitespace.
  const char* const numbers_and_structure[] = {"01",    "-",       "1.",  ".5",    "1e",    "+1",        "[1,]",
                                               "[1 2]", "{\"a\"}", "tru", "nulll", "[1]\f", "{\"a\":1,}"};
  // The cases are an unterminated string, an unknown escape, a bad hex digit, lone high and low
  // surrogates, a high surrogate followed by a non-surrogate, and a raw newline.
  const char* const escapes[] = {
      "\"a", "\"\\x\"", "\"\\u12g4\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"a\nb\""};
  // The cases are overlong encodings, an encoded surrogate, a code point above U+10FFFF, a
  // truncated sequence, a stray continuation byte, and a partial byte order mark.
  const char* const bad_utf8[] = {"\"\xc0\x80\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
                                  "\"\xc3\"",     "\"\x80\"",         "\xef\xbb[1]"};
  for (const auto& texts : {std::span<const char* const>(numbers_and_structure), std::span<const char* const>(escapes),
                            std::span<const char* const>(bad_utf8)})
    for (const char* text : texts) {
      try {
        platform::json_read(text);
        ADD_FAILURE() << "no error for " << text;
      } catch (const rt::ArgumentError& e) {
        EXPECT_NE(e.message().find("parse error"), std::string::npos) << text << ": " << e.message();
      }
    }
}

TEST(JsonTest, ReadContainersAreNewAndMutable) {
  const Value doc = platform::json_read("[[1]]");
  doc.as_list()->push(2);
  doc.as_list()->items[0].as_list()->push(3);
  // Both pushes show in the written text, so the read list and its inner list can be changed.
  EXPECT_EQ(platform::json_write(doc), "[[1,3],2]");
}

TEST(JsonTest, BadDocumentsRaiseWithTheReadersDescription) {
  using namespace std::string_literals;
  // The s-literals keep the bytes after an embedded NUL, so text after a NUL must be refused
  // rather than silently ignored.
  for (const std::string& text : {""s, "{"s, "[1,]"s, "{\"a\" 1}"s, "nul"s, "[1] x"s, "\"\xff\""s, "{1:2}"s, "1\0 2"s,
                                  "[1]\0"s, "{} \0{}"s, "\"a\"\0\"b\""s, "[1\0]"s}) {
    try {
      platform::json_read(text);
      ADD_FAILURE() << "no error for " << testing::PrintToString(text);
    } catch (const rt::ArgumentError& e) {
      EXPECT_NE(e.message().find("parse error"), std::string::npos) << e.message();
      // The message is reworded and does not carry the "[json.exception" tag.
      EXPECT_EQ(e.message().find("[json.exception"), std::string::npos) << e.message();
    }
  }
}

TEST(JsonTest, IntegersBeyondSixtyFourBitsRaiseInsteadOfWrapping) {
  // The int64 bounds themselves read exactly.
  EXPECT_EQ(platform::json_read("9223372036854775807"), Value(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(platform::json_read("-9223372036854775808"), Value(std::numeric_limits<std::int64_t>::min()));
  const struct {
    const char* text;
    const char* literal;
  } cases[] = {{"9223372036854775808", "9223372036854775808"},
               {"18446744073709551616", "18446744073709551616"},
               {"[-9223372036854775809]", "-9223372036854775809"}};
  for (const auto& c : cases) {
    try {
      platform::json_read(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const rt::ArgumentError& e) {
      EXPECT_EQ(e.message(), std::string("JSON number out of range: ") + c.literal);
    }
  }
  // A real too large for a double is refused by the reader itself.
  EXPECT_THROW(platform::json_read("1e999"), rt::ArgumentError);
}

TEST(JsonTest, NestingDeeperThanTheLimitRaisesOnBothSides) {
  // Exactly json_max_depth levels read. One more level raises, and so do 100000 nested objects.
  EXPECT_NO_THROW(platform::json_read(nested(platform::json_max_depth, "[", "]")));
  EXPECT_THROW(platform::json_read(nested(platform::json_max_depth + 1, "[", "]")), rt::ArgumentError);
  EXPECT_THROW(platform::json_read(nested(100000, "{\"a\":", "}")), rt::ArgumentError);

  Value deep = rt::list();
  // The loop starts at 1 over an already empty list, so deep is exactly json_max_depth levels.
  // Each level writes as "[" and "]", which gives 2 * json_max_depth characters.
  for (std::size_t i = 1; i < platform::json_max_depth; ++i) deep = rt::list({deep});
  EXPECT_EQ(platform::json_write(deep).size(), 2 * platform::json_max_depth);
  // Wrapping deep in a dict adds one level, which puts it over the limit.
  EXPECT_THROW(platform::json_write(rt::dict({{"k", deep}})), rt::ArgumentError);
  // A list holding itself would otherwise recurse for ever.
  const rt::ListRef cycle = rt::list();
  cycle->push(cycle);
  EXPECT_THROW(platform::json_write(cycle), rt::ArgumentError);
  // Emptying the list makes it stop holding a reference to itself.
  cycle->items.clear();
}

TEST(JsonTest, WritesCompactlyInOrderAndRoundTrips) {
  const Value doc = rt::dict({{"b", rt::list({1, 2.5, 3.0, true, Value()})},
                              {rt::Symbol("a"), rt::Symbol("sym")},
                              {"q", "say \"hi\"\\ \n\t\x01 caf\xc3\xa9"}});
  const std::string text = platform::json_write(doc);
  EXPECT_EQ(text, R"({"b":[1,2.5,3.0,true,null],"a":"sym","q":"say \"hi\"\\ \n\t\u0001 café"})");
  const Value back = platform::json_read(text);
  EXPECT_EQ(back.as_dict()->get("q"), doc.as_dict()->get("q"));
  EXPECT_EQ(back.as_dict()->get("b"), doc.as_dict()->get("b"));
  EXPECT_TRUE(back.as_dict()->get("b").as_list()->items[2].is(rt::Kind::real));
  EXPECT_EQ(platform::json_write(7), "7");
  EXPECT_EQ(platform::json_write(Value()), "null");
}

TEST(JsonTest, TextsThatAreNotUtf8AreRefusedWithTheOffsetOfTheFirstBadByte) {
  const struct {
    Value value;
    const char* offset;
  } cases[] = {{"ab\xff", "byte 2"},
               {rt::list({"ok", "caf\xc3"}), "byte 3"},
               {rt::dict({{"\xed\xa0\x80", 1}}), "byte 0"},
               {rt::dict({{"k", rt::Symbol("x\xc0\xafy")}}), "byte 1"}};
  for (const auto& c : cases) {
    try {
      platform::json_write(c.value);
      ADD_FAILURE() << "no error for " << c.value.inspect();
    } catch (const rt::ArgumentError& e) {
      EXPECT_NE(e.message().find(c.offset), std::string::npos) << e.message();
    }
  }
  // json_string applies the same UTF-8 check on its own.
  EXPECT_THROW(platform::json_string("\x80"), rt::ArgumentError);
}

TEST(JsonTest, WhatJsonCannotHoldRaises) {
  EXPECT_THROW(platform::json_write(std::nan("")), rt::ArgumentError);
  EXPECT_THROW(platform::json_write(rt::list({std::numeric_limits<double>::infinity()})), rt::ArgumentError);
  // Values JSON cannot hold, such as a non-string key, a point, or a callable, raise TypeError,
  // while non-finite reals raise ArgumentError.
  EXPECT_THROW(platform::json_write(rt::dict({{1, "one"}})), rt::TypeError);
  EXPECT_THROW(platform::json_write(rt::list({rt::Point{1, 2}})), rt::TypeError);
  EXPECT_THROW(platform::json_write(Value(rt::callable([] {}))), rt::TypeError);
}

}  // namespace
