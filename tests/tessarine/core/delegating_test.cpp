/*
 * Tests the Delegating module. A class includes it in its metaclass and then calls def_delegator
 * with a key path, optionally followed by message names. Unanswered messages are then forwarded to
 * the object that the key path reaches, here the `target` entry of a `holder` dict. With a list,
 * only the listed names are forwarded and no info line is written; without one, every message the
 * delegate answers is forwarded and logged to the terminal. Failures, nil delegates and cycles
 * write an "** Exception **" report to the system log and answer nil. Two shared classes are built
 * once per suite, so later def_delegator calls on them carry over between tests.
 */
#include "tessarine/core/delegating.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

#include "../kit_test_support.hpp"

namespace {

using platform::LogSink;
using rt::Symbol;
using rt::Value;

// The delegate: answers `greet:` and `shout`, and `fail`, which raises.
rt::ObjectRef target(const std::string& name) {
  // Each method reads the `name` field, so results show which delegate answered.
  rt::ObjectRef t = kit_test::instance_of("DelegateTarget", [](rt::Class& cls) {
    cls.def("greet:", [](rt::Object& self, const Value& who) {
      return self.field("name").to_text() + " greets " + who.to_text();
    });
    cls.def("shout", [](rt::Object& self) { return self.field("name").to_text() + "!"; });
    cls.def("fail", [](rt::Object&) -> Value { throw rt::RuntimeError("delegate failed"); });
  });
  t->set_field("name", name);
  return t;
}

// A class extended with Delegating whose instances keep their delegate under `holder.target`.
rt::Class& delegating_class(const std::string& name, std::vector<Value> names) {
  rt::Class& cls = rt::define_class(name);
  // The module goes into the metaclass so that def_delegator can be sent to the class itself.
  cls.metaclass().include(*rt::find_module("Delegating"));
  // The key path goes first and the names follow, the same argument order as the direct calls
  // further down.
  names.insert(names.begin(), "holder.target");
  cls.send_args("def_delegator", names);
  return cls;
}

rt::ObjectRef instance(rt::Class& cls, const Value& delegate) {
  rt::ObjectRef o = cls.new_instance();
  // A nil `delegate` gives an instance whose key path leads to nothing.
  o->set_field("holder", rt::dict({{"target", delegate}}));
  return o;
}

class DelegatingTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite; `listed` forwards only greet: and fail, `unlisted` forwards
  // whatever the delegate answers.
  static void SetUpTestSuite() {
    // The list mixes a Symbol and a plain string, and delegating_methods hands them back just as
    // given.
    listed = &delegating_class("ListedForwarder", {Symbol("greet:"), "fail"});
    unlisted = &delegating_class("OpenForwarder", {});
  }
  static rt::Class* listed;
  static rt::Class* unlisted;
  platform::LogCapture capture;
  // Shortens each system-log line to its report head. For "** Exception ** delegating method
  // 'shout' to holder.target ** detail", the search for " **" starts 16 characters past the
  // prefix, so the cut keeps everything up to ".target". A line with no later " **" is kept whole.
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& text : capture.texts(LogSink::system_log))
      out.push_back(text.substr(0, text.find(" **", text.find("** Exception ** ") + 16)));
    return out;
  }
};
rt::Class* DelegatingTest::listed = nullptr;
rt::Class* DelegatingTest::unlisted = nullptr;

// shout is answered by the delegate, but it is not in the list, so it is reported and answers nil
// instead of being forwarded.
TEST_F(DelegatingTest, AListForwardsExactlyItsNamesWithoutInfoLines) {
  rt::ObjectRef o = instance(*listed, target("ann"));
  EXPECT_EQ(o->send("greet:", "bob"), Value("ann greets bob"));
  EXPECT_EQ(o->send("shout"), Value());  // answered by the delegate, but not listed
  EXPECT_TRUE(capture.texts(LogSink::terminal).size() == 1);
  EXPECT_EQ(reports(), (std::vector<std::string>{"** Exception ** delegating method 'shout' to holder.target"}));
  EXPECT_EQ(listed->send("delegating_methods"), Value(rt::list({Symbol("greet:"), "fail"})));
}

