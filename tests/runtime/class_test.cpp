/*
 * Exercises the rt runtime's classes: C++ types registered under runtime names, member functions,
 * free functions and lambdas bound with def so arguments and results are converted, and sends by
 * selector. The tests cover arity and type refusals, factories, the search order among an object's
 * own methods, its class, included modules and superclasses, method_missing, visibility,
 * metaclasses and the classes of plain values. Later tests send numbers unboxed and check that
 * such sends reach the method a boxed send would, through overrides, redefinitions and receivers
 * whose Object part lies at an offset. The registry outlives each test, so most tests define
 * classes under names of their own, while the fixture registers Greeter and LoudGreeter once per
 * suite.
 */
#include "runtime/class.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "runtime/errors.hpp"

namespace {

using namespace rt::literals;
using rt::Value;

// A small C++ class hierarchy registered in the runtime, as kit classes are.
class Greeter : public rt::Object {
 public:
  Greeter() = default;
  // The factory set in SetUpTestSuite passes one string here, as make_instance("named") does
  // below.
  explicit Greeter(std::string name) : name_(std::move(name)) {}
  virtual std::string greet(const std::string& whom) { return "hello " + whom + " from " + name_; }
  // A sender may omit b, so add(1) answers 1 + 100 = 101.
  int add(int a, std::optional<int> b) { return a + b.value_or(100); }
  std::string name_ = "greeter";
};

// Registered with no methods, so greet reaches this override only through the virtual call in
// Greeter's binding.
class LoudGreeter : public Greeter {
 public:
  std::string greet(const std::string& whom) override { return "HELLO " + whom; }
};

// A class whose methods take numbers and truth values, which senders pass without making values.
class Tally : public rt::Object {
 public:
  // Answers the running total after adding, so the sends below read 5, 7 and 8.
  virtual std::int64_t add(std::int64_t amount) { return total_ += amount; }
  std::int64_t total() const { return total_; }

 private:
  std::int64_t total_ = 0;
};

// A DoublingAccount's Account part (and so its Object part) does not start where the object does,
// so reaching it through Object moves `this`.
struct Ledger {
  virtual ~Ledger() = default;
  std::int64_t entries = 0;
};
// Account is DoublingAccount's second base, after the non-empty polymorphic Ledger, so its
// sub-object lies at a nonzero offset.
class Account : public rt::Object {
 public:
  // Virtual, so a send bound to Account::deposit reaches DoublingAccount's override.
  virtual void deposit(std::int64_t amount) { balance += amount; }
  bool overdrawn() { return balance < 0; }
  double share(double parts) { return double(balance) / parts; }
  std::int64_t balance = 0;
};
class DoublingAccount : public Ledger, public Account {
 public:
  // Deposits twice the amount and counts the entry: deposit(-3) lowers the balance by 6 and raises
  // entries by 1.
  void deposit(std::int64_t amount) override {
    Account::deposit(2 * amount);
    ++entries;
  }
};

// A meter whose override answers otherwise, to tell which of the two a send reached.
class Meter : public rt::Object {
 public:
  virtual std::int64_t step(std::int64_t amount) { return amount; }
};
class ReversedMeter : public Meter {
 public:
  // Negates, so -1 instead of 1 shows that a send reached the override.
  std::int64_t step(std::int64_t amount) override { return -amount; }
};

// The receiver comes first and its runtime class names the result, so a LoudGreeter answers
// "LoudGreeter: x!".
Value shout(rt::Object& self, const std::string& text) { return self.rt_class().name() + ": " + text + "!"; }

class ClassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rt::init_runtime();
    greeter = &rt::define_class<Greeter>("Greeter");
    // The factory is what lets make_instance hand a name to Greeter's constructor.
    greeter->set_factory(rt::factory<Greeter, std::string>());
    greeter->def("greet", &Greeter::greet).def("add", &Greeter::add).def("shout", &shout);
    // With Greeter as superclass, LoudGreeter inherits greet, add and shout.
    loud = &rt::define_class<LoudGreeter>("LoudGreeter", greeter);
  }
  static rt::Class* greeter;
  static rt::Class* loud;
};
rt::Class* ClassTest::greeter = nullptr;
rt::Class* ClassTest::loud = nullptr;

