// Components: pluggable parts of a client object (the mix-in `ComponentClient`), made with named
// collaborators (the mix-in `IvarInjection`), whose event operations are chained in front of the
// client's and whose settings live in the client's store under the class's `clean_name`.
//
// Contract:
// - `QLFComponent` is constructed with a client and an optional collaborators dictionary. It holds
//   its client weakly: the client owns its components (through `registered_components` and the
//   chained operations), so a client and its components are freed together. `client` answers nil
//   once the client is gone.
// - `event_methods` are the component's public operations beyond the root class's whose names
//   begin with "on_": the root's own (`on_main`, `on_main_async` …) never count, even when a
//   component defines one again, so they are never chained onto a client.
// - A chained operation keeps the component's operation and the client's previous one; the
//   previous one is called on the receiver of the chained call, so nothing refers back to the
//   client.
// - The class-level `clean_name` answers the class's name; a subclass may answer another.
// - `setup_components:` reports each entry's failure and goes on; `register:` catches nothing.
// - Main thread, as the clients that use components are.
#pragma once

#include <memory>

#include "runtime/class.hpp"
#include "runtime/object.hpp"

namespace tessarine {

class Component : public rt::Object {
 public:
  explicit Component(const rt::Value& client);
  // The client, or nil when it is gone.
  rt::Value client() const;

 private:
  std::weak_ptr<rt::Object> client_;
};

// Makes a T (a Component taking the client) with the class `cls`, then injects the collaborators;
// the factory for classes derived from QLFComponent in C++.
template <class T>
rt::ObjectRef make_component(rt::Class& cls, rt::Args args);
rt::ObjectRef finish_component(rt::ObjectRef component, rt::Class& cls, rt::Args args);

template <class T>
rt::ObjectRef make_component(rt::Class& cls, rt::Args args) {
  rt::check_arity(args.size(), 1, 2);
  return finish_component(std::make_shared<T>(args[0]), cls, args);
}

// `inject_collaborators:`: sets the receiver's fields from the dictionary, in its order.
void inject_collaborators(rt::Object& self, const rt::Value& collaborators);
// `register:`: makes, registers, chains and sets up a component; answers what `setup` answers.
rt::Value register_component(rt::Object& client, const rt::Value& component_class, const rt::Value& collaborators);
// `component:`: the first registered component that is a `cls`, or nil.
rt::Value component_of(rt::Object& client, const rt::Value& cls);

// Defines `IvarInjection`, `ComponentClient` and `QLFComponent`.
void init_component();

}  // namespace tessarine
