/*
 * Tests key-value observing. An observer object of a class that includes the KVO module registers
 * a callable for a key on a target, either by sending "observe" with a block or by calling
 * kvo_observe. Each callable gets the old and new values, runs after every change in registration
 * order, and never runs at registration. Observations end with their observer and keep neither the
 * observer nor the callable alive.
 */
#include "platform/key_value_observing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/class.hpp"

namespace {

using rt::Value;

// The test class is defined once per process, with a title getter and setter that store the value
// in the field "title".
rt::ObjectRef observer_object() {
  rt::Class* cls = rt::find_class("KVOTestObserver");
  if (!cls) {
    cls = &rt::define_class("KVOTestObserver");
    cls->include(*rt::find_module("KVO"));
    cls->def("title", [](rt::Object& self) { return self.field("title"); });
    cls->def("title=", [](rt::Object& self, const Value& v) { self.set_field("title", v); });
  }
  return cls->new_instance();
}

TEST(KeyValueObservingTest, CallablesRunInOrderAfterEachChangeNotAtRegistration) {
  rt::ObjectRef observer = observer_object(), target = observer_object();
  target->send("title=", "first");
  std::vector<std::string> calls;
  observer->send_with_block(
      "observe",
      Value(rt::callable([&](rt::Args a) { calls.push_back("one " + a[0].to_text() + ">" + a[1].to_text()); })), target,
      rt::Symbol("title"));
  platform::kvo_observe(*observer, target, "title",
                        rt::callable([&](rt::Args a) { calls.push_back("two " + a[1].to_text()); }));
  EXPECT_TRUE(calls.empty());
  target->send("title=", "second");
  // One change runs both callables once, in the order they were registered.
  EXPECT_EQ(calls, (std::vector<std::string>{"one first>second", "two second"}));
}

TEST(KeyValueObservingTest, ObservationsEndWithTheObserverAndKeepNothingAlive) {
  rt::ObjectRef target = observer_object();
  int calls = 0;
  auto callable = rt::callable([&] { ++calls; });
  std::weak_ptr<const rt::Callable> weak_callable = callable;
  std::weak_ptr<rt::Object> weak_observer;
  {
    rt::ObjectRef observer = observer_object();
    weak_observer = observer;
    platform::kvo_observe(*observer, target, "title", std::move(callable));
    // The observer also observes itself, and the test expects this not to keep it alive.
    platform::kvo_observe(*observer, observer, "title", rt::callable([] {}));
    target->send("title=", "a");
  }
  // When the observer goes out of scope it is freed, and the callable it held is released with it.
  EXPECT_TRUE(weak_observer.expired());
  EXPECT_TRUE(weak_callable.expired());
  target->send("title=", "b");
  // The change to "b" runs nothing, so calls stays at the single call from "a".
  EXPECT_EQ(calls, 1);
}

}  // namespace