TEST_F(ClassTest, TypedMethodsConvertArgumentsAndResults) {
  auto g = rt::make<Greeter>("g1");
  EXPECT_EQ(g->send("greet", "you"), Value("hello you from g1"));
  EXPECT_EQ(g->send("add", 1, 2), Value(3));
  EXPECT_EQ(g->send("add", 1), Value(101));  // a trailing optional may be omitted
  EXPECT_EQ(g->send("shout", "hi"), Value("Greeter: hi!"));
}

TEST_F(ClassTest, WrongArgumentsRaise) {
  auto g = rt::make<Greeter>();
  try {
    g->send("add");
    FAIL();
  } catch (const rt::ArgumentError& e) {
    EXPECT_EQ(e.message(), "wrong number of arguments (given 0, expected 1..2)");
  }
  // add takes one or two arguments, so three raise like zero, and a number where greet wants text
  // raises TypeError.
  EXPECT_THROW(g->send("add", 1, 2, 3), rt::ArgumentError);
  EXPECT_THROW(g->send("greet", 5), rt::TypeError);
}

// A C++ class that cannot be made without arguments, and one whose operations take references.
class Pair : public rt::Object {
 public:
  // No default constructor, so the class has no allocator until a factory is given.
  Pair(int a, int b) : a_(a), b_(b) {}
  int sum() const { return a_ + b_; }

 private:
  int a_, b_;
};

TEST_F(ClassTest, ReferenceParametersRefuseNilNamingTheOperationAndArgument) {
  rt::Class& c = rt::define_class("TakesReferences");
  // ObjectRef, a Greeter reference and ListRef cannot hold nil, so nil is refused with a message
  // naming the selector and the argument's position counted from 1; the optional and Value
  // parameters accept nil.
  c.def("adopt:", [](rt::Object&, const rt::ObjectRef& child) { return child->object_id(); })
      .def("greeter_name:", [](rt::Object&, Greeter& g) { return g.name_; })
      .def("count:of:", [](rt::Object&, int, const rt::ListRef& items) { return std::int64_t(items->size()); })
      .def("maybe:", [](rt::Object&, std::optional<std::shared_ptr<Greeter>> g) { return g.has_value(); })
      .def("any:", [](rt::Object&, const Value& v) { return v.is_nil(); });
  auto o = c.make_instance();
  const struct {
    const char* selector;
    std::vector<Value> args;
    const char* message;
  } refused[] = {
      {"adopt:", {Value()}, "adopt: expects an object as argument 1, got nil"},
      {"greeter_name:", {Value()}, "greeter_name: expects an object as argument 1, got nil"},
      {"count:of:", {Value(1), Value()}, "count:of: expects a list as argument 2, got nil"},
  };
  for (const auto& refusal : refused) {
    try {
      o->send_args(refusal.selector, refusal.args);
      ADD_FAILURE() << refusal.selector;
    } catch (const rt::TypeError& e) {
      EXPECT_EQ(e.message(), refusal.message);
    }
  }
  // Parameters that may be nil say so in their type.
  EXPECT_EQ(o->send("maybe:", Value()), Value(false));
  EXPECT_EQ(o->send("maybe:", rt::make<Greeter>()), Value(true));
  EXPECT_EQ(o->send("any:", Value()), Value(true));
  EXPECT_THROW(o->send("greeter_name:", o), rt::TypeError);  // the wrong kind of object
}