// Each forwarded call writes "delegating call <name>" to the terminal. A message the delegate does
// not answer is reported instead, and this class has no delegating_methods.
TEST_F(DelegatingTest, WithoutAListEveryAnsweredMessageIsForwardedWithAnInfoLine) {
  rt::ObjectRef o = instance(*unlisted, target("ann"));
  EXPECT_EQ(o->send("shout"), Value("ann!"));
  EXPECT_EQ(o->send("greet:", 1), Value("ann greets 1"));
  EXPECT_EQ(o->send("unknown_message"), Value());
  const auto terminal = capture.texts(LogSink::terminal);
  ASSERT_GE(terminal.size(), 2u);
  EXPECT_EQ(terminal[0], "delegating call shout");
  EXPECT_EQ(terminal[1], "delegating call greet:");
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"** Exception ** delegating method 'unknown_message' to holder.target"}));
  EXPECT_FALSE(unlisted->responds_to("delegating_methods"));
}

// The three failing cases are a delegate that raises, a nil delegate behind a list and a nil
// delegate without one. The reports come out in that order, and the first one also carries the
// delegate's own error text.
TEST_F(DelegatingTest, FailuresAreReportedAndAnswerNil) {
  rt::ObjectRef o = instance(*listed, target("ann"));
  EXPECT_EQ(o->send("fail"), Value());
  rt::ObjectRef orphan = instance(*listed, Value());
  EXPECT_EQ(orphan->send("greet:", "x"), Value());  // the delegate is nil
  rt::ObjectRef open_orphan = instance(*unlisted, Value());
  EXPECT_EQ(open_orphan->send("shout"), Value());
  EXPECT_EQ(reports(), (std::vector<std::string>{"** Exception ** delegating method 'fail' to holder.target",
                                                 "** Exception ** delegating method 'greet:' to holder.target",
                                                 "** Exception ** delegating method 'shout' to holder.target"}));
  EXPECT_TRUE(capture.texts(LogSink::system_log)[0].find("delegate failed") != std::string::npos);
}

// With a list, respond_to? answers from the list alone, even while the delegate is nil. Without
// one, it follows the current delegate, and it answers true for `delegate` regardless.
TEST_F(DelegatingTest, RespondToFollowsTheListOrTheDelegate) {
  rt::ObjectRef orphan = instance(*listed, Value());
  EXPECT_TRUE(orphan->send("respond_to?", Symbol("greet:")).truthy());  // before the delegate exists
  EXPECT_FALSE(orphan->send("respond_to?", "shout").truthy());
  rt::ObjectRef open = instance(*unlisted, Value());
  EXPECT_FALSE(open->send("respond_to?", "shout").truthy());
  // The holder dict is changed in place; the next respond_to? already sees the new delegate.
  open->field("holder").as_dict()->set("target", target("cy"));
  EXPECT_TRUE(open->send("respond_to?", "shout").truthy());
  EXPECT_TRUE(open->responds_to("shout"));
  EXPECT_FALSE(open->send("respond_to?", "nothing_answers_this").truthy());
  EXPECT_TRUE(open->send("respond_to?", "delegate").truthy());
}

// The key path is read again for every message, so replacing the target through kvc_set redirects
// the very next send, and `delegate` answers the new object.
TEST_F(DelegatingTest, TheDelegateIsLookedUpForEveryMessage) {
  rt::ObjectRef o = instance(*unlisted, target("ann"));
  EXPECT_EQ(o->send("shout"), Value("ann!"));
  o->send("kvc_set", "holder.target", target("bea"));
  EXPECT_EQ(o->send("shout"), Value("bea!"));
  EXPECT_EQ(o->send("delegate").as_object()->field("name"), Value("bea"));
}

TEST_F(DelegatingTest, ADelegateFoundThroughAFieldOfTheObjectItself) {
  // The key path's first key is a field: reading it asks respond_to? without recursing.
  rt::Class& cls = rt::define_class("FieldForwarder");
  cls.metaclass().include(*rt::find_module("Delegating"));
  // A one-key path: the delegate is the instance's own `helper` field.
  cls.send("def_delegator", "helper");
  rt::ObjectRef o = cls.new_instance();
  o->set_field("helper", target("dee"));
  EXPECT_EQ(o->send("shout"), Value("dee!"));
  EXPECT_TRUE(o->responds_to("shout"));
}

