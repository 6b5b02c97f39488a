/*
 * Lets a client object assemble components. register: makes a component of a class and stores it
 * in the client's registered_components list. It then chains each of the component's on_
 * operations in front of the client's operation of the same name, and runs the component's setup.
 * Components read and write settings through their client, under keys built from the class's clean
 * name; collaborators become fields when a component is made. init_component defines the
 * IvarInjection and ComponentClient modules and the component class with these operations.
 */
#include "tessarine/component/component.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/errors.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {

namespace {

const rt::Symbol registered_components_field("registered_components");
const rt::Symbol inject_selector("inject_collaborators:");
const rt::Symbol setup_selector("setup");
const rt::Symbol on_setup_selector("on_setup");
const rt::Symbol event_methods_selector("event_methods");
const rt::Symbol chain_selector("chain:");
const rt::Symbol register_selector("register:");
const rt::Symbol full_key_selector("full_key:");
const rt::Symbol default_selector("default");
const rt::Symbol set_default_selector("set_default");
const rt::Symbol defaults_spec_selector("defaults_spec");
const rt::Symbol default_of_selector("default:");
const rt::Symbol components_selector("components");
const rt::Symbol clean_name_selector("clean_name");
const rt::Symbol module_key("module");
const rt::Symbol deps_key("deps");
const rt::Symbol postflight_key("postflight");

// Made on first use and stored on the client, so later calls share one list; a field holding
// anything other than a list is replaced.
rt::ListRef registered_components(rt::Object& client) {
  const rt::Value list = client.field(registered_components_field);
  if (const rt::ListRef* existing = list.if_list()) return *existing;
  rt::ListRef made = rt::list();
  client.set_field(registered_components_field, made);
  return made;
}

// The component's operation `name` bound to it, described as a method object is.
rt::CallableRef bound_operation(const rt::ObjectRef& component, rt::Symbol name) {
  // The closure holds the component strongly, so the chained client method keeps it alive; the
  // description is what the chain log line prints.
  return rt::callable([component, name]() { return component->send(name); },
                      "#<Method: " + component->description() + "." + name.name() + ">");
}

rt::Value chain(rt::Object& client, const rt::Value& name_value, const rt::CallableRef& operation) {
  const rt::Symbol name = rt::to_selector(name_value);
  // A name the client does not answer is only logged: nothing is chained and nil is answered.
  if (!client.responds_to(name)) {
    pe_log(client.self_value(), "no method " + name.name() + " found on client.");
    return {};
  }
  // A client that answers the name through method_missing (delegation, prototypes) keeps doing so
  // under the chained operation.
  const std::shared_ptr<const rt::Method> previous = client.method_for(name);
  // The previous operation runs on the chained call's receiver (the client), so the new one keeps
  // no reference to the client.
  client.define_singleton_method(
      name,
      [operation, previous, name](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
        // Chained operations take no arguments. Chaining the same name twice wraps again, so the
        // latest operation runs before those chained earlier.
        rt::check_arity(args.size(), 0, 0);
        operation->call();
        return previous ? previous->invoke(self, {}, rt::nil_value) : self.method_missing(name, {}, rt::nil_value);
      },
      rt::Arity::any());
  pe_log(client.self_value(), "chained " + rt::Value(operation).to_text() + " to " + name.name());
  return {};
}

rt::Value setup_components(rt::Object& client, std::optional<rt::Value> entries) {
  // Without explicit entries the client's components list is used; each entry is a dictionary read
  // for its module and deps keys.
  const rt::Value list = entries ? *entries : client.send(components_selector);
  std::vector<rt::Value> outcomes;
  for (const rt::Value& entry : *list.as_list()) {
    // A failing entry is reported and leaves nil at its position, and later entries still
    // register; three entries where the second raises answer [r1, nil, r3].
    try {
      const rt::DictRef& fields = entry.as_dict();
      const rt::Value cls = fields->get(module_key);
      outcomes.push_back(client.send(register_selector, cls, fields->get(deps_key)));
      pe_log(client.self_value(), "assembled component " + cls.to_text() + " into " + client.description());
    } catch (const std::exception& error) {
      pe_report(client.self_value(), exception_value(error), "registering " + entry.to_text());
      outcomes.emplace_back();
    }
  }
  return rt::list(std::move(outcomes));
}

std::vector<rt::Value> event_methods(rt::Object& self) {
  // local_methods leaves out every name the root class answers, so the thread helpers and the
  // other operations of every object are never taken for event operations.
  std::vector<rt::Value> names;
  for (rt::Symbol name : self.local_methods())
    if (name.name().starts_with("on_")) names.emplace_back(name);
  return names;
}

rt::Value full_key(rt::Object& self, std::optional<rt::Value> key) {
  // Example: for a class whose clean name is Foo, key width gives Foo.width, and a nil or false
  // key gives Foo alone.
  std::string text = self.rt_class().send(clean_name_selector).to_text();
  if (key && key->truthy()) text += "." + key->to_text();
  return rt::Symbol(text);
}

rt::Value client_default(rt::Object& self, const rt::Value& key) {
  return rt::send(rt::receiver<Component>(self).client(), default_selector, key);
}

void update_default(rt::Object& self, const rt::Value& key, const rt::Value& value) {
  rt::send(rt::receiver<Component>(self).client(), set_default_selector, self.send(full_key_selector, key), value);
  const rt::Value spec = self.send(defaults_spec_selector);
  // The value is stored before the spec is consulted; a key without a spec entry stops here,
  // otherwise the postflight gets the new value as its one argument.
  const rt::Value entry = spec.truthy() ? spec.as_dict()->get(key) : rt::Value();
  if (!entry.truthy()) return;
  const rt::Value postflight = entry.as_dict()->get(postflight_key);
  if (postflight.truthy()) rt::callable_from(postflight)->call({&value, 1});
  pe_log(self.self_value(), "called postflight " + postflight.to_text() + " for default '" + key.to_text() + "'");
}

rt::Value if_enabled(rt::Object& self, rt::Args args, const rt::Value&) {
  rt::check_arity(args.size(), 1, SIZE_MAX);
  // The first argument both names the setting read through default: and the operation then sent
  // with the remaining arguments; a falsy setting skips the send and answers nil.
  if (!self.send(default_of_selector, args[0]).truthy()) return {};
  return self.send_args(rt::to_selector(args[0]), args.subspan(1));
}

}  // namespace

