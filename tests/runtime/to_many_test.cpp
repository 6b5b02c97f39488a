/*
 * Tests the to-many list support the runtime adds to a class. define_to_many gives the 'Playlist'
 * class the key 'tracks', with index-based insert, remove and count messages whose names are built
 * from the capitalised key. The class is defined once for the suite, and each test gets a fresh
 * Playlist instance whose list starts empty. The tests check index bounds and argument kinds. They
 * also check that observers registered through rt::observe get the list before and after each
 * change and the changed index, both for the generated accessors and for hand-written ones that
 * announce nothing themselves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvc.hpp"
#include "runtime/kvo.hpp"

namespace {

using rt::Value;

class ToManyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rt::init_runtime();
    // The class and its key are defined only when no 'Playlist' exists yet, so running the suite
    // again in the same process reuses the first definition.
    if (!rt::find_class("Playlist")) rt::define_to_many(rt::define_class("Playlist"), "tracks");
  }
  rt::ObjectRef playlist = rt::class_named("Playlist").new_instance();
  Value items() { return playlist->send("tracks"); }
};

TEST_F(ToManyTest, AccessorNamesUseTheCapitalisedKey) {
  // capitalised_key upper-cases the first character and lower-cases the rest, so 'webView' gives
  // 'Webview', not 'WebView', and the empty key stays empty.
  EXPECT_EQ(rt::capitalised_key("webView"), "Webview");
  EXPECT_EQ(rt::capitalised_key("TRACKS"), "Tracks");
  EXPECT_EQ(rt::capitalised_key(""), "");
  EXPECT_EQ(rt::insert_accessor("webView"), "insertObject:inWebviewAtIndex:");
  EXPECT_EQ(rt::remove_accessor("tracks"), "removeObjectFromTracksAtIndex:");
  EXPECT_EQ(rt::count_accessor("tracks"), "countOfTracks");
}

TEST_F(ToManyTest, InsertAndRemoveByIndex) {
  EXPECT_EQ(playlist->send("countOfTracks"), Value(0));
  // Traced: 'b' at 0 gives [b], then 'a' at 0 shifts it to give [a, b], then index 2 equals the
  // count, so 'c' is appended to give [a, b, c].
  playlist->send("insertObject:inTracksAtIndex:", "b", 0);
  playlist->send("insertObject:inTracksAtIndex:", "a", 0);
  playlist->send("insertObject:inTracksAtIndex:", "c", 2);
  EXPECT_EQ(items(), Value(rt::list({"a", "b", "c"})));
  EXPECT_EQ(playlist->send("countOfTracks"), Value(3));
  playlist->send("removeObjectFromTracksAtIndex:", 1);
  EXPECT_EQ(items(), Value(rt::list({"a", "c"})));
}

TEST_F(ToManyTest, AnIndexOutsideTheListRaisesAndChangesNothing) {
  playlist->send("tracks=", rt::list({"a"}));
  // With one item, insert accepts indexes 0 and 1 only, so 2 and -1 raise ArgumentError. Remove
  // accepts only 0, and a nil index is a TypeError rather than a bounds error.
  EXPECT_THROW(playlist->send("insertObject:inTracksAtIndex:", "x", 2), rt::ArgumentError);
  EXPECT_THROW(playlist->send("insertObject:inTracksAtIndex:", "x", -1), rt::ArgumentError);
  EXPECT_THROW(playlist->send("removeObjectFromTracksAtIndex:", 1), rt::ArgumentError);
  EXPECT_THROW(playlist->send("removeObjectFromTracksAtIndex:", Value()), rt::TypeError);
  // None of the rejected calls left a partial change behind.
  EXPECT_EQ(items(), Value(rt::list({"a"})));
  rt::ObjectRef empty = rt::class_named("Playlist").new_instance();
  try {
    empty->send("removeObjectFromTracksAtIndex:", 0);
    ADD_FAILURE() << "removing from an empty list raised nothing";
  } catch (const rt::ArgumentError& e) {
    // An empty list has its own wording, and the test checks it exactly.
    EXPECT_EQ(e.message(), "index 0 beyond bounds for empty list");
  }
}

TEST_F(ToManyTest, ObserversGetTheListsBeforeAndAfterAndTheChangedIndex) {
  struct Change {
    Value old_value, new_value, indexes;
  };
  std::vector<Change> changes;
  auto token = rt::observe(playlist, "tracks", [&](const Value& o, const Value& n, const Value& i) {
    changes.push_back({o, n, i});
  });
  playlist->send("insertObject:inTracksAtIndex:", "a", 0);
  playlist->send("insertObject:inTracksAtIndex:", "b", 1);
  playlist->send("removeObjectFromTracksAtIndex:", 0);
  playlist->send("tracks=", rt::list({"z"}));
  ASSERT_EQ(changes.size(), 4u);
  // For an insert the reported index is where the item landed. For a removal it is where the item
  // was, here position 0 of [a, b].
  EXPECT_EQ(changes[0].old_value, Value(rt::list()));
  EXPECT_EQ(changes[0].new_value, Value(rt::list({"a"})));
  EXPECT_EQ(changes[0].indexes, Value(rt::list({0})));
  EXPECT_EQ(changes[1].old_value, Value(rt::list({"a"})));
  EXPECT_EQ(changes[1].indexes, Value(rt::list({1})));
  EXPECT_EQ(changes[2].old_value, Value(rt::list({"a", "b"})));
  EXPECT_EQ(changes[2].new_value, Value(rt::list({"b"})));
  EXPECT_EQ(changes[2].indexes, Value(rt::list({0})));
  EXPECT_EQ(changes[3].new_value, Value(rt::list({"z"})));
  // Assigning the whole list through 'tracks=' still notifies observers, but with nil in place of
  // the index list.
  EXPECT_TRUE(changes[3].indexes.is_nil());
}

TEST_F(ToManyTest, HandWrittenIndexedAccessorsReachObserversWithTheIndex) {
  // A class that keeps its list itself and changes it in place, announcing nothing.
  rt::Class& cls = rt::define_class("HandWrittenQueue");
  // Creates the 'jobs' list on first use. Lists are shared between Value copies, so edits through
  // the returned handle change the object's own stored list.
  const auto items_of = [](rt::Object& self) {
    if (self.field("jobs").is_nil()) self.set_field("jobs", rt::list());
    return self.field("jobs").as_list();
  };
  // Answers a new list built from the items, so a value read before a change is not altered by the
  // in-place edit that follows.
  cls.def("jobs", [items_of](rt::Object& self) { return Value(rt::list(items_of(self)->items)); });
  cls.def("insertObject:inJobsAtIndex:", [items_of](rt::Object& self, const Value& job, std::int64_t index) {
    auto& items = items_of(self)->items;
    items.insert(items.begin() + index, job);
  });
  cls.def("removeObjectFromJobsAtIndex:", [items_of](rt::Object& self, std::int64_t index) {
    auto& items = items_of(self)->items;
    items.erase(items.begin() + index);
  });
  rt::ObjectRef queue = cls.new_instance();
  std::vector<std::pair<Value, Value>> changes;
  auto token =
      rt::observe(queue, "jobs", [&](const Value&, const Value& n, const Value& i) { changes.emplace_back(n, i); });
  queue->send("insertObject:inJobsAtIndex:", "a", 0);
  queue->send("insertObject:inJobsAtIndex:", "b", 1);
  // Sent as it is, not as a value: the observers are still told.
  queue->send("removeObjectFromJobsAtIndex:", std::int64_t{0});
  ASSERT_EQ(changes.size(), 3u);
  // Traced: inserting 'a' at 0 gives [a] at index 0, 'b' at 1 gives [a, b] at index 1, and
  // removing at 0 gives [b] at index 0.
  EXPECT_EQ(changes[0], std::pair(Value(rt::list({"a"})), Value(rt::list({0}))));
  EXPECT_EQ(changes[1], std::pair(Value(rt::list({"a", "b"})), Value(rt::list({1}))));
  EXPECT_EQ(changes[2], std::pair(Value(rt::list({"b"})), Value(rt::list({0}))));
  // Sending the remove with no index raises ArgumentError, and the count staying at 3 shows that
  // no change was reported for it.
  EXPECT_THROW(queue->send("removeObjectFromJobsAtIndex:"), rt::ArgumentError);
  EXPECT_EQ(changes.size(), 3u);
}

}  // namespace
