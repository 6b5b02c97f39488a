/*
 * Tests key-value coding and observation on a Node class that is defined once per suite.
 * value_for_key and set_value_for_key reach getter and setter methods first and plain fields
 * otherwise, unknown keys raise NSUnknownKeyException, and key paths walk through both objects and
 * dictionaries. For the observation tests, rt::observe registers a recorder that appends each old,
 * new and indexes triple to the fixture's changes vector. The tests then check which writes
 * notify: sends to setters, set_value_for_key, rt::change and set_attribute do, while a bare
 * set_field and a setter that throws do not. Invalidating or destroying the token returned by
 * observe ends observation.
 */
#include "runtime/kvc.hpp"

#include <gtest/gtest.h>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvo.hpp"

namespace {

using namespace rt::literals;
using rt::Value;

// An object with one attribute backed by a field, one computed value and a child.
class Node : public rt::Object {};

class KvcTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the methods defined on Node stay in place for every test,
  // together with any method a test adds later.
  static void SetUpTestSuite() {
    rt::init_runtime();
    rt::Class& node = rt::define_class<Node>("Node");
    // title= and child= write fields with set_field, yet the observation tests expect sends to
    // these setters to notify.
    node.def("title", [](rt::Object& self) { return self.field("title"); });
    node.def("title=", [](rt::Object& self, const Value& v) { self.set_field("title", v); });
    node.def("child", [](rt::Object& self) { return self.field("child"); });
    node.def("child=", [](rt::Object& self, const Value& v) { self.set_field("child", v); });
    node.def("computed", [](rt::Object&) { return 7; });
    // A setter written with set_attribute, as attribute setters are.
    node.def("label=", [](rt::Object& self, const Value& v) { self.set_attribute("label", v); });
    node.def("label", [](rt::Object& self) { return self.field("label"); });
    // strict= always throws; it is used to show that a setter which raises produces no
    // notification.
    node.def("strict=", [](rt::Object&, const Value&) { throw rt::ArgumentError("refused"); });
    node.def("strict", [](rt::Object&) { return 0; });
  }
  struct Change {
    Value old_value, new_value, indexes;
  };
  // gtest builds a fresh fixture for each test, so changes starts empty every time.
  std::vector<Change> changes;
  // The callback captures this, so it must not be called after the fixture is gone; every token
  // here is local to its test.
  rt::ObserverFn recorder() {
    return [this](const Value& o, const Value& n, const Value& i) { changes.push_back({o, n, i}); };
  }
};

TEST_F(KvcTest, ObjectKeysReachMethodsThenFields) {
  auto n = rt::make<Node>();
  // "title" has a setter, so this write goes through title=.
  rt::set_value_for_key(Value(n), "title", "t");
  EXPECT_EQ(rt::value_for_key(Value(n), "title"), Value("t"));
  // "computed" has only a method, which returns 7.
  EXPECT_EQ(rt::value_for_key(Value(n), "computed"), Value(7));
  // "plain" has no method, so both the read and the write fall back to the field.
  n->set_field("plain", 3);
  EXPECT_EQ(rt::value_for_key(Value(n), "plain"), Value(3));
  rt::set_value_for_key(Value(n), "plain", 4);
  EXPECT_EQ(n->field("plain"), Value(4));
}

TEST_F(KvcTest, UnknownKeysRaiseThePlatformError) {
  auto n = rt::make<Node>();
  try {
    rt::value_for_key(Value(n), "nope");
    FAIL();
  } catch (const rt::UnknownKeyError& e) {
    EXPECT_EQ(e.class_name(), "NSUnknownKeyException");
    // The message must contain this exact platform-style text, ending with the key name.
    EXPECT_NE(
        e.message().find("valueForUndefinedKey:]: this class is not key value coding-compliant for the key nope."),
        std::string::npos);
  }
  EXPECT_THROW(rt::set_value_for_key(Value(n), "nope", 1), rt::UnknownKeyError);
}

TEST_F(KvcTest, KeyPathsThroughObjectsAndDictionaries) {
  auto root = rt::make<Node>();
  auto child = rt::make<Node>();
  root->send("child=", child);
  // settings is the same dictionary that child's title holds, so writes through the key path show
  // up here.
  auto settings = rt::dict({{"inner", rt::dict({{"depth", 2}})}});
  child->send("title=", settings);

  EXPECT_EQ(rt::value_for_key_path(Value(root), "child.title.inner.depth"), Value(2));
  // root, then child (an object key), then title (a method returning the dictionary), then inner
  // (a dictionary entry), with depth set in place.
  rt::set_value_for_key_path(Value(root), "child.title.inner.depth", 3);
  EXPECT_EQ(settings->get("inner").as_dict()->get("depth"), Value(3));
  // Setting a key the dictionary lacks adds the entry.
  rt::set_value_for_key_path(Value(root), "child.title.fresh", "new");
  EXPECT_EQ(settings->get("fresh"), Value("new"));
  // Dictionary keys are texts; a missing entry reads as nil and through nil gives nil.
  EXPECT_TRUE(rt::value_for_key_path(Value(root), "child.title.missing.deeper").is_nil());
  // Setting nil removes the entry rather than storing nil.
  rt::set_value_for_key_path(Value(root), "child.title.fresh", Value());
  EXPECT_FALSE(settings->contains("fresh"));
}

