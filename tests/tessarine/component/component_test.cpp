/*
 * Tests QLFComponent and the ComponentClient module through a small client class whose settings
 * live in a dict field. Registering a component class builds an instance for the client, injects
 * the given collaborators as fields, chains its event methods onto that client object and then
 * runs its on_setup. After that, an event sent to the client runs the components newest first and
 * the client's own method last. Components keep their settings in the client's store under keys
 * prefixed with their class name. The test classes defined here are created once per process, and
 * `trace` is global.
 */
#include "tessarine/component/component.hpp"

#include <gtest/gtest.h>

#include <memory>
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

// What the event operations ran, in order.
std::vector<std::string> trace;

void record(const std::string& what) { trace.push_back(what); }

// A client with a settings store of its own and the event operation `on_active`.
rt::Class& client_class() {
  // Class names are global in the runtime, so the class is built once on first use and reused by
  // every test.
  static rt::Class& cls = []() -> rt::Class& {
    rt::Class& c = rt::define_class("ComponentTestClient");
    c.include(*rt::find_module("ComponentClient"));
    // default and set_default go to the `store` dict, which new_client sets before any call.
    // components answers the `entries` field that setup_components: reads.
    c.def("default", [](rt::Object& self, const Value& key) { return self.field("store").as_dict()->get(key); });
    c.def("set_default", [](rt::Object& self, const Value& key, const Value& value) {
      self.field("store").as_dict()->set(key, value);
    });
    c.def("components", [](rt::Object& self) { return self.field("entries"); });
    // The client's own on_active; a chain runs it last, and its answer is the event's answer.
    c.def("on_active", [](rt::Object&) {
      record("client");
      return Value("client's answer");
    });
    return c;
  }();
  return cls;
}

rt::ObjectRef new_client() {
  rt::ObjectRef client = client_class().new_instance();
  client->set_field("store", rt::dict());
  return client;
}

rt::Class& component_class(const std::string& name, rt::Class* base = nullptr) {
  // An existing class is returned as it stands, so a later call's base is ignored; otherwise the
  // base defaults to QLFComponent.
  if (rt::Class* existing = rt::find_class(name)) return *existing;
  rt::Class& c = rt::define_class(name, base ? base : rt::find_class("QLFComponent"));
  // The answer "<name> ready" is what register: answers.
  c.def("on_setup", [name](rt::Object&) {
    record(name + " setup");
    return Value(name + " ready");
  });
  c.def("on_active", [name](rt::Object&) {
    record(name);
    return Value(name + "'s answer");
  });
  return c;
}

// The test components' settings: `shown` with a postflight, `plain` without one.
rt::Class& settings_component() {
  rt::Class& c = component_class("SettingsTestComponent");
  c.def("defaults_spec", [](rt::Object&) {
    // The postflight is named so that its log line can be checked, and it records the stored
    // value's text, for example "postflight true".
    auto postflight = rt::callable([](rt::Args args) { record("postflight " + args[0].to_text()); }, "#<Proc:shown>");
    return rt::dict({{Symbol("shown"), rt::dict({{Symbol("postflight"), postflight}})},
                     {Symbol("plain"), rt::dict({{Symbol("preference_spec"), rt::dict()}})}});
  });
  // Sent by if_enabled: when its setting allows it.
  c.def("greet:", [](rt::Object&, const Value& who) { return "hello " + who.to_text(); });
  return c;
}

class ComponentTest : public ::testing::Test {
 protected:
  // `trace` is shared by all tests, so it is emptied before each one.
  void SetUp() override { trace.clear(); }
  platform::LogCapture capture;
  std::vector<std::string> infos() { return capture.texts(LogSink::terminal); }
};

