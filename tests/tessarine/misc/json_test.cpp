/*
 * Tests that to_json and from_json convert runtime values to and from JSON text. Texts with
 * quotes, backslashes, line breaks, control bytes and multi-byte UTF-8 survive a round trip.
 * Dictionaries and lists, including other dictionary classes, are written compactly and read back
 * as containers that accept changes. Bare scalars parse, while truncated text, non-JSON text and
 * objects with no JSON form raise.
 */
#include "tessarine/misc/json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using rt::Value;

// to_json is sent to the value itself, so each runtime class answers it, while from_json is a
// class-side message sent here to the root class.
Value to_json(const Value& v) { return rt::send(v, "to_json"); }
Value from_json(const std::string& text) { return rt::root_class().send("from_json", text); }

TEST(JsonHelpersTest, TextsRoundTripWithQuotesBackslashesLineBreaksAndNonAsciiLetters) {
  EXPECT_EQ(to_json(""), Value("\"\""));
  for (const char* text : {"say \"hi\"", "back\\slash", "two\nlines\r\ttab",
                           "Gr\xc3\xbc\xc3\x9f"
                           "e \xe2\x82\xac \xf0\x9f\x98\x80",
                           "\x01\x1f"}) {
    const Value json = to_json(text);
    EXPECT_EQ(from_json(json.as_text()), Value(text)) << json.as_text();
  }
  // Pins the exact escaping: a quote and a backslash each get a backslash, a newline becomes \n,
  // and no padding is added.
  EXPECT_EQ(to_json("a\"b\\c\nd"), Value(R"("a\"b\\c\nd")"));
}

TEST(JsonHelpersTest, ContainersGoThroughTheWriterAndComeBackMutable) {
  const Value doc = rt::dict({{"title", "a \"quoted\" word"}, {"list", rt::list({1, 2.5, true, Value()})}});
  const Value json = to_json(doc);
  EXPECT_EQ(json, Value(R"({"title":"a \"quoted\" word","list":[1,2.5,true,null]})"));
  const Value back = from_json(json.as_text());
  EXPECT_EQ(back, doc);
  // Setting a key and pushing onto the nested list shows that from_json builds containers that can
  // be changed, not just compared.
  back.as_dict()->set("added", 1);
  back.as_dict()->get("list").as_list()->push(2);
  // Any class answers from_json.
  EXPECT_EQ(rt::class_named("NSString").send("from_json", "[\"x\"]"), Value(rt::list({"x"})));
}

TEST(JsonHelpersTest, EveryDictionaryClassWrites) {
  // A symbol key and a text key both come out as plain JSON strings, and the nested
  // DotNavigableHash is written as an object.
  const rt::ObjectRef hash = rt::class_named("DotNavigableHash").make_instance(rt::dict({{rt::Symbol("a"), 1}}));
  const Value inner = rt::class_named("DotNavigableHash").make_instance(rt::dict({{"b", rt::list({2})}}));
  hash->send("[]=", "inner", inner);
  EXPECT_EQ(to_json(Value(hash)), Value(R"({"a":1,"inner":{"b":[2]}})"));
}

TEST(JsonHelpersTest, BareValuesAndBadDocuments) {
  EXPECT_EQ(from_json("12"), Value(12));
  EXPECT_EQ(from_json("\"s\""), Value("s"));
  EXPECT_EQ(to_json(12), Value("12"));
  EXPECT_THROW(from_json("{\"a\":"), rt::ArgumentError);
  EXPECT_THROW(from_json("not json"), rt::ArgumentError);
  // A bare root-class instance has no JSON form, so writing it raises TypeError; ArgumentError is
  // what unparsable text raises.
  EXPECT_THROW(to_json(rt::root_class().new_instance()), rt::TypeError);
}

}  // namespace