TEST_F(KvcTest, ObservationDeliversOldAndNewAfterEachChangeOnly) {
  auto n = rt::make<Node>();
  n->send("title=", "a");
  auto token = rt::observe(n, "title", recorder());
  // Registration does not report the current value.
  EXPECT_TRUE(changes.empty());  // nothing at registration
  n->send("title=", "b");
  rt::set_value_for_key(Value(n), "title", "c");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].old_value, Value("a"));
  EXPECT_EQ(changes[0].new_value, Value("b"));
  EXPECT_EQ(changes[1].old_value, Value("b"));
  EXPECT_EQ(changes[1].new_value, Value("c"));
  // A plain setter passes no indexes, so the recorder receives nil.
  EXPECT_TRUE(changes[1].indexes.is_nil());

  // Delivery stops even though the token is still alive.
  token->invalidate();
  n->send("title=", "d");
  EXPECT_EQ(changes.size(), 2u);
}

TEST_F(KvcTest, ObservationFollowsTheKeyPathWhenAnIntermediateIsReplaced) {
  auto root = rt::make<Node>();
  auto first = rt::make<Node>();
  auto second = rt::make<Node>();
  first->send("title=", "first");
  second->send("title=", "second");
  root->send("child=", first);
  auto token = rt::observe(root, "child.title", recorder());

  // Replacing the intermediate changes the path's value from "first" to "second", and that counts
  // as one change.
  root->send("child=", second);
  // first is no longer reachable through root.child, so its change is not delivered.
  first->send("title=", "stale");   // no longer on the path
  second->send("title=", "fresh");  // now on the path
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].old_value, Value("first"));
  EXPECT_EQ(changes[0].new_value, Value("second"));
  EXPECT_EQ(changes[1].new_value, Value("fresh"));
}

TEST_F(KvcTest, ChangesAnnouncedByCodeAndByAttributeSettersNotify) {
  auto n = rt::make<Node>();
  n->set_field("count", 1);
  auto token = rt::observe(n, "count", recorder());
  // rt::change reads the old value, runs the closure, reads the new value and passes list({0}) as
  // the indexes; operator* gives the Object& behind the ObjectRef.
  rt::change(
      n.operator*(), "count", [&] { n->set_field("count", 2); }, rt::list({0}));
  n->set_attribute("count", 3);
  n->set_field("count", 4);  // a bare field write is not announced
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].old_value, Value(1));
  EXPECT_EQ(changes[0].new_value, Value(2));
  EXPECT_EQ(changes[0].indexes, Value(rt::list({0})));
  EXPECT_EQ(changes[1].new_value, Value(3));
}

TEST_F(KvcTest, ASetterWrittenWithSetAttributeNotifiesOnceAndARaisingSetterNotAtAll) {
  auto n = rt::make<Node>();
  auto label = rt::observe(n, "label", recorder());
  auto strict = rt::observe(n, "strict", recorder());
  // label= calls set_attribute inside a setter, yet this send must produce exactly one
  // notification.
  n->send("label=", "x");
  // The setter throws before any change is made, so nothing is recorded for "strict".
  EXPECT_THROW(n->send("strict=", 1), rt::ArgumentError);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].new_value, Value("x"));
}

TEST_F(KvcTest, ASetterDefinedAtRunTimeFromACallableNotifies) {
  // define_class with the existing name adds to the same Node class, since make<Node> below
  // reaches the new method.
  rt::define_class("Node").define_method_from("made_at_run_time=", rt::callable([](rt::Args args) {
                                                // In this callable, args[0] is the receiver and
                                                // args[1] is the value.
                                                args[0].as_object()->set_field("made_at_run_time", args[1]);
                                              }));
  auto n = rt::make<Node>();
  n->set_field("made_at_run_time", 1);
  auto token = rt::observe(n, "made_at_run_time", recorder());
  n->send("made_at_run_time=", 2);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].old_value, Value(1));
  EXPECT_EQ(changes[0].new_value, Value(2));
}

TEST_F(KvcTest, ReleasingTheTokenStopsObservation) {
  auto n = rt::make<Node>();
  {
    auto token = rt::observe(n, "title", recorder());
    n->send("title=", "x");
  }
  n->send("title=", "y");
  EXPECT_EQ(changes.size(), 1u);
}

}  // namespace
