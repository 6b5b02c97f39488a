/*
 * Tests the collection helpers that the legacy module adds to numbers, lists and dictionaries,
 * each reached by sending a runtime message. The list tests cover summaries, slicing after a
 * stored position, diffing and syncing. The dictionary tests cover deleting by value, merging,
 * diffing, turning keys into texts, flattening, unflattening and path lookup, along with the
 * DotNavigableHash class. Most tests are tables of inputs and expected answers, and each mutating
 * message is checked both for its answer and for the receiver's contents afterwards.
 */
#include "tessarine/legacy/collection_utilities.hpp"

#include <gtest/gtest.h>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using rt::Symbol;
using rt::Value;

// Builds a fresh list on each call, so a test that mutates its list cannot affect another case.
Value texts(std::initializer_list<const char*> items) {
  auto list = rt::list();
  for (const char* item : items) list->push(item);
  return list;
}

// Entries of a difference record as "element@position".
std::vector<std::string> entries(const rt::DictRef& record, const char* key) {
  std::vector<std::string> out;
  // Each entry is a dictionary with obj and position keys; the text b at position 1 becomes "b@1".
  for (const Value& entry : *record->get(Symbol(key)).as_list())
    out.push_back(entry.as_dict()->get(Symbol("obj")).to_text() + "@" +
                  entry.as_dict()->get(Symbol("position")).to_text());
  return out;
}

