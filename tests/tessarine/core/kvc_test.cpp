/*
 * Tests the key-value coding helpers that a runtime object answers: reading and writing along
 * dotted key paths, setting only on a real change, inserting into and removing from a to-many key,
 * creating missing intermediate dictionaries, and listing sub-paths. It also flattens nested
 * dictionaries through the KVC module. Each fixture builds a fresh KvcRecord instance whose
 * accessors read and write same-named fields directly, and it captures log output so tests can
 * check terminal lines. The recording `debug:` lets path initialisation be checked for what it
 * reports.
 */
#include "tessarine/core/kvc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvc.hpp"
#include "runtime/kvo.hpp"

#include "../kit_test_support.hpp"

namespace {

using rt::Symbol;
using rt::Value;

// An object with plain attributes, a to-many key and a `debug:` that keeps what it was given.
rt::ObjectRef record() {
  // Each plain key gets a getter and a `key=` setter over the field of the same name; the symbol
  // is captured per lambda so every closure keeps its own key.
  return kit_test::instance_of("KvcRecord", [](rt::Class& cls) {
    for (const char* key : {"name", "settings", "flag"}) {
      cls.def(Symbol(key), [k = Symbol(key)](rt::Object& self) { return self.field(k); });
      cls.def(Symbol(std::string(key) + "="),
              [k = Symbol(key)](rt::Object& self, const Value& v) { self.set_field(k, v); });
    }
    // Only `items` is declared to-many, so kvc_insert and kvc_remove accept it; `name` is not,
    // which the insert test relies on to get NoMethodError.
    rt::define_to_many(cls, "items");
    // Appends every info to a list in the `debugged` field, creating the list on the first call,
    // so tests see each debug call in order rather than only the last.
    cls.def("debug:", [](rt::Object& self, const Value& info) {
      const Value seen = self.field("debugged");
      rt::ListRef list = seen.is_nil() ? rt::list() : seen.as_list();
      list->push(info);
      self.set_field("debugged", list);
    });
  });
}

class KvcHelpersTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so object exists before self wraps it; both refer to
  // the same object.
  rt::ObjectRef object = record();
  Value self{object};
  platform::LogCapture capture;
};

TEST_F(KvcHelpersTest, GetAndSetAlongPathsGivenAsTextsOrSymbols) {
  // Nested dictionaries give a three-step path: kvc_get follows settings, then window, then width,
  // and answers 3.
  object->send("settings=", rt::dict({{"window", rt::dict({{"width", 3}})}}));
  EXPECT_EQ(object->send("kvc_get", "settings.window.width"), Value(3));
  // A path may be a symbol as well as a text; an unset field answers nil rather than raising.
  EXPECT_EQ(object->send("kvc_get", Symbol("name")), Value());
  object->send("kvc_set", Symbol("settings.window.width"), 5);
  object->send("kvc_set", "flag", false);
  EXPECT_EQ(object->send("kvc_get", "settings.window.width"), Value(5));
  EXPECT_EQ(object->send("flag"), Value(false));
  // A key with no accessor raises UnknownKeyError instead of answering nil.
  EXPECT_THROW(object->send("kvc_get", "unknown"), rt::UnknownKeyError);
}

TEST_F(KvcHelpersTest, SettingNilRaisesAndTheDictionaryFormStopsThere) {
  try {
    object->send("kvc_set", "name", Value());
    ADD_FAILURE() << "nil was set";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.message(), "nil value given for name");
  }
  // The dictionary form sets its pairs in order and stops at the first nil: name becomes "a",
  // flag's nil raises, and settings, which comes after it, is never set, as the two checks below
  // show.
  EXPECT_THROW(object->send("kvc_set", rt::dict({{"name", "a"}, {Symbol("flag"), Value()}, {"settings", 1}})),
               rt::Exception);
  EXPECT_EQ(object->send("name"), Value("a"));
  EXPECT_EQ(object->send("settings"), Value());
}

TEST_F(KvcHelpersTest, SetIfNeededAnnouncesOnlyARealChange) {
  object->send("name=", "same");
  int changes = 0;
  auto token = rt::observe(object, "name", [&](const Value&, const Value&, const Value&) { ++changes; });
  // Setting the value already held answers nil and sends no change notification.
  EXPECT_EQ(object->send("kvc_set_if_needed", "name", "same"), Value());
  EXPECT_EQ(changes, 0);
  object->send("kvc_set_if_needed", "name", "other");
  EXPECT_EQ(changes, 1);
  object->send("flag=", 1);
  // 1.0 equals 1 by value, so nothing is set and flag keeps the integer 1.
  object->send("kvc_set_if_needed", "flag", 1.0);  // numbers compare by value
  EXPECT_EQ(object->send("flag"), Value(1));
}

TEST_F(KvcHelpersTest, InsertAppendsWithoutAnIndexAndRemoveTakesTheFirstEqualElement) {
  object->send("kvc_insert", "items", "a");
  // A false index counts as no index, so "c" is appended: [a, c].
  object->send("kvc_insert", Symbol("items"), "c", Value(false));
  // Index 1 puts "b" before "c": [a, b, c]; the next insert appends a second "a".
  object->send("kvc_insert", "items", "b", 1);
  object->send("kvc_insert", "items", "a");
  EXPECT_EQ(object->send("items"), Value(rt::list({"a", "b", "c", "a"})));
  // Only the first "a" goes; the trailing one stays.
  object->send("kvc_remove", "items", "a");
  EXPECT_EQ(object->send("items"), Value(rt::list({"b", "c", "a"})));
  // Removing an absent element raises TypeError and leaves the list unchanged.
  EXPECT_THROW(object->send("kvc_remove", "items", "missing"), rt::TypeError);
  EXPECT_EQ(object->send("items"), Value(rt::list({"b", "c", "a"})));
  EXPECT_THROW(object->send("kvc_insert", "name", "x"), rt::NoMethodError);
}