TEST_F(ClassTest, RawMethodsTakeTheArgumentsTheirSelectorOrDeclarationSays) {
  rt::Class& c = rt::define_class("RawArity");
  // Answers the argument count, so each send shows how many arguments reached the method.
  const auto count = [](rt::Object&, rt::Args args, const Value&) { return Value(static_cast<int>(args.size())); };
  // Arity follows the selector: one argument per colon, so two:args: takes 2; a trailing = takes
  // one; a plain name takes any number unless an Arity is given.
  c.define_method("two:args:", count);
  c.define_method("value=", count);
  c.define_method("anything", count);
  c.define_method("one_or_two", count, rt::Arity::between(1, 2));
  // An unknown selector reaches this with its symbol as args[0]; sent with no arguments it is
  // refused as needing one or more.
  c.define_value_method("method_missing", [](const Value&, rt::Args args, const Value&) { return args[0]; });
  auto o = c.make_instance();
  EXPECT_EQ(o->send("two:args:", 1, 2), Value(2));
  EXPECT_EQ(o->send("value=", 1), Value(1));
  EXPECT_EQ(o->send("anything"), Value(0));
  EXPECT_EQ(o->send("anything", 1, 2, 3), Value(3));
  EXPECT_EQ(o->send("one_or_two", 1, 2), Value(2));
  EXPECT_EQ(o->send("unknown"), Value(rt::Symbol("unknown")));
  try {
    o->send("two:args:", 1);
    FAIL();
  } catch (const rt::ArgumentError& e) {
    EXPECT_EQ(e.message(), "wrong number of arguments (given 1, expected 2)");
  }
  EXPECT_THROW(o->send("value="), rt::ArgumentError);
  EXPECT_THROW(o->send("one_or_two"), rt::ArgumentError);
  EXPECT_THROW(o->send("one_or_two", 1, 2, 3), rt::ArgumentError);
  try {
    o->send("method_missing");
    FAIL();
  } catch (const rt::ArgumentError& e) {
    EXPECT_EQ(e.message(), "wrong number of arguments (given 0, expected 1+)");
  }
  // A singleton method's arity follows its selector too: own: takes exactly one.
  o->define_singleton_method("own:", count);
  EXPECT_THROW(o->send("own:"), rt::ArgumentError);
  EXPECT_EQ(o->send("own:", 1), Value(1));
}

TEST_F(ClassTest, ClassesWhoseObjectsNeedArgumentsRefuseToMakeOthers) {
  rt::Class& pair = rt::define_class<Pair>("Pair");
  pair.def("sum", &Pair::sum);
  rt::Class& sub = rt::define_class("PairSub", &pair);
  for (rt::Class* c : {&pair, &sub}) {
    try {
      // Neither Pair nor its runtime subclass has a factory yet, so both refuse to make an
      // instance.
      c->new_instance();
      ADD_FAILURE() << c->name();
    } catch (const rt::TypeError& e) {
      EXPECT_EQ(e.message(), "allocator undefined for " + c->name());
    }
  }
  // A plain object never reaches Pair's operations.
  auto plain = rt::root_class().new_instance();
  // Pair's bound sum checks the receiver's C++ type, so a plain object raises TypeError instead of
  // being read as a Pair.
  EXPECT_THROW(pair.find_method("sum")->invoke(*plain, {}, Value()), rt::TypeError);
  // A factory given later is used, by the class and its subclasses.
  pair.set_factory(rt::factory<Pair, int, int>());
  // The subclass finds the factory set later on Pair: 2 + 3 = 5.
  EXPECT_EQ(sub.make_instance(2, 3)->send("sum"), Value(5));
  // Defining Pair again reopens the same class and keeps its factory.
  EXPECT_EQ(rt::define_class<Pair>("Pair").make_instance(1, 1)->send("sum"), Value(2));  // reopening keeps it
}

TEST_F(ClassTest, EveryValueAnswersItsClassAndTextsTheirLength) {
  auto g = rt::make<Greeter>();
  EXPECT_EQ(g->send("class"), Value(greeter->self()));
  EXPECT_EQ(rt::send(Value("h\u00e9llo"), "class"), Value(rt::value_class(rt::Kind::text).self()));
  EXPECT_EQ(greeter->send("class"), Value(rt::class_named("Class").self()));
  // Length counts characters: é takes two bytes in UTF-8, yet "héllo" has length 5.
  EXPECT_EQ(rt::send(Value("h\u00e9llo"), "length"), Value(5));
  EXPECT_EQ(rt::send(Value(""), "length"), Value(0));
}