TEST_F(ComponentTest, RegisterInjectsCollaboratorsBeforeChainingAndSettingUp) {
  rt::ObjectRef client = new_client();
  rt::ObjectRef view = kit_test::instance_of("CollaboratorTestView", [](rt::Class&) {});
  rt::Class& cls = component_class("FirstTestComponent");
  EXPECT_EQ(client->send("register:", Value(cls.self()), rt::dict({{Symbol("web_view"), view}})),
            Value("FirstTestComponent ready"));

  const Value component = client->send("component:", Value(cls.self()));
  ASSERT_TRUE(component.if_a<tessarine::Component>());
  EXPECT_EQ(component.as_object()->field("web_view"), Value(view));
  EXPECT_EQ(rt::send(component, "client"), Value(client));
  EXPECT_EQ(client->send("registered_components"), Value(rt::list({component})));
  const std::string self = component.as_object()->description();
  // The info lines fix the order: the collaborator is injected first, then on_active is chained,
  // then the client is found to have no on_setup, and only then is the component set up.
  EXPECT_EQ(infos(), (std::vector<std::string>{
                         self + ": injected " + view->description() + " as web_view",
                         "chained #<Method: " + self + ".on_active> to on_active",
                         "no method on_setup found on client.",
                         "setting up " + self,
                     }));
  EXPECT_EQ(trace, std::vector<std::string>{"FirstTestComponent setup"});
}

TEST_F(ComponentTest, ChainedEventsRunLastRegisteredFirstAndTheClientsOwnLast) {
  rt::ObjectRef client = new_client();
  client->send("register:", Value(component_class("FirstTestComponent").self()), Value());
  client->send("register:", Value(component_class("SecondTestComponent").self()), Value());
  // Registration ran each component's setup; clearing here leaves only the event's own trace.
  trace.clear();
  EXPECT_EQ(client->send("on_active"), Value("client's answer"));
  // The answer is the client's own, even though both components ran before it, newest first.
  EXPECT_EQ(trace, (std::vector<std::string>{"SecondTestComponent", "FirstTestComponent", "client"}));
  // Another client of the class is not changed: the chain is this object's alone.
  trace.clear();
  new_client()->send("on_active");
  EXPECT_EQ(trace, std::vector<std::string>{"client"});
}

TEST_F(ComponentTest, AClientThatDelegatesTheEventIsChainedAndStillDelegates) {
  static rt::Class& delegating = []() -> rt::Class& {
    rt::Class& c = rt::define_class("ComponentTestDelegatingClient");
    c.include(*rt::find_module("ComponentClient"));
    c.metaclass().include(*rt::find_module("Delegating"));
    // As the expectations below show, on_active on this client reaches the object in its `helper`
    // field, and the chained component still runs in front of it.
    c.send("def_delegator", "helper");
    return c;
  }();
  rt::ObjectRef helper = kit_test::instance_of("ComponentTestHelper", [](rt::Class& c) {
    c.def("on_active", [](rt::Object&) {
      record("helper");
      return Value("helper's answer");
    });
  });
  rt::ObjectRef client = delegating.new_instance();
  client->set_field("helper", helper);
  client->send("register:", Value(component_class("FirstTestComponent").self()), Value());
  trace.clear();
  EXPECT_EQ(client->send("on_active"), Value("helper's answer"));
  EXPECT_EQ(trace, (std::vector<std::string>{"FirstTestComponent", "helper"}));
}

TEST_F(ComponentTest, EventMethodsAreTheComponentsOwnOnOperationsNeverTheRootClasss) {
  rt::Class& cls = component_class("RootNamesTestComponent");
  // Defining a root-class name again does not make it an event operation either.
  cls.def("on_main", [](rt::Object&) { return Value("mine"); });
  rt::ObjectRef client = new_client();
  client->send("register:", Value(cls.self()), Value());
  const Value component = client->send("component:", Value(cls.self()));
  // Only on_active and on_setup count; on_main, though defined on the component, is not an event
  // method.
  EXPECT_EQ(rt::send(component, "event_methods"), Value(rt::list({Symbol("on_active"), Symbol("on_setup")})));
  // A chained operation is the client's own (a method without an owning class).
  EXPECT_EQ(client->method_for(Symbol("on_active"))->owner, nullptr);
  // Names from the root class keep their owning class, so they were not chained.
  for (const char* root_name : {"on_main", "on_main_async"})
    EXPECT_NE(client->method_for(Symbol(root_name))->owner, nullptr) << root_name;
}