// The cases are a listed object pointing at itself, an open object pointing at itself, and an open
// and a listed object pointing at each other. Every forwarded message and every responds_to for
// shout must answer nil or false, and every report must start with the delegating-method prefix.
TEST_F(DelegatingTest, CyclesAreReportedAndTheMessageAnswersNil) {
  // Each case: the objects point at each other; every message comes back to where it started.
  rt::ObjectRef self_listed = instance(*listed, Value());
  self_listed->field("holder").as_dict()->set("target", self_listed);
  rt::ObjectRef self_open = instance(*unlisted, Value());
  self_open->field("holder").as_dict()->set("target", self_open);
  rt::ObjectRef a = instance(*unlisted, Value());
  rt::ObjectRef b = instance(*listed, a);
  a->field("holder").as_dict()->set("target", b);
  for (const rt::ObjectRef& o : {self_listed, self_open, a, b}) {
    SCOPED_TRACE(o->description());
    EXPECT_EQ(o->send("greet:", "x"), Value());
    EXPECT_EQ(o->send("shout"), Value());
    EXPECT_FALSE(o->responds_to("shout"));
  }
  EXPECT_TRUE(self_listed->responds_to("greet:"));  // listed: true whatever the delegate is
  const auto reported = reports();
  EXPECT_FALSE(reported.empty());
  for (const auto& line : reported) EXPECT_EQ(line.rfind("** Exception ** delegating method '", 0), 0u) << line;
  // The cycle is broken, not remembered: the objects work once they point elsewhere.
  a->field("holder").as_dict()->set("target", target("eve"));
  EXPECT_EQ(a->send("shout"), Value("eve!"));
  EXPECT_EQ(b->send("greet:", "x"), Value("eve greets x"));
}

// method_missing needs the name of the missing message as its argument; without it an
// ArgumentError must be raised.
TEST_F(DelegatingTest, MethodMissingSentWithoutANameRaises) {
  rt::ObjectRef o = instance(*listed, target("ann"));
  EXPECT_THROW(o->send("method_missing"), rt::ArgumentError);
}

// This sends def_delegator a second time to the suite-shared `listed` class; its first key path
// and list must survive. A class that already answers method_missing must refuse def_delegator and
// be left with neither delegate_accessor nor the InstanceMethods mix-in.
TEST_F(DelegatingTest, ASecondDefDelegatorKeepsTheFirstAndAClassAnsweringMethodMissingRaises) {
  listed->send("def_delegator", "other.path", "shout");
  EXPECT_EQ(listed->send("delegate_accessor"), Value("holder.target"));
  EXPECT_EQ(listed->send("delegating_methods"), Value(rt::list({Symbol("greet:"), "fail"})));

  rt::Class& odd = rt::define_class("ClassWithMethodMissing");
  odd.metaclass().include(*rt::find_module("Delegating"));
  odd.def_class("method_missing", [](const Value&) { return Value(); });
  try {
    odd.send("def_delegator", "x");
    ADD_FAILURE() << "no error";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.message(), "method_missing already defined");
  }
  EXPECT_FALSE(odd.responds_to("delegate_accessor"));
  EXPECT_FALSE(odd.includes(*rt::find_module("Delegating::InstanceMethods")));
}

// Including DelegatingStub must add its InstanceMethods to the class and its ClassMethods to the
// metaclass.
TEST(DelegatingStubTest, IncludingItAddsItsEmptyMixIns) {
  rt::Class& cls = rt::define_class("StubUser");
  cls.include(*rt::find_module("DelegatingStub"));
  EXPECT_TRUE(cls.includes(*rt::find_module("DelegatingStub::InstanceMethods")));
  EXPECT_TRUE(cls.metaclass().includes(*rt::find_module("DelegatingStub::ClassMethods")));
}

}  // namespace