TEST_F(ClassTest, CallableParametersTakeObjectsThatAnswerCall) {
  rt::Class& named = rt::define_class("CallableObject");
  named.define_method("call", [](rt::Object&, rt::Args args, const Value&) { return Value(int(args.size())); });
  rt::Class& runner = rt::define_class("CallableRunner");
  runner.def("run:", [](rt::Object&, const rt::CallableRef& fn) { return fn->call(std::array<Value, 2>{1, 2}); });
  auto r = runner.make_instance();
  // The object's call receives the two arguments and answers 2; the wrapped lambda answers 2 * 10
  // = 20; receivers that do not answer call, a Greeter or nil, are refused.
  EXPECT_EQ(r->send("run:", named.make_instance()), Value(2));
  EXPECT_EQ(r->send("run:", rt::callable([](rt::Args args) { return Value(int(args.size()) * 10); })), Value(20));
  EXPECT_THROW(r->send("run:", rt::make<Greeter>()), rt::TypeError);
  EXPECT_THROW(r->send("run:", Value()), rt::TypeError);
}

TEST_F(ClassTest, SendReachesTheCxxOverride) {
  // LoudGreeter registers nothing itself: its C++ override is its redefinition.
  auto l = rt::make<LoudGreeter>();
  EXPECT_EQ(&l->rt_class(), loud);
  // The binding of Greeter::greet calls virtually, so LoudGreeter's C++ override answers.
  EXPECT_EQ(l->send("greet", "you"), Value("HELLO you"));
  EXPECT_EQ(l->send("shout", "x"), Value("LoudGreeter: x!"));
}

TEST_F(ClassTest, RegistryFindsClassesByNameAndMakesInstances) {
  rt::Class& c = rt::class_named("Greeter");
  EXPECT_EQ(&c, greeter);
  auto obj = c.make_instance("named");
  EXPECT_EQ(obj->send("greet", "x"), Value("hello x from named"));
  // find_class answers null for an unknown name, while class_named raises NameError.
  EXPECT_EQ(rt::find_class("NoSuchClass"), nullptr);
  try {
    rt::class_named("NoSuchClass");
    FAIL();
  } catch (const rt::NameError& e) {
    EXPECT_EQ(e.message(), "uninitialized constant NoSuchClass");
  }
}

TEST_F(ClassTest, RuntimeSubclassUsesTheCxxFactoryAndCanRedefine) {
  // The runtime subclass has no C++ type of its own, so make_instance uses Greeter's factory, and
  // the replacement greet takes its receiver as a Greeter.
  rt::Class& sub = rt::define_class("PoliteGreeter", greeter);
  sub.def("greet", [](Greeter& self, const std::string& whom) { return "good day " + whom + ", " + self.name_; });
  auto obj = sub.make_instance("p");
  EXPECT_EQ(&obj->rt_class(), &sub);
  EXPECT_TRUE(obj->is_a(*greeter));
  EXPECT_TRUE(obj->is_a("NSObject"));
  EXPECT_EQ(obj->send("greet", "sir"), Value("good day sir, p"));
  EXPECT_EQ(obj->send("add", 1, 1), Value(2));  // inherited
}

TEST_F(ClassTest, LaterDefinitionReplacesEarlier) {
  rt::Class& c = rt::define_class("Replaced");
  c.def("who", [](rt::Object&) { return "first"; });
  // The second def replaces the first.
  c.def("who", [](rt::Object&) { return "second"; });
  EXPECT_EQ(c.make_instance()->send("who"), Value("second"));
}