TEST_F(ComponentTest, ConstructionWithoutCollaboratorsSetsNoFieldAndANilObjectStopsInjection) {
  rt::ObjectRef client = new_client();
  rt::Class& cls = component_class("FirstTestComponent");
  // Before registration, component: answers nil and nothing is registered.
  EXPECT_EQ(client->send("component:", Value(cls.self())), Value());
  EXPECT_EQ(client->send("registered_components"), Value(rt::list()));

  rt::ObjectRef component = cls.make_instance(client);
  EXPECT_FALSE(component->has_field("web_view"));
  try {
    // Entries are injected in order until a nil one raises: a is set, b stops the injection, and c
    // is never reached.
    component->send("inject_collaborators:", rt::dict({{"a", 1}, {Symbol("b"), Value()}, {"c", 3}}));
    FAIL() << "no error";
  } catch (const rt::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "nil obj for b");
  }
  EXPECT_EQ(component->field("a"), Value(1));
  EXPECT_FALSE(component->has_field("c"));
  // A false collaborator is refused as well.
  EXPECT_THROW(cls.make_instance(client, rt::dict({{"x", false}})), rt::RuntimeError);
}

TEST_F(ComponentTest, ComponentOfABaseClassFindsTheFirstDerivedComponent) {
  rt::ObjectRef client = new_client();
  rt::Class& base = component_class("BaseTestComponent");
  rt::Class& derived = component_class("DerivedTestComponent", &base);
  client->send("register:", Value(component_class("FirstTestComponent").self()), Value());
  client->send("register:", Value(derived.self()), Value());
  // Asking for a base class finds the registered instance of a class derived from it. Asking for
  // QLFComponent itself answers the first one registered, FirstTestComponent.
  const Value found = client->send("component:", Value(base.self()));
  ASSERT_FALSE(found.is_nil());
  EXPECT_TRUE(found.as_object()->is_a(derived));
  EXPECT_EQ(client->send("component:", Value(rt::find_class("QLFComponent")->self())),
            client->send("component:", Value(component_class("FirstTestComponent").self())));
}

TEST_F(ComponentTest, SetupComponentsReportsAFailingEntryAndGoesOn) {
  rt::ObjectRef client = new_client();
  // Defined once per process, with no on_setup of its own.
  rt::Class& no_setup = rt::find_class("NoSetupTestComponent")
                            ? *rt::find_class("NoSetupTestComponent")
                            : rt::define_class("NoSetupTestComponent", rt::find_class("QLFComponent"));
  rt::Class& first = component_class("FirstTestComponent");
  const Value without_setup = rt::dict({{Symbol("module"), Value(no_setup.self())}});
  const Value missing = rt::dict({{Symbol("module"), "NoSuchClass"}});
  // The entries are a class without on_setup, a class name that does not exist, and a working
  // class. The first two each give one system-log warning, and setup still reaches the third.
  client->set_field("entries", rt::list({without_setup, missing, rt::dict({{Symbol("module"), Value(first.self())}})}));
  client->send("setup_components:");

  EXPECT_EQ(trace, std::vector<std::string>{"FirstTestComponent setup"});
  const auto warnings = capture.texts(LogSink::system_log);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("** Exception ** registering " + without_setup.to_text()), std::string::npos);
  EXPECT_NE(warnings[0].find("on_setup"), std::string::npos);
  EXPECT_NE(warnings[1].find("** Exception ** registering " + missing.to_text()), std::string::npos);
  const auto lines = infos();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "assembled component FirstTestComponent into " + client->description()),
      lines.end());
  // The failed set-up's component stays registered.
  EXPECT_EQ(client->send("registered_components").as_list()->size(), 2u);
}