TEST(NumberTextTest, PadsToTwoDigits) {
  // Only single digits are padded: 123 keeps its three digits, and -5 stays "-5" rather than
  // gaining a zero.
  const std::pair<std::int64_t, const char*> cases[] = {{7, "07"}, {0, "00"}, {123, "123"}, {-5, "-5"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(rt::send(Value(number), "to_s_leading_zero"), Value(text));
}

TEST(ListSummaryTest, NamesCountFirstAndLast) {
  EXPECT_EQ(rt::send(texts({}), "summary"), Value("empty."));
  // A single element is both the first and the last, so index 0 appears twice; with three elements
  // the last index is 2.
  EXPECT_EQ(rt::send(texts({"x"}), "summary"), Value("1 items [0:x, 0:x]"));
  EXPECT_EQ(rt::send(texts({"x", "y", "z"}), "summary"), Value("3 items [0:x, 2:z]"));
  // A nil element prints as empty text after its index.
  EXPECT_EQ(rt::send(rt::list({Value(), 2}), "summary"), Value("2 items [0:, 1:2]"));
}

TEST(SliceAfterPositionTest, RemovesWhatFollowsThePositionButAtLeastTheLast) {
  struct Case {
    Value position;
    Value sliced;
    Value left;
  };
  // On [a, b, c], position 0 removes b and c; position 5 is past the end, yet the last element c
  // is still removed; a nil or false position removes nothing and answers nil.
  const Case cases[] = {
      {0, texts({"b", "c"}), texts({"a"})},     {2, texts({"c"}), texts({"a", "b"})},
      {5, texts({"c"}), texts({"a", "b"})},     {Value(), Value(), texts({"a", "b", "c"})},
      {false, Value(), texts({"a", "b", "c"})},
  };
  for (const Case& c : cases) {
    const Value list = texts({"a", "b", "c"});
    tessarine::set_list_position(list.as_list(), c.position);
    EXPECT_EQ(rt::send(list, "slice_after_position"), c.sliced) << c.position.inspect();
    EXPECT_EQ(list, c.left) << c.position.inspect();
  }
  const Value empty = texts({});
  tessarine::set_list_position(empty.as_list(), 0);
  // An empty list answers nil even with a position set.
  EXPECT_EQ(rt::send(empty, "slice_after_position"), Value());
}

TEST(ListDiffTest, SortsElementsIntoRemovedMovedAndAdded) {
  const Value list = texts({"a", "b", "c"});
  // Going from [a, b, c] to [c, a, d], b is removed from 1, a moves to 1, c moves to 0 and d is
  // added at 2.
  const rt::DictRef record = rt::send(list, "diff", texts({"c", "a", "d"})).as_dict();
  // The record's keys come in the order removed, added, moved.
  EXPECT_EQ(record->keys(), (std::vector<Value>{Symbol("removed"), Symbol("added"), Symbol("moved")}));
  EXPECT_EQ(entries(record, "removed"), (std::vector<std::string>{"b@1"}));
  EXPECT_EQ(entries(record, "moved"), (std::vector<std::string>{"a@1", "c@0"}));
  EXPECT_EQ(entries(record, "added"), (std::vector<std::string>{"d@2"}));
  // diff leaves the receiver unchanged.
  EXPECT_EQ(list, texts({"a", "b", "c"}));

  // Unchanged places are skipped; duplicates among the added stay.
  const rt::DictRef same = rt::send(texts({"a", "b"}), "diff", texts({"a", "b", "x", "x"})).as_dict();
  EXPECT_TRUE(entries(same, "moved").empty());
  EXPECT_EQ(entries(same, "added"), (std::vector<std::string>{"x@2", "x@2"}));
}

TEST(ListSyncTest, AppliesRemovalsWithoutAdjustingThenInsertions) {
  const Value emptied = texts({"a", "b", "c"});
  // sync_to answers the receiver. Removals at 0, 1 and 2 are applied one after another without
  // shifting: removing 0 leaves [b, c], removing 1 leaves [b], and position 2 no longer exists, so
  // [b] remains.
  EXPECT_EQ(rt::send(emptied, "sync_to", texts({})), emptied);
  EXPECT_EQ(emptied, texts({"b"}));

  const Value grown = texts({"a"});
  rt::send(grown, "sync_to", texts({"b", "a"}));
  EXPECT_EQ(grown, texts({"b", "a"}));

  // An insertion past the end fills the gap with nils.
  const Value gap = texts({"a"});
  rt::send(gap, "sync_to", texts({"a", "a", "a", "z"}));
  EXPECT_EQ(gap, rt::list({"a", Value(), Value(), "z"}));
}

class HashUtilTest : public ::testing::Test {
 protected:
  // d builds a dictionary and s a symbol, to keep the case tables short.
  static Value d(std::initializer_list<rt::Dict::Entry> entries) { return rt::dict(entries); }
  static Symbol s(const char* name) { return Symbol(name); }
};

TEST_F(HashUtilTest, DeleteValueLogsEachDeletionAndAnswersTheKeysTakenFirst) {
  platform::LogCapture capture;
  const Value hash = d({{s("a"), 1}, {s("b"), 2}, {s("c"), 1}});
  // The answer lists every key the dictionary held beforehand, including b, whose value 2 stays;
  // only the two entries equal to 1 are removed.
  EXPECT_EQ(rt::send(hash, "delete_value", 1), rt::list({s("a"), s("b"), s("c")}));
  EXPECT_EQ(hash, d({{s("b"), 2}}));
  const auto lines = capture.texts(platform::LogSink::terminal);
  ASSERT_EQ(lines.size(), 2u);
  // One terminal line is written per deletion, giving the value and the dictionary's hex address.
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("deleting value 1 from hash 0x")) << line;
}

TEST_F(HashUtilTest, OverwrittenHashMergesNestedDictionariesUnderThePriority) {
  const Value nested = d({{s("c"), 2}});
  const Value mine = d({{s("a"), 1}, {s("b"), nested}, {s("d"), 5}});
  const Value priority = d({{s("a"), 9}, {s("b"), d({{s("e"), 3}})}, {s("d"), d({{s("f"), 1}})}, {s("g"), 7}});
  const Value merged = rt::send(mine, "overwritten_hash", priority);
  // a takes priority's 9; b's two dictionaries merge into c and e; d keeps 5 because priority's
  // dictionary does not replace mine's number; g, found only in priority, comes last.
  EXPECT_EQ(merged, d({{s("a"), 9}, {s("b"), d({{s("c"), 2}, {s("e"), 3}})}, {s("d"), 5}, {s("g"), 7}}));
  EXPECT_EQ(merged.as_dict()->keys(), (std::vector<Value>{s("a"), s("b"), s("d"), s("g")}));
  EXPECT_EQ(nested, d({{s("c"), 2}}));  // neither argument changes

  // Lists are copied, so changing the merge leaves the original alone.
  const Value list = rt::list({1});
  const Value copied = rt::send(d({{s("l"), list}}), "overwritten_hash", d({}));
  copied.as_dict()->get(s("l")).as_list()->push(2);
  EXPECT_EQ(list, rt::list({1}));

  // A key present with nil counts as present.
  EXPECT_EQ(rt::send(d({{s("a"), 1}}), "overwritten_hash", d({{s("a"), Value()}})), d({{s("a"), Value()}}));
  try {
    // A nil priority raises an error whose message is checked exactly.
    rt::send(mine, "overwritten_hash", Value());
    FAIL() << "no error";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.message(), "nil priority hash");
  }
}