TEST_F(ClassTest, UnknownMessagesRaiseNamingSelectorAndReceiver) {
  auto g = rt::make<Greeter>();
  try {
    g->send("fly");
    FAIL();
  } catch (const rt::NoMethodError& e) {
    EXPECT_EQ(e.message(), "undefined method `fly' for " + g->description());
    EXPECT_EQ(e.class_name(), "NoMethodError");
  }
  // A nil receiver raises NilReceiverError, which the block below catches as a NoMethodError
  // naming nil.
  EXPECT_THROW(rt::send(Value(), "fly"), rt::NilReceiverError);
  try {
    rt::send(Value(), "fly");
  } catch (const rt::NoMethodError& e) {  // a nil receiver's error is also an undefined method
    EXPECT_EQ(e.message(), "undefined method `fly' for nil");
  }
}

TEST_F(ClassTest, MethodMissingAsAMethodOrAnOverride) {
  rt::Class& tracer = rt::define_class("Tracer");
  // method_missing gets the selector first, then the sent arguments, so 1 and 2 give "with 2".
  tracer.def("method_missing", [](rt::Object&, rt::Args args, const Value&) {
    return Value("traced " + args[0].to_text() + " with " + std::to_string(args.size() - 1));
  });
  auto t = tracer.make_instance();
  EXPECT_EQ(t->send("anything", 1, 2), Value("traced anything with 2"));
  // responds_to does not consult method_missing.
  EXPECT_FALSE(t->responds_to("anything"));
}

TEST_F(ClassTest, ModulesAreIncludedWithHookAndSearchOrder) {
  rt::Module& first = rt::define_module("FirstMixin");
  rt::Module& second = rt::define_module("SecondMixin");
  first.def("who", [](rt::Object&) { return "first"; });
  second.def("who", [](rt::Object&) { return "second"; });
  first.def("only_first", [](rt::Object&) { return 1; });

  // The hook receives the including class and may include more.
  rt::Module& nested = rt::define_module("NestedMixin");
  nested.def("nested", [](rt::Object&) { return "nested"; });
  std::vector<std::string> hooked;
  // The hook is a singleton method of the module; it receives the including class and includes
  // NestedMixin into it.
  first.define_singleton_method("included:", [&](rt::Object&, rt::Args a, const Value&) {
    hooked.push_back(a[0].to_text());
    a[0].as<rt::Module>()->include(rt::define_module("NestedMixin"));
    return Value();
  });

  // A class of its own each run: the registry outlives a repeated run, and the hook fires on first inclusion.
  static int runs = 0;
  // Each run needs a new class, since one that already includes FirstMixin would not fire the hook
  // again.
  const std::string host_name = "MixinHost" + std::to_string(++runs);
  rt::Class& host = rt::define_class(host_name);
  // Including first again neither moves it ahead of second nor fires the hook a second time.
  host.include(first).include(second).include(first);  // a second include changes nothing
  auto h = host.make_instance();
  EXPECT_EQ(h->send("who"), Value("second"));  // last included first
  EXPECT_EQ(h->send("only_first"), Value(1));
  EXPECT_EQ(h->send("nested"), Value("nested"));
  EXPECT_EQ(hooked, std::vector<std::string>{host_name});
  EXPECT_TRUE(host.includes(first));
  // Methods defined on a module after inclusion are seen.
  first.def("late", [](rt::Object&) { return "late"; });
  // Modules are searched at send time, so a method added after inclusion is found.
  EXPECT_TRUE(h->responds_to("late"));
}

TEST_F(ClassTest, PrivateMethodsAreHiddenFromRespondsToAndPublicSend) {
  rt::Class& c = rt::define_class("WithPrivate");
  c.def(
      "secret", [](rt::Object&) { return 42; }, rt::Visibility::private_);
  auto obj = c.make_instance();
  // responds_to sees a private method only with its second argument true; send reaches it but
  // public_send refuses.
  EXPECT_FALSE(obj->responds_to("secret"));
  EXPECT_TRUE(obj->responds_to("secret", true));
  EXPECT_EQ(obj->send("secret"), Value(42));
  EXPECT_THROW(obj->public_send("secret"), rt::NoMethodError);
  // The listing with private methods names secret, while the public listing comes back empty.
  auto names = c.instance_methods(true, true);
  EXPECT_NE(std::find(names.begin(), names.end(), rt::Symbol("secret")), names.end());
  EXPECT_TRUE(c.instance_methods(true).empty());
}