Component::Component(const rt::Value& client) {
  // Held weakly, so client answers nil once the client is gone, or when it was nil at
  // construction.
  if (!client.is_nil()) client_ = client.as_object();
}

rt::Value Component::client() const { return rt::Value(client_.lock()); }

rt::ObjectRef finish_component(rt::ObjectRef component, rt::Class& cls, rt::Args args) {
  // The collaborators' log lines name the class being made.
  component->set_rt_class(&cls);
  // The second construction argument, when present, is the collaborators; otherwise an empty
  // dictionary, which injects nothing.
  component->send(inject_selector, args.size() > 1 ? args[1] : rt::Value(rt::dict()));
  return component;
}

void inject_collaborators(rt::Object& self, const rt::Value& collaborators) {
  if (collaborators.is_nil()) return;
  // Each key becomes a field of that name; a nil or false object raises at that key, keeping
  // fields set by earlier keys.
  for (const auto& [name, object] : *collaborators.as_dict()) {
    if (!object.truthy()) throw rt::RuntimeError("nil obj for " + name.to_text());
    self.set_field(rt::to_selector(name), object);
    pe_log(self.self_value(), self.description() + ": injected " + object.to_text() + " as " + name.to_text());
  }
}

rt::Value register_component(rt::Object& client, const rt::Value& component_class, const rt::Value& collaborators) {
  rt::ListRef components = registered_components(client);
  auto& cls = dynamic_cast<rt::Class&>(*component_class.as_object());
  const rt::ObjectRef component = collaborators.truthy() ? cls.make_instance(client.self_value(), collaborators)
                                                         : cls.make_instance(client.self_value());
  // Before set-up, so that component: finds it during its own set-up.
  components->push(component);
  const rt::Value names = component->send(event_methods_selector);
  // Every event name is chained before setup runs, so the component's on_ operations are already
  // wired in when its own on_setup executes.
  for (const rt::Value& name : *names.as_list()) {
    const rt::Symbol selector = rt::to_selector(name);
    client.send(chain_selector, name, bound_operation(component, selector));
  }
  // The component's setup answer, on_setup's by default, is what register: answers.
  return component->send(setup_selector);
}

rt::Value component_of(rt::Object& client, const rt::Value& cls) {
  const auto& module = dynamic_cast<const rt::Module&>(*cls.as_object());
  for (const rt::Value& component : *registered_components(client))
    if (component.as_object()->is_a(module)) return component;
  return {};
}

void init_component() {
  rt::define_module("IvarInjection").def("inject_collaborators:", &inject_collaborators);

  rt::define_module("ComponentClient")
      .def("setup_components:", &setup_components)
      .def("register:", &register_component)
      .def("component:", &component_of)
      .def("chain:", &chain)
      .def("registered_components", [](rt::Object& self) { return self.field(registered_components_field); });

  rt::Class& cls = rt::define_class_for(typeid(Component), "QLFComponent", nullptr, &make_component<Component>);
  cls.include(*rt::find_module("IvarInjection"));
  cls.def("client", &Component::client)
      .def("setup",
           [](rt::Object& self) {
             pe_log(self.self_value(), "setting up " + self.description());
             return self.send(on_setup_selector);
           })
      .def("event_methods", [](rt::Object& self) { return rt::list(event_methods(self)); })
      .def("defaults", [](rt::Object& self) { return client_default(self, self.send(full_key_selector)); })
      .def("default:", [](rt::Object& self,
                          const rt::Value& key) { return client_default(self, self.send(full_key_selector, key)); })
      .def("update_default:", &update_default)
      .def("full_key:", &full_key)
      .def("if_enabled:", &if_enabled, rt::Arity::at_least(1));
  // The module's name serves as the clean name from which full_key: builds setting keys.
  cls.def_class("clean_name", [](rt::Object& self) { return dynamic_cast<rt::Module&>(self).name(); });
}

}  // namespace tessarine
