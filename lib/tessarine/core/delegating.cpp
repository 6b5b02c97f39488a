#include "tessarine/core/delegating.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/kvc.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {

namespace {

const std::string method_missing_defined = "method_missing already defined";
const std::string delegating_call = "delegating call ";
const std::string delegating_method = "delegating method '";
const std::string delegating_to = "' to ";

const rt::Symbol delegate_accessor_selector("delegate_accessor");
const rt::Symbol delegating_methods_selector("delegating_methods");

rt::Object& class_object(rt::Object& self) { return self.rt_class(); }

// The class's list of names, or nil when it has none.
rt::Value delegating_methods(rt::Object& self) {
  rt::Object& cls = class_object(self);
  return cls.responds_to(delegating_methods_selector) ? cls.send(delegating_methods_selector) : rt::Value();
}

bool lists(const rt::Value& names, rt::Symbol name) {
  const rt::ListRef& list = names.as_list();
  return std::any_of(list->begin(), list->end(), [&](const rt::Value& v) { return rt::to_selector(v) == name; });
}

const std::string delegation_cycle = "delegation cycle: '";
const std::string came_back_to = "' came back to ";

// Messages on their way through delegation on this thread, by receiver and name. A message that
// comes back to the same receiver while on its way (a class delegating to itself, two objects
// delegating to each other, a delegate found through the message itself) is a cycle: forwarding
// it fails, asking about it answers false. Finding the delegate enters the key path's first key,
// so that the lookup's own questions to the object are answered without delegation.
thread_local std::vector<std::pair<const rt::Object*, rt::Symbol>> in_delegation;

class DelegationStep {
 public:
  DelegationStep(const rt::Object& self, rt::Symbol name)
      : entered_(std::find(in_delegation.begin(), in_delegation.end(), std::pair(&self, name)) == in_delegation.end()) {
    if (entered_) in_delegation.emplace_back(&self, name);
  }
  ~DelegationStep() {
    if (entered_) in_delegation.pop_back();
  }
  DelegationStep(const DelegationStep&) = delete;
  DelegationStep& operator=(const DelegationStep&) = delete;

  bool cycle() const { return !entered_; }

 private:
  bool entered_;
};

rt::Value forward(rt::Object& self, rt::Symbol name, rt::Args args) {
  const DelegationStep step(self, name);
  if (step.cycle()) throw rt::RuntimeError(delegation_cycle + name.name() + came_back_to + self.description());
  const rt::Value names = delegating_methods(self);
  if (!names.is_nil()) {
    if (lists(names, name)) return rt::send_args(delegate(self), name, args);
  } else if (const rt::Value target = delegate(self); !target.is_nil() && rt::responds_to(target, name)) {
    pe_log(self.self_value(), delegating_call + name.name());
    return rt::send_args(target, name, args);
  }
  // What the root does with a message nobody handles.
  throw rt::NoMethodError(name, self.description());
}

rt::Value delegating_method_missing(rt::Object& self, rt::Args args, const rt::Value&) {
  const rt::Symbol name = args[0].as_symbol();
  try {
    return forward(self, name, args.subspan(1));
  } catch (const std::exception& error) {
    const rt::Value accessor = class_object(self).send(delegate_accessor_selector);
    pe_report(self.self_value(), exception_value(error),
              delegating_method + name.name() + delegating_to + accessor.to_text());
    return {};
  }
}

bool delegating_respond_to_missing(rt::Object& self, const rt::Value& name, std::optional<bool>) {
  const rt::Symbol selector = rt::to_selector(name);
  const DelegationStep step(self, selector);
  if (step.cycle()) return false;
  const rt::Value names = delegating_methods(self);
  if (!names.is_nil()) return lists(names, selector);
  const rt::Value target = delegate(self);
  return !target.is_nil() && rt::responds_to(target, selector);
}

// A class-level operation answering `value`, unless the class already has one of that name.
void define_once(rt::Object& cls, rt::Symbol selector, const rt::Value& value) {
  cls.define_method_once(selector, [value](rt::Object&, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 0, 0);
    return value;
  });
}

rt::Value def_delegator(rt::Object& self, rt::Args args, const rt::Value&) {
  rt::check_arity(args.size(), 1, SIZE_MAX);
  static const rt::Symbol method_missing_selector("method_missing");
  if (self.responds_to(method_missing_selector)) throw rt::RuntimeError(method_missing_defined);
  auto& cls = dynamic_cast<rt::Module&>(self);
  cls.include(*rt::find_module("Delegating::InstanceMethods"));
  define_once(self, delegate_accessor_selector, args[0]);
  if (args.size() == 1) return {};
  define_once(self, delegating_methods_selector, rt::list(std::vector<rt::Value>(args.begin() + 1, args.end())));
  return {};
}

}  // namespace

rt::Value delegate(rt::Object& self) {
  const rt::Value accessor = class_object(self).send(delegate_accessor_selector);
  const std::string path = key_path_text(accessor);
  const rt::Symbol first_key(std::string_view(path).substr(0, path.find('.')));
  const DelegationStep step(self, first_key);
  // Finding the delegate needs the delegate: there is none.
  if (step.cycle()) return {};
  return kvc_get(self.self_value(), accessor);
}

rt::Value forward_guarded(rt::Object& self, const rt::Value& target, rt::Symbol selector, rt::Args args) {
  const DelegationStep step(self, selector);
  if (step.cycle()) throw rt::RuntimeError(delegation_cycle + selector.name() + came_back_to + self.description());
  return rt::send_args(target, selector, args);
}

void init_delegating() {
  rt::define_module("Delegating").def("def_delegator", &def_delegator);
  rt::define_module("Delegating::InstanceMethods")
      .def("method_missing", &delegating_method_missing)
      .def("respond_to_missing?", &delegating_respond_to_missing)
      .def("delegate", &delegate);

  rt::Module& class_methods = rt::define_module("DelegatingStub::ClassMethods");
  rt::Module& instance_methods = rt::define_module("DelegatingStub::InstanceMethods");
  rt::define_module("DelegatingStub")
      .define_singleton_method("included:",
                               [&class_methods, &instance_methods](rt::Object&, rt::Args args, const rt::Value&) {
                                 rt::check_arity(args.size(), 1, 1);
                                 auto includer = args[0].as<rt::Module>();
                                 if (auto* cls = dynamic_cast<rt::Class*>(includer.get()))
                                   cls->metaclass().include(class_methods);
                                 includer->include(instance_methods);
                                 return rt::Value();
                               });
}

}  // namespace tessarine