TEST_F(ClassTest, ClassLevelMethodsAreInheritedThroughMetaclasses) {
  rt::Class& base = rt::define_class("WithClassMethod");
  // Defined on the metaclass, inherited by subclasses, with self the class receiving the send, so
  // each answers with its own name.
  base.def_class("answer", [](rt::Object& self) { return self.description() + " answers"; });
  rt::Class& sub = rt::define_class("WithClassMethodSub", &base);
  EXPECT_EQ(base.send("answer"), Value("WithClassMethod answers"));
  EXPECT_EQ(sub.send("answer"), Value("WithClassMethodSub answers"));
  EXPECT_FALSE(base.make_instance()->responds_to("answer"));
}

TEST_F(ClassTest, PerObjectMethodsAndRuntimeDefinedMethods) {
  auto a = rt::make<Greeter>();
  auto b = rt::make<Greeter>();
  a->define_singleton_method("only_me", [](rt::Object&, rt::Args, const Value&) { return Value("a"); });
  EXPECT_TRUE(a->responds_to("only_me"));
  EXPECT_FALSE(b->responds_to("only_me"));

  rt::Class& c = rt::define_class("FromCallable");
  c.define_method_from("twice", rt::callable([](rt::Args args) {
                         // A method made from a callable receives the receiver as args[0] and the
                         // sent arguments after it, so 21 doubles to 42.
                         EXPECT_TRUE(args[0].is(rt::Kind::object));  // the receiver comes first
                         return args[1].as_int() * 2;
                       }));
  EXPECT_EQ(c.make_instance()->send("twice", 21), Value(42));
}

TEST_F(ClassTest, ValuesAnswerTheMethodsOfTheirValueClass) {
  // A method on the text value class reaches every text value, but a list lacks it.
  rt::value_class(rt::Kind::text).def("shouted", [](const Value& self) { return self.as_text() + "!"; });
  EXPECT_EQ(rt::send(Value("hi"), "shouted"), Value("hi!"));
  EXPECT_TRUE(rt::responds_to(Value("hi"), "shouted"));
  EXPECT_THROW(rt::send(Value(rt::list()), "shouted"), rt::NoMethodError);
  // Methods on the root reach values too when written for any receiver.
  rt::root_class().def("kind_text", [](const Value& self) { return std::string(rt::kind_name(self.kind())); });
  EXPECT_EQ(rt::send(Value(rt::list()), "kind_text"), Value("list"));
  EXPECT_EQ(rt::make<Greeter>()->send("kind_text"), Value("object"));
}

std::string joined(const std::string& a, std::optional<std::string> b) { return a + "+" + b.value_or("none"); }

TEST_F(ClassTest, ModuleOperationsConvertLikeMethodsAndIgnoreTheirReceiver) {
  rt::Module& module = rt::define_module("WithOperations");
  // module_function ignores the receiver and converts like def: no arguments raise ArgumentError,
  // a number for text raises TypeError, and a missing second argument gives "a+none".
  module.define_singleton_method("join:with:", rt::module_function(joined));
  EXPECT_EQ(module.send("join:with:", "a", "b"), Value("a+b"));
  EXPECT_EQ(module.send("join:with:", "a"), Value("a+none"));
  EXPECT_THROW(module.send("join:with:"), rt::ArgumentError);
  EXPECT_THROW(module.send("join:with:", 1), rt::TypeError);
}