TEST_F(HashUtilTest, DiffHashKeepsWhatTheOtherChanged) {
  const Value mine = d({{s("a"), 1}, {s("b"), d({{s("c"), 2}})}});
  // Nested dictionaries are compared key by key, so only b.c, changed from 2 to 3, is kept.
  EXPECT_EQ(rt::send(mine, "diff_hash", d({{s("a"), 1}, {s("b"), d({{s("c"), 3}})}})), d({{s("b"), d({{s("c"), 3}})}}));
  EXPECT_EQ(rt::send(mine, "diff_hash", d({{s("a"), 2}})), d({{s("a"), 2}}));
  const Value flat = d({{s("a"), 1}});
  // With new_keys true, a key found only in the other dictionary (z) is kept; without the option
  // it is dropped.
  EXPECT_EQ(rt::send(flat, "diff_hash", d({{s("a"), 1}, {s("z"), 5}}), d({{s("new_keys"), true}})), d({{s("z"), 5}}));
  EXPECT_EQ(rt::send(flat, "diff_hash", d({{s("a"), 1}, {s("z"), 5}})), d({}));
  // Key-value pairs stand for a dictionary; anything else where a dictionary was is an error.
  EXPECT_EQ(rt::send(mine, "diff_hash", d({{s("b"), rt::list({rt::list({s("c"), 4})})}})),
            d({{s("b"), d({{s("c"), 4}})}}));
  // A plain number where mine holds a dictionary raises TypeError.
  EXPECT_THROW(rt::send(mine, "diff_hash", d({{s("b"), 7}})), rt::TypeError);
}

TEST_F(HashUtilTest, ToStringifiedTurnsKeysIntoTextsAndTheLaterEqualKeyWins) {
  const Value hash = d({{s("a"), 1}, {"a", 2}, {3, d({{s("x"), s("y")}})}});
  // The symbol a and the text a both become "a", and the later value 2 wins; 3 becomes "3"; nested
  // keys become texts, while values such as the symbol y stay as they are.
  EXPECT_EQ(rt::send(hash, "to_stringified"), d({{"a", 2}, {"3", d({{"x", s("y")}})}}));
}

TEST_F(HashUtilTest, FlattenedHashJoinsNestedKeys) {
  const Value hash = d({{s("a"), 1}, {s("b"), d({{s("c"), 2}, {s("d"), d({{s("e"), 3}})}})}, {s("z"), d({})}});
  // Nested keys are joined with dots, and the empty dictionary under z gives no entry.
  EXPECT_EQ(rt::send(hash, "flattened_hash"), d({{"a", 1}, {"b.c", 2}, {"b.d.e", 3}}));
  // By default the prefix is joined with an underscore; the delimiter option in the next case
  // replaces that joiner as well.
  EXPECT_EQ(rt::send(hash, "flattened_hash", d({{s("prefix"), "p"}})), d({{"p_a", 1}, {"p_b.c", 2}, {"p_b.d.e", 3}}));
  EXPECT_EQ(rt::send(d({{s("a"), 1}}), "flattened_hash", d({{s("prefix"), "p"}, {s("delimiter"), "/"}})),
            d({{"p/a", 1}}));
}

TEST_F(HashUtilTest, FlatteningRefusesToDropAValue) {
  const Value meeting = d({{s("a"), d({{s("b"), 1}})}, {"a.b", 2}});
  // Flattening a.b from the nested dictionary collides with the existing text key "a.b", so
  // ArgumentError is raised rather than one value dropped.
  EXPECT_THROW(rt::send(meeting, "flattened_hash"), rt::ArgumentError);
  EXPECT_THROW(rt::send(d({{s("a"), 1}, {"a", 2}}), "flattened_hash"), rt::ArgumentError);
}

