/*
 * Tests rt::Value, the runtime's dynamic value. It covers which values count as true, equality and
 * matching hashes across kinds, the text and printed (inspect) forms, and sharing of lists and
 * dictionaries between copies. It also covers the insertion-ordered Dict and its lookups at many
 * sizes, checked and pointer accessors, callables, and symbol interning from several threads.
 * SetUp calls rt::init_runtime before each test. The table-driven tests attach the value's printed
 * form to each failure so the failing case can be identified.
 */
#include "runtime/value.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using namespace rt::literals;
using rt::Value;

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override { rt::init_runtime(); }
};

TEST_F(ValueTest, TruthIsFalseOnlyForNilAndFalse) {
  struct Case {
    Value value;
    bool truthy;
  } cases[] = {
      {Value(), false},  {Value(false), false}, {Value(true), true},       {Value(0), true},
      {Value(""), true}, {Value(0.0), true},    {Value(rt::list()), true}, {Value("x"_sym), true},
  };
  // Only nil and false are falsy: zero, 0.0, the empty text, the empty list and a symbol are all
  // truthy.
  for (const auto& c : cases) EXPECT_EQ(c.value.truthy(), c.truthy) << c.value.inspect();
}

TEST_F(ValueTest, EqualityFollowsKindsAndContent) {
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(1), Value(1.0), true},
      {Value(1), Value(2), false},
      {Value("url"), Value("url"_sym), false},  // a symbol never equals a text
      {Value("url"_sym), Value("url"_sym), true},
      {Value("a"), Value("a"), true},
      {Value(), Value(false), false},
      {Value(rt::list({1, "a"})), Value(rt::list({1.0, "a"})), true},
      {Value(rt::list({1, "a"})), Value(rt::list({"a", 1})), false},
      {Value(rt::dict({{"a", 1}, {"b", 2}})), Value(rt::dict({{"b", 2}, {"a", 1}})), true},
      {Value(rt::dict({{"a", 1}})), Value(rt::dict({{"a"_sym, 1}})), false},
      {Value(rt::Rect{{1, 2}, {3, 4}}), Value(rt::Rect{{1, 2}, {3, 4}}), true},
      {Value(rt::Point{1, 2}), Value(rt::Size{1, 2}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.inspect() << " vs " << c.b.inspect();
    if (c.equal) {
      // Equal values must also hash alike, so 1 and 1.0 share a hash. The dictionary tests below
      // rely on this when equal numbers act as one key.
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.inspect();
    }
  }
}

TEST_F(ValueTest, TextFormAndPrintedForm) {
  struct Case {
    Value value;
    std::string text, printed;
  } cases[] = {
      {Value(), "", "nil"},
      {Value("a \"b\"\n"), "a \"b\"\n", "\"a \\\"b\\\"\\n\""},
      {Value("a\x1b"
             "\xc2\x85"
             "b\xc3\xa9"),
       "a\x1b"
       "\xc2\x85"
       "b\xc3\xa9",
       "\"a\\x1B\\u0085b\xc3\xa9\""},
      {Value("\tx\\"), "\tx\\", "\"\\tx\\\\\""},
      {Value("\xc2\xa0\x7f\xc2"), "\xc2\xa0\x7f\xc2", "\"\xc2\xa0\\x7F\xc2\""},
      {Value("url"_sym), "url", ":url"},
      {Value(3), "3", "3"},
      {Value(-9223372036854775807LL - 1), "-9223372036854775808", "-9223372036854775808"},
      {Value(2.5), "2.5", "2.5"},
      {Value(2.0), "2.0", "2.0"},
      {Value(true), "true", "true"},
      {Value(rt::list({"a", "b"})), "[\"a\", \"b\"]", "[\"a\", \"b\"]"},
      {Value(rt::dict({{"url"_sym, "x"}, {"k", 2}, {"n"_sym, Value()}})), "{url: \"x\", \"k\" => 2, n: nil}",
       "{url: \"x\", \"k\" => 2, n: nil}"},
      {Value(rt::Rect{{240, 180}, {480, 360.5}}), "{{240, 180}, {480, 360.5}}", "{{240, 180}, {480, 360.5}}"},
  };
  // to_text gives the raw content, with nil as empty and texts unquoted. inspect quotes texts,
  // escapes quotes, backslashes and control characters, and leaves other bytes as they are. Symbol
  // keys print as 'url:' and other keys with '=>', and a whole real keeps its '.0'.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.to_text(), c.text);
    EXPECT_EQ(c.value.inspect(), c.printed);
  }
}

TEST_F(ValueTest, ListsAndDictionariesAreShared) {
  Value a(rt::list({1}));
  Value b = a;
  // Copying a Value shares the list instead of duplicating it, so pushing through b grows the list
  // that a sees to 2 items.
  b.as_list()->push(2);
  EXPECT_EQ(a.as_list()->size(), 2u);

  Value d(rt::dict());
  Value e = d;
  e.as_dict()->set("k", 1);
  EXPECT_EQ(d.as_dict()->get("k"), Value(1));
}