TEST_F(ClassTest, DescriptionsNameTheClass) {
  auto g = rt::make<Greeter>();
  EXPECT_EQ(g->description(), "#<Greeter:" + rt::address_text(g.get()) + ">");
  EXPECT_EQ(Value(g).to_text(), g->description());
  EXPECT_EQ(greeter->description(), "Greeter");
  // Addresses read as the C library prints a pointer.
  for (const std::uintptr_t address :
       {std::uintptr_t{1}, std::uintptr_t{0xdeadbeef}, reinterpret_cast<std::uintptr_t>(g.get()), ~std::uintptr_t{0}}) {
    char printed[32];
    std::snprintf(printed, sizeof printed, "%p", reinterpret_cast<const void*>(address));
    // address_text must print each address as %p does, from 1 up to all bits set.
    EXPECT_EQ(rt::address_text(reinterpret_cast<const void*>(address)), printed);
  }
}

TEST_F(ClassTest, UnregisteredCxxClassIsReported) {
  struct Unregistered : rt::Object {};
  // make succeeds for a type never registered; only asking for its runtime class raises TypeError.
  auto u = rt::make<Unregistered>();
  EXPECT_THROW(u->rt_class(), rt::TypeError);
}

TEST_F(ClassTest, DefiningMethodsWhileOtherThreadsSendIsSafe) {
  rt::Class& c = rt::define_class("Concurrent");
  c.def("value", [](rt::Object&) { return 1; });
  auto obj = c.make_instance();
  std::atomic<bool> stop{false};
  std::atomic<long> sends{0};
  std::vector<std::thread> senders;
  // Four threads send value while the main thread redefines it; each send must answer the old 1 or
  // the new 2.
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&] {
      while (!stop) {
        Value v = obj->send("value");
        ASSERT_TRUE(v == Value(1) || v == Value(2));
        ++sends;
      }
    });
  while (sends == 0) std::this_thread::yield();
  // Starting after the first send makes the 200 redefinitions and added selectors overlap running
  // senders.
  for (int i = 0; i < 200; ++i) {
    c.def("value", [](rt::Object&) { return 2; });
    c.def(rt::Symbol("extra_" + std::to_string(i)), [](rt::Object&) { return 0; });
  }
  stop = true;
  for (auto& t : senders) t.join();
  EXPECT_GT(sends.load(), 0);
  // Once the threads stop, the last definition answers.
  EXPECT_EQ(obj->send("value"), Value(2));
}

TEST_F(ClassTest, NumbersSentAsTheyAreReachTheMethodTheirValuesWould) {
  rt::Class& tally_class = rt::define_class<Tally>("Tally");
  tally_class.def("add:", &Tally::add).def("total", &Tally::total);
  tally_class.def("scaled:negated:", [](Tally& self, double factor, bool negated) {
    return (negated ? -factor : factor) * double(self.total());
  });
  const auto tally = rt::make<Tally>();
  const std::int64_t amount = 5;
  // A std::int64_t is sent as it is: 0 + 5 = 5.
  EXPECT_EQ(tally->send("add:", amount), Value(5));
  EXPECT_EQ(tally->send("add:", 2), Value(7));  // an int is boxed: the parameter is 64 bits
  EXPECT_EQ(tally->send("add:", Value(1)), Value(8));
  // The total 8 times 0.5, negated, gives -4.0.
  EXPECT_EQ(tally->send("scaled:negated:", 0.5, true), Value(-4.0));

  // A definition made after a send is the one the next send reaches, on every path.
  tally_class.def("add:", [](Tally& self, std::int64_t amount) { return self.total() - amount; });
  // The replacement subtracts without storing, so the total stays 8: 8 - 5 = 3 and 8 - 2 = 6.
  EXPECT_EQ(tally->send("add:", amount), Value(3));
  EXPECT_EQ(tally->send("add:", 2), Value(6));

  // An object's own method comes before its class's.
  const auto other = rt::make<Tally>();
  // A fresh Tally's total is 0, so 0 - 5 = -5.
  EXPECT_EQ(other->send("add:", amount), Value(-5));
  other->define_singleton_method("add:", [](rt::Object&, rt::Args, const Value&) { return Value("own"); });
  EXPECT_EQ(other->send("add:", amount), Value("own"));
  // The singleton method affects only other.
  EXPECT_EQ(tally->send("add:", amount), Value(3));

  // A receiver of another C++ class is refused as a boxed send refuses it.
  const rt::ObjectRef stranger = rt::make<rt::Object>();
  // A plain Object given Tally's class is no Tally, so unboxed and boxed sends both raise
  // TypeError, though it responds to add:.
  stranger->set_rt_class(&tally_class);
  EXPECT_THROW(stranger->send("add:", amount), rt::TypeError);
  EXPECT_THROW(stranger->send("add:", 2), rt::TypeError);
  EXPECT_TRUE(stranger->responds_to("add:"));
}