TEST_F(HashUtilTest, UnflattenedHashNestsAtTheDelimiter) {
  EXPECT_EQ(rt::send(d({{"a.b", 1}, {"a.c", 2}, {"d", 3}}), "unflattened_hash"),
            d({{"a", d({{"b", 1}, {"c", 2}})}, {"d", 3}}));
  // An empty key unflattens to a nil key.
  EXPECT_EQ(rt::send(d({{"", 4}}), "unflattened_hash"), d({{Value(), 4}}));
  EXPECT_EQ(rt::send(d({{"a/b", 1}}), "unflattened_hash", "/"), d({{"a", d({{"b", 1}})}}));
  // A nil or false on the way gives way to a dictionary.
  EXPECT_EQ(rt::send(d({{"a", false}, {"a.b", 1}}), "unflattened_hash"), d({{"a", d({{"b", 1}})}}));
}

TEST_F(HashUtilTest, UnflatteningRefusesToDropAValueOrStepIntoOne) {
  // Each case would either overwrite a value with a nested dictionary or step into a value that is
  // not a dictionary, in either key order, so each raises ArgumentError.
  for (const Value& hash : {d({{"a", 1}, {"a.b", 2}}), d({{"a.b", 2}, {"a", 1}}), d({{"a", 1}, {"a.", 2}})})
    EXPECT_THROW(rt::send(hash, "unflattened_hash"), rt::ArgumentError) << hash.inspect();
  // Symbol keys raise TypeError.
  EXPECT_THROW(rt::send(d({{s("a.b"), 1}}), "unflattened_hash"), rt::TypeError);
}

TEST(PathRetrievalTest, WalksDictionariesAndLists) {
  const Value tree = rt::dict({{"a", rt::list({rt::dict({{"b", 1}}), rt::dict({{"b", 2}})})}, {"n", Value()}});
  const std::pair<const char*, Value> found[] = {
      {"a.1.b", 2}, {"a.-2.b", 1}, {"a.x.b", 1}, {"n.anything", Value()}, {"", tree}, {"a.1.b.", 2},
  };
  for (const auto& [path, value] : found) EXPECT_EQ(rt::send(tree, "get_path", path), value) << path;
  // A missing key, an index past either end of the list, or a missing nested key raises KeyError.
  for (const char* missing : {"x", "a.2", "a.-3", "a.0.c"})
    EXPECT_THROW(rt::send(tree, "get_path", missing), rt::KeyError) << missing;
  EXPECT_EQ(rt::send(rt::list({10, 20}), "get_path", "1"), Value(20));
}

TEST(DotNavigableHashTest, AnswersItsKeysAfterItsOwnMessages) {
  rt::ObjectRef hash =
      rt::class_named("DotNavigableHash").make_instance(rt::dict({{Symbol("size"), 99}, {Symbol("color"), "red"}}));
  EXPECT_EQ(hash->send("color"), Value("red"));
  // The dictionary's own size method answers 2 entries, not the stored 99.
  EXPECT_EQ(hash->send("size"), Value(2));  // the dictionary's own message comes first
  // The keys answer through send, but responds_to does not report them.
  EXPECT_FALSE(hash->responds_to(Symbol("color")));
  EXPECT_THROW(hash->send("shade"), rt::NoMethodError);
  EXPECT_THROW(hash->send("color", 1), rt::NoMethodError);  // keys answer only bare messages
  // The dictionary's mix-ins work on it as well; paths name text keys.
  EXPECT_EQ(hash->send("flattened_hash"), rt::dict({{"size", 99}, {"color", "red"}}));
  // get_path names text keys, so the symbol key color is not found, while the text key t in the
  // next line is.
  EXPECT_THROW(hash->send("get_path", "color"), rt::KeyError);
  EXPECT_EQ(rt::class_named("DotNavigableHash").make_instance(rt::dict({{"t", 1}}))->send("get_path", "t"), Value(1));
}

}  // namespace