TEST_F(ValueTest, DictionaryKeepsInsertionOrderThroughReplaceAndErase) {
  rt::Dict d{{"c", 1}, {"a", 2}, {"b", 3}};
  // Replacing a key keeps its position, while erasing a key and adding it again moves it to the
  // end. The order therefore goes from c, a, b to a, b, c.
  d.set("a", 20);  // in place
  d.erase("c");
  d.set("c", 30);  // goes last
  std::vector<Value> expected{Value("a"), Value("b"), Value("c")};
  EXPECT_EQ(d.keys(), expected);
  EXPECT_EQ(d.get("a"), Value(20));
  EXPECT_EQ(d.get("b"), Value(3));
  EXPECT_TRUE(d.get("missing").is_nil());
  EXPECT_FALSE(d.erase("missing"));
}

// Small dictionaries find keys by comparison, larger ones through a table: both must agree at every
// size, including after a large one shrinks again.
TEST_F(ValueTest, DictionaryLookupOrderAndEraseHoldAtEverySize) {
  // The sizes cover both small and large dictionaries, and erasing about half the keys of the
  // larger ones shrinks them again.
  for (const int size : {1, 7, 8, 9, 10, 17, 40}) {
    rt::Dict d;
    for (int i = 0; i < size; ++i) d.set(i, i * 10);
    // double(i) finds the int key i, so the count stays at size plus one. The extra key is the
    // text '0', which is not equal to the number 0.
    for (int i = 0; i < size; ++i) d.set(double(i), i);  // equal numbers replace in place
    d.set("0", "text");
    ASSERT_EQ(d.size(), std::size_t(size) + 1) << size;
    // Erases every second key from the top. For size 7 that is 6, 4, 2 and 0, which leaves 1, 3, 5
    // and then '0'. For size 8 it leaves 0, 2, 4 and 6.
    for (int i = size - 1; i >= 0; i -= 2) EXPECT_TRUE(d.erase(i)) << size << " " << i;
    // A key equal to size was never set, so erase answers false.
    EXPECT_FALSE(d.erase(size));
    std::vector<Value> expected;
    for (int i = 0; i < size; ++i)
      if ((size - 1 - i) % 2 != 0) expected.emplace_back(i);
    expected.emplace_back("0");
    EXPECT_EQ(d.keys(), expected) << size;
    for (const Value& key : expected) EXPECT_TRUE(d.contains(key)) << size << " " << key.inspect();
    for (int i = 0; i < size; ++i) {
      const Value* found = d.find(i);
      if ((size - 1 - i) % 2 != 0) {
        ASSERT_NE(found, nullptr) << size << " " << i;
        // The value is i, not i * 10, because the second pass replaced every value.
        EXPECT_EQ(*found, Value(i));
      } else {
        EXPECT_EQ(found, nullptr) << size << " " << i;
      }
    }
    // A key added after the erasures goes last and is found again through the equal real key.
    d.set(size + 1, "new");
    EXPECT_EQ(d.keys().back(), Value(size + 1));
    EXPECT_EQ(d.get(double(size + 1)), Value("new"));
  }
}

TEST_F(ValueTest, AnyValueIsADictionaryKey) {
  rt::Dict d;
  d.set(1, "int");
  // 1 and 1.0 are one key that keeps the newer value, while the text '1', the symbol :1 and the
  // list [1] are separate keys, giving four.
  d.set(1.0, "real replaces int");  // equal numbers are one key
  d.set("1", "text");
  d.set("1"_sym, "symbol");
  d.set(rt::list({1}), "list");
  EXPECT_EQ(d.size(), 4u);
  EXPECT_EQ(d.get(1), Value("real replaces int"));
  EXPECT_EQ(d.get(rt::list({1})), Value("list"));
}

TEST_F(ValueTest, CheckedAccessorsRaiseTypeErrorAndPointerAccessorsAnswerNull) {
  Value text("x");
  EXPECT_THROW(text.as_int(), rt::TypeError);
  EXPECT_THROW(Value().as_text(), rt::TypeError);
  EXPECT_EQ(text.if_list(), nullptr);
  ASSERT_NE(text.if_text(), nullptr);
  // as_real widens an integer instead of raising.
  EXPECT_EQ(Value(3).as_real(), 3.0);
  try {
    Value(rt::list()).as_dict();
    FAIL();
  } catch (const rt::TypeError& e) {
    // The message names the expected kind, then the actual kind and its printed form.
    EXPECT_EQ(e.message(), "expected a dictionary, got list []");
  }
}

TEST_F(ValueTest, CallablesTakeArgumentsAndDescribeThemselves) {
  // callable wraps a function taking Args. The optional second argument is the name the text form
  // shows.
  auto add = rt::callable([](rt::Args a) { return a[0].as_int() + a[1].as_int(); }, "adder");
  EXPECT_EQ((*add)(2, 3), Value(5));
  EXPECT_EQ(Value(add).to_text(), "adder");
  auto anonymous = rt::callable([] {});
  // A function with no parameters and no result is accepted, and calling it gives nil.
  EXPECT_TRUE((*anonymous)().is_nil());
  // Without a name the text form begins with '#<Proc:', and the rest of it is not checked.
  EXPECT_EQ(Value(anonymous).to_text().rfind("#<Proc:", 0), 0u);
  EXPECT_EQ(Value(add), Value(add));
  EXPECT_FALSE(Value(add) == Value(anonymous));
}

TEST_F(ValueTest, SymbolsAreInternedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<rt::Symbol> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = rt::Symbol("shared_name_" + std::to_string(i % 2)); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], rt::Symbol("shared_name_" + std::to_string(i % 2)));
  // The two different names must still give different symbols.
  EXPECT_FALSE(seen[0] == seen[1]);
}

}  // namespace