TEST_F(ClassTest, MemberFunctionsSentNumbersAsTheyAreReachTheirOwnObjectAndOverrides) {
  rt::Class& account_class = rt::define_class<Account>("Account");
  account_class.def("deposit:", &Account::deposit).def("overdrawn", &Account::overdrawn).def("share:", &Account::share);
  rt::define_class<DoublingAccount>("DoublingAccount", &account_class);
  const auto plain = rt::make<Account>();
  const auto doubling = rt::make<DoublingAccount>();
  // Turns about, so that each send finds the other's C++ type in the senders' cache, then its own.
  for (int i = 0; i < 2; ++i) {
    // deposit returns void, which answers nil.
    EXPECT_EQ(plain->send("deposit:", std::int64_t{-3}), Value());
    EXPECT_EQ(doubling->send("deposit:", std::int64_t{-3}), Value());
    EXPECT_EQ(doubling->send("deposit:", std::int64_t{-3}), Value());
  }
  // Two turns of -3 give -6 for the plain account; the doubling account gets four doubled
  // deposits, 4 × -6 = -24, with 4 entries.
  EXPECT_EQ(plain->balance, -6);
  EXPECT_EQ(doubling->balance, -24);
  EXPECT_EQ(doubling->entries, 4);
  EXPECT_EQ(plain->send("overdrawn"), Value(true));
  // -24 / 4.0 = -6.0, reached through the Account part at its offset.
  EXPECT_EQ(doubling->send("share:", 4.0), Value(-6.0));
}

TEST_F(ClassTest, ReceiversOfOneClassButAnotherCxxTypeReachTheirOwnOverride) {
  rt::Class& meter_class = rt::define_class<Meter>("Meter");
  meter_class.def("step:", &Meter::step);
  const rt::ObjectRef plain = rt::make<Meter>();
  // Given the class although of another C++ type, as a runtime subclass's factory does.
  const rt::ObjectRef given = rt::make<ReversedMeter>();
  given->set_rt_class(&meter_class);
  const std::int64_t one = 1;
  struct Step {
    const rt::ObjectRef* receiver;
    std::int64_t expected;
  };
  // In turns, so that each finds the senders' cache made for the one before.
  for (const auto& [receiver, expected] :
       {Step{&plain, 1}, Step{&given, -1}, Step{&plain, 1}, Step{&given, -1}, Step{&given, -1}})
    EXPECT_EQ((*receiver)->send("step:", one), Value(expected));
  // A second C++ type registered for the class after sends were cached for the first.
  rt::define_class<ReversedMeter>("Meter");
  // With ReversedMeter registered under Meter too, make gives it Meter's class, and its sends
  // still reach its own override.
  const rt::ObjectRef registered = rt::make<ReversedMeter>();
  for (const auto& [receiver, expected] :
       {Step{&plain, 1}, Step{&registered, -1}, Step{&plain, 1}, Step{&registered, -1}, Step{&registered, -1}})
    EXPECT_EQ((*receiver)->send("step:", one), Value(expected));
  EXPECT_EQ(&registered->rt_class(), &meter_class);
}

}  // namespace