TEST_F(ComponentTest, SettingsLiveUnderTheClassNameAndPostflightsRunAfterStoring) {
  rt::ObjectRef client = new_client();
  rt::ObjectRef component = settings_component().make_instance(client);
  struct Case {
    Value key;
    Value expected;
  };
  // A nil or false key answers the bare class name; any other key is appended after a dot.
  for (const Case& c : {Case{Value(), Symbol("SettingsTestComponent")}, Case{false, Symbol("SettingsTestComponent")},
                        Case{Symbol("downloads_path"), Symbol("SettingsTestComponent.downloads_path")},
                        Case{"shown", Symbol("SettingsTestComponent.shown")}})
    EXPECT_EQ(component->send("full_key:", c.key), c.expected) << c.key.inspect();
  EXPECT_EQ(component->send("full_key:"), Value(Symbol("SettingsTestComponent")));

  // shown has a postflight, plain has a spec without one, and unlisted has no spec entry. All
  // three are stored, but only shown runs code.
  component->send("update_default:", Symbol("shown"), true);
  component->send("update_default:", Symbol("plain"), 7);
  component->send("update_default:", Symbol("unlisted"), "x");
  client->send("set_default", Symbol("SettingsTestComponent"), "whole");

  EXPECT_EQ(trace, std::vector<std::string>{"postflight true"});
  // For plain, the line is still logged, with nothing where the postflight's description goes;
  // unlisted logs nothing.
  EXPECT_EQ(infos(), (std::vector<std::string>{"called postflight #<Proc:shown> for default 'shown'",
                                               "called postflight  for default 'plain'"}));
  EXPECT_EQ(component->send("default:", Symbol("shown")), Value(true));
  EXPECT_EQ(component->send("default:", Symbol("plain")), Value(7));
  EXPECT_EQ(client->send("default", Symbol("SettingsTestComponent.unlisted")), Value("x"));
  // defaults reads the bare class-name key, which set_default wrote directly.
  EXPECT_EQ(component->send("defaults"), Value("whole"));
}

TEST_F(ComponentTest, IfEnabledSendsOnlyWhenTheSettingIsTrue) {
  rt::ObjectRef client = new_client();
  rt::ObjectRef component = settings_component().make_instance(client);
  for (const Value& stored : {Value(), Value(false)}) {
    // Either nil or false, stored under the selector's full key, stops the send, and if_enabled:
    // answers nil.
    client->send("set_default", Symbol("SettingsTestComponent.greet:"), stored);
    EXPECT_EQ(component->send("if_enabled:", Symbol("greet:"), "ann"), Value()) << stored.inspect();
  }
  // 0 is true to the runtime, so the message is sent.
  client->send("set_default", Symbol("SettingsTestComponent.greet:"), 0);
  EXPECT_EQ(component->send("if_enabled:", Symbol("greet:"), "ann"), Value("hello ann"));
}

TEST_F(ComponentTest, ADefaultsSpecIsNeededOnceAValueIsStored) {
  rt::ObjectRef client = new_client();
  rt::ObjectRef component = component_class("FirstTestComponent").make_instance(client);
  // The value is stored before the missing spec is looked up, so the error comes after the store,
  // as the next check shows.
  EXPECT_THROW(component->send("update_default:", Symbol("k"), 1), rt::NoMethodError);
  EXPECT_EQ(client->send("default", Symbol("FirstTestComponent.k")), Value(1));
}

TEST_F(ComponentTest, AClientAndItsChainedComponentsAreFreedTogether) {
  std::weak_ptr<rt::Object> client_left, component_left;
  {
    rt::ObjectRef client = new_client();
    client->send("register:", Value(component_class("FirstTestComponent").self()), Value());
    client->send("register:", Value(component_class("SecondTestComponent").self()), Value());
    const Value component = client->send("component:", Value(component_class("FirstTestComponent").self()));
    client->send("on_active");
    client_left = client;
    component_left = component.as_object();
  }
  // Chaining and running an event leave no reference that keeps either object alive once the
  // client's last owner goes.
  EXPECT_TRUE(client_left.expired());
  EXPECT_TRUE(component_left.expired());
}

TEST_F(ComponentTest, AComponentOutlivingItsClientAnswersNoClient) {
  // The temporary client is released at the end of this statement, so the component's reference to
  // it does not keep it alive.
  rt::ObjectRef component = component_class("FirstTestComponent").make_instance(new_client());
  EXPECT_EQ(component->send("client"), Value());
}

}  // namespace
