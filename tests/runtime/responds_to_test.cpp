// respond_to?, respond_to_missing?, local_methods and methods defined once on one object.
#include <gtest/gtest.h>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

using rt::Value;

// Sends any message it lacks to target when target responds to it, and otherwise falls back to the
// base method_missing.
class Forwarder : public rt::Object {
 public:
  rt::ObjectRef target;
  Value method_missing(rt::Symbol selector, rt::Args args, const Value& block) override {
    // The responds_to check sends selectors the target lacks, and calls with a null target, to the
    // base behaviour.
    if (target && target->responds_to(selector)) return target->send_args(selector, args, block);
    return Object::method_missing(selector, args, block);
  }
};

class RespondsToTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rt::init_runtime();
    rt::Class& target = rt::define_class("RespondsTarget");
    target.def("ping", [](rt::Object&) { return "pong"; });
    target.def(
        "hidden", [](rt::Object&) { return 1; }, rt::Visibility::private_);
    rt::Class& forwarder = rt::define_class<Forwarder>("RespondsForwarder");
    // Answers from target, so responds_to on the forwarder also covers forwarded messages; with a
    // null target it is false.
    forwarder.def("respond_to_missing?", [](Forwarder& self, const Value& name, std::optional<bool>) {
      return self.target && self.target->responds_to(rt::to_selector(name));
    });
    forwarder.def("own", [](rt::Object&) { return 2; });
  }
  static std::shared_ptr<Forwarder> forwarder_to(rt::ObjectRef target) {
    // The cast holds because the class was defined with define_class<Forwarder>.
    auto f = std::static_pointer_cast<Forwarder>(rt::class_named("RespondsForwarder").new_instance());
    f->target = std::move(target);
    return f;
  }
};

TEST_F(RespondsToTest, RespondToAnswersForMethodsAndTakesTextsOrSymbols) {
  const auto target = rt::class_named("RespondsTarget").new_instance();
  EXPECT_EQ(target->send("respond_to?", "ping"), Value(true));
  EXPECT_EQ(target->send("respond_to?", rt::Symbol("ping")), Value(true));
  EXPECT_EQ(target->send("respond_to?", "nothing"), Value(false));
  // A private method is hidden unless the second argument is true.
  EXPECT_EQ(target->send("respond_to?", "hidden"), Value(false));
  EXPECT_EQ(target->send("respond_to?", "hidden", true), Value(true));
  // A name that is neither text nor symbol raises TypeError.
  EXPECT_THROW(target->send("respond_to?", 3), rt::TypeError);
}

TEST_F(RespondsToTest, RespondToMissingIsConsultedForMessagesTheObjectForwards) {
  const auto forwarder = forwarder_to(rt::class_named("RespondsTarget").new_instance());
  // Every path that asks (C++ callers, values, the message) sees the forwarded message.
  EXPECT_TRUE(forwarder->responds_to("ping"));
  EXPECT_TRUE(rt::responds_to(Value(forwarder), "ping"));
  EXPECT_EQ(forwarder->send("respond_to?", "ping"), Value(true));
  EXPECT_EQ(forwarder->send("ping"), Value("pong"));
  EXPECT_FALSE(forwarder->responds_to("nothing"));
  // With no target, nothing is forwarded, so the answer is false.
  EXPECT_FALSE(forwarder_to(nullptr)->responds_to("ping"));
}

TEST_F(RespondsToTest, LocalMethodsAreTheObjectsOwnAndItsClassesBeyondTheRoot) {
  // An instance of the root class has no local methods at all.
  EXPECT_TRUE(rt::root_class().new_instance()->local_methods().empty());
  const auto forwarder = forwarder_to(nullptr);
  // respond_to_missing? is the root's too, so it is not the object's own.
  EXPECT_EQ(forwarder->local_methods(), (std::vector<rt::Symbol>{"own"}));
  forwarder->define_singleton_method("alpha", [](rt::Object&, rt::Args, const Value&) { return Value(); });
  // The singleton method joins the class's own method in this object's list.
  EXPECT_EQ(forwarder->local_methods(), (std::vector<rt::Symbol>{"alpha", "own"}));
  // Another instance of the class is untouched.
  EXPECT_EQ(forwarder_to(nullptr)->local_methods().size(), 1u);
}

TEST_F(RespondsToTest, DefineMethodOnceKeepsTheFirstDefinitionAndLeavesClassMethodsAlone) {
  const auto object = rt::class_named("RespondsTarget").new_instance();
  auto answering = [](int n) { return [n](rt::Object&, rt::Args, const Value&) { return Value(n); }; };
  EXPECT_TRUE(object->define_method_once("x", answering(1)));
  // The second definition returns false, and the first definition keeps answering.
  EXPECT_FALSE(object->define_method_once("x", answering(2)));
  EXPECT_EQ(object->send("x"), Value(1));
  // Returns false for a name the class already defines, and the class method still answers.
  EXPECT_FALSE(object->define_method_once("ping", answering(3)));
  EXPECT_EQ(object->send("ping"), Value("pong"));
}

}  // namespace