TEST_F(KvcHelpersTest, PathInitMakesMissingOrFalseContainersOnly) {
  // A one-key path has no intermediate container to create, so nothing is logged or sent to
  // debug:.
  object->send("kvc_path_init", "name");
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(object->field("debugged"), Value());

  const rt::DictRef settings = rt::dict({{"kept", 1}});
  object->send("settings=", settings);
  // The existing settings dictionary is kept by identity; only the nil window becomes a new empty
  // dictionary, and the last key, width, is not created.
  object->send("kvc_path_init", "settings.window.width");
  EXPECT_EQ(object->send("settings"), Value(settings));
  EXPECT_EQ(settings->get("window"), Value(rt::dict()));
  EXPECT_EQ(settings->get("kept"), Value(1));
  // One terminal line is written for each container created, naming the object's description and
  // the path up to it.
  EXPECT_EQ(capture.texts(platform::LogSink::terminal),
            (std::vector<std::string>{"nil value for " + object->description() +
                                      ".settings.window, initialising with a new hash."}));
  // debug: is called once, with a list holding the created path.
  EXPECT_EQ(object->field("debugged"), Value(rt::list({rt::list({"settings.window"})})));
  object->send("kvc_set", "settings.window.width", 9);
  EXPECT_EQ(object->send("kvc_get", "settings.window.width"), Value(9));

  object->send("flag=", false);
  // A false value counts as missing too, so flag is replaced by an empty dictionary.
  object->send("kvc_path_init", "flag.inner");
  EXPECT_EQ(object->send("flag"), Value(rt::dict()));
}

TEST_F(KvcHelpersTest, SubKeyPathsAreTheProperPrefixesShortestFirst) {
  std::vector<std::string> seen;
  // For a.b.c the proper prefixes are a and a.b; the full path itself is not given.
  tessarine::each_sub_key_path(Symbol("a.b.c"), [&](const std::string& s) { seen.push_back(s); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a.b"}));
  // each_sub_key_path cannot be reached by public_send, which raises NoMethodError.
  EXPECT_THROW(object->public_send("each_sub_key_path", std::vector<Value>{"a.b"}), rt::NoMethodError);
  object->send("settings=", rt::dict({{"x", rt::dict()}}));
  // Answers the first prefix whose value is nil: settings and settings.x exist, settings.x.y does
  // not.
  EXPECT_EQ(object->send("nil_sub_key_path", "settings.x.y.z"), Value("settings.x.y"));
  // Here the only prefixes, settings and settings.x, both exist, so the answer is nil.
  EXPECT_EQ(object->send("nil_sub_key_path", "settings.x.y"), Value());
}

TEST(MakeHashOneDimensionalTest, FlattensNestedDictionaries) {
  const Symbol prefix("prefix"), delimiter("delimiter");
  const rt::DictRef source =
      rt::dict({{"a", rt::dict({{Symbol("b"), 1}, {"c", rt::dict({{"d", 2}})}})}, {Symbol("e"), 3}, {"f", rt::dict()}});
  // Arguments are the source, an optional dictionary to add into, and an options dictionary with
  // prefix and delimiter.
  auto flatten = [](rt::Args args) { return rt::find_module("KVC")->send_args("make_hash_one_dimensional", args); };
  // Keys join with "." whether they are symbols or texts; the empty dictionary under f contributes
  // no key.
  EXPECT_EQ(flatten(std::vector<Value>{source}), Value(rt::dict({{"a.b", 1}, {"a.c.d", 2}, {"e", 3}})));
  // The second argument receives the result, so z stays; a prefix is joined to each key with "_"
  // when no delimiter is given.
  EXPECT_EQ(flatten(std::vector<Value>{source, rt::dict({{"z", 0}}), rt::dict({{prefix, "p"}})}),
            Value(rt::dict({{"z", 0}, {"p_a.b", 1}, {"p_a.c.d", 2}, {"p_e", 3}})));
  // A nil target starts a new dictionary; the delimiter replaces "_" between prefix and key only,
  // while inner keys still join with ".".
  EXPECT_EQ(flatten(std::vector<Value>{source, Value(), rt::dict({{prefix, "p"}, {delimiter, "/"}})}),
            Value(rt::dict({{"p/a.b", 1}, {"p/a.c.d", 2}, {"p/e", 3}})));
  // No arguments at all answer an empty dictionary.
  EXPECT_EQ(flatten({}), Value(rt::dict()));
  // Unlike HashUtil's flattened_hash, a key landing on one already there replaces its value.
  EXPECT_EQ(flatten(std::vector<Value>{rt::dict({{"a", rt::dict({{"b", 1}})}, {"a.b", 2}}), rt::dict({{"e", 0}})}),
            Value(rt::dict({{"e", 0}, {"a.b", 2}})));
}

}  // namespace
