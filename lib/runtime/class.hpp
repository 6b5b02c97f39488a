// Classes, modules (mix-ins) and the class registry.
//
// Contract:
// - A Module is a named table of methods that can be included into classes and other modules.
//   Including a module sends it "included:" with the includer when it answers that message.
// - A Class is a Module with a superclass, a factory for instances and a metaclass that holds
//   its class-level methods. Class objects answer messages through their metaclass, so
//   cls.send("is_main?") finds a class-level method, inherited along the superclass chain.
// - Defining a method under a selector that a module already has replaces it: the later
//   definition wins, as the start-up order of the modules requires.
// - The registry finds classes and modules by name and C++ classes by type; classes and modules
//   live as long as the process.
//
// Thread safety: method tables may change after start-up (methods defined at run time) while
// other threads send. Every change takes one registry-wide lock and drops the resolved tables of
// all modules; a resolved table (a class's whole ancestry flattened into one hash table) is
// built under that lock and published with an atomic pointer, and is never changed once
// published. A sender therefore reads an immutable table without any lock. Dropped tables are
// kept until the process ends, since a sender on another thread may still be reading one; they
// are few, because definitions are.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "runtime/convert.hpp"
#include "runtime/object.hpp"

namespace rt {

namespace detail {
// A method's entry for senders that pass its arguments unboxed, with the C++ function it calls
// (a member function pointer, a function pointer or a lambda without captures) kept as bytes.
struct UnboxedEntry {
  TypedEntry entry;
  alignas(void*) std::array<unsigned char, 2 * sizeof(void*)> target{};
};
}  // namespace detail

struct Method {
  Symbol selector;
  ObjectMethodFn object_fn;  // one of these two is set
  ValueMethodFn value_fn;
  Visibility visibility = Visibility::public_;
  const Module* owner = nullptr;
  detail::UnboxedEntry typed;  // for object_fn's senders that can use it; none for most methods

  Value invoke(Object& self, Args args, const Value& block) const {
    if (object_fn) return object_fn(self, args, block);
    return invoke_value_fn(self, args, block);
  }
  Value invoke(const Value& self, Args args, const Value& block) const;

 private:
  Value invoke_value_fn(Object& self, Args args, const Value& block) const;
};

// A module's methods along its whole ancestry, flattened into an open-addressing table indexed by
// the selector (a symbol is the address of its interned name, so a probe is a multiply, a shift and
// a pointer compare). Built whole, then never changed: a Method's address stays valid.
struct Resolved {
  struct Slot {
    Symbol selector;
    const Method* method = nullptr;  // nullptr: an empty slot, which ends a probe
  };

  std::vector<Method> methods;
  std::vector<Slot> slots;  // a power of two, at most half full
  std::size_t mask = 0;     // slots.size() - 1
  unsigned shift = 0;
  std::vector<const Module*> ancestors;

  // Fills `slots` from `methods`.
  void index();
  std::size_t home(Symbol selector) const {
    return static_cast<std::size_t>((std::uint64_t(selector.hash()) * 0x9E3779B97F4A7C15ull) >> shift);
  }
  const Method* find(Symbol selector) const {
    for (std::size_t i = home(selector);; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (!slot.method || slot.selector == selector) return slot.method;
    }
  }
};

class Class;
Module& define_module(std::string_view name);
Class& define_class_for(std::type_index type, std::string_view name, Class* superclass,
                        std::function<ObjectRef(Class&, Args)> factory);
void init_runtime();

class Module : public Object {
 public:
  explicit Module(std::string name);
  ~Module() override;

  const std::string& name() const { return name_; }
  std::string description() const override { return name_; }

  // Defines (or replaces) a method. `fn` is a member function pointer of the C++ class whose
  // instances receive it, a function whose first parameter is the receiver (Object&, T& or
  // const Value&), or a raw ObjectMethodFn / ValueMethodFn. Parameters and results convert
  // from and to Value (see convert.hpp); trailing std::optional parameters may be omitted.
  // A raw method takes the arguments its selector says (Arity::of) unless `arity` says otherwise.
  template <class F>
  Module& def(Symbol selector, F fn, Visibility visibility = Visibility::public_) {
    return def(selector, std::move(fn), Arity::of(selector), visibility);
  }
  template <class F>
  Module& def(Symbol selector, F fn, Arity arity, Visibility visibility = Visibility::public_);
  void define_method(Symbol selector, ObjectMethodFn fn, Visibility visibility = Visibility::public_) {
    define_method(selector, std::move(fn), Arity::of(selector), visibility);
  }
  void define_method(Symbol selector, ObjectMethodFn fn, Arity arity, Visibility visibility = Visibility::public_);
  // As define_method, with the entry that senders passing the arguments unboxed call instead; the
  // boxed `fn` checks its arguments from its parameters.
  void define_typed_method(Symbol selector, ObjectMethodFn fn, const detail::UnboxedEntry& typed,
                           Visibility visibility = Visibility::public_);
  void define_value_method(Symbol selector, ValueMethodFn fn, Visibility visibility = Visibility::public_) {
    define_value_method(selector, std::move(fn), Arity::of(selector), visibility);
  }
  void define_value_method(Symbol selector, ValueMethodFn fn, Arity arity, Visibility visibility = Visibility::public_);
  // A method made at run time from a callable: the callable gets the receiver first, then the
  // arguments.
  void define_method_from(Symbol selector, CallableRef callable, Visibility visibility = Visibility::public_);

  // Includes `module` (once; a second include changes nothing) and sends it "included:".
  Module& include(Module& module);
  bool includes(const Module& module) const;
  // This module followed by what it includes, as the method search sees them.
  std::vector<const Module*> ancestors() const;

  // The method `send` would reach for the selector, searching the ancestry; nullptr if none.
  const Method* find_method(Symbol selector) const {
    const Resolved* table = built_table();
    return (table ? *table : resolved()).find(selector);
  }
  // The resolved table when it is built, else nullptr; for senders that keep building off their path.
  const Resolved* built_table() const { return resolved_.load(std::memory_order_acquire); }
  // Selectors defined here (own = false adds the ancestors'), public ones unless asked.
  std::vector<Symbol> instance_methods(bool own = false, bool include_private = false) const;

 protected:
  Module(std::string name, Class* isa);
  virtual void collect_ancestors(std::vector<const Module*>& out) const;

 private:
  friend class Registry;
  friend Module& define_module(std::string_view name);
  using Table = std::unordered_map<Symbol, Method>;
  const Resolved& resolved() const;
  void store(Method method);

  std::string name_;
  Table own_;                      // guarded by the registry lock
  std::vector<Module*> included_;  // in order of inclusion; guarded by the registry lock
  mutable std::atomic<const Resolved*> resolved_{nullptr};
};

class Class : public Module {
 public:
  using Factory = std::function<ObjectRef(Class& cls, Args args)>;

  Class* superclass() const { return superclass_; }
  Class& metaclass() const { return *metaclass_; }

  // A new instance: the factory of this class or of the nearest ancestor that has one, with
  // the instance's runtime class set to this class.
  ObjectRef new_instance(Args args = {});
  template <class... A>
  ObjectRef make_instance(A&&... args) {
    const std::array<Value, sizeof...(A)> values{Value(std::forward<A>(args))...};
    return new_instance(Args(values.data(), values.size()));
  }
  void set_factory(Factory factory);

  // True once more than one C++ type was registered for this class, so that its instances whose
  // class was found from their type may still be of different C++ types.
  bool has_several_instance_types() const { return several_instance_types_.load(std::memory_order_acquire); }

  // Class-level methods live in the metaclass.
  template <class F>
  Class& def_class(Symbol selector, F fn) {
    metaclass_->def(selector, std::move(fn));
    return *this;
  }

 private:
  friend class Registry;
  friend Class& define_class_for(std::type_index, std::string_view, Class*, Factory);
  friend void refuse_instances_unless_made(Class& cls);
  friend void init_runtime();
  Class(std::string name, Class* superclass, Class* isa);
  void collect_ancestors(std::vector<const Module*>& out) const override;

  Class* superclass_;
  Class* metaclass_ = nullptr;
  Factory factory_;
  std::type_index instance_type_ = typeid(void);  // the first C++ type registered for the class
  std::atomic<bool> several_instance_types_{false};
};

// Initialises the runtime once: the root class "NSObject", "Module", "Class", the value classes
// (NSString, NSNumber, NSArray, NSDictionary, Symbol, NilClass, Proc, TrueClass, FalseClass,
// NSValue) and the error classes. Calling it again does nothing.
void init_runtime();

// The registry.
Class& root_class();  // "NSObject"
// "BasicObject": a class without superclass or methods, for proxies that forward nearly every
// message through method_missing.
Class& basic_object_class();
Class* find_class(std::string_view name);
// Every class registered so far (metaclasses not included), in order of definition.
std::vector<Class*> all_classes();
Class& class_named(std::string_view name);  // NameError "uninitialized constant X" when absent
Module* find_module(std::string_view name);
// A constant naming an existing class or module under another name: find_module, find_class and
// class_named answer it under both. Giving the alias to the module it names already does
// nothing; an alias that names something else raises NameError.
void alias_module(std::string_view alias, Module& module);
Module& define_module(std::string_view name);  // an existing module of that name is reopened
// The runtime class of values of a kind (text → NSString …); nil for objects.
Class& value_class(Kind kind);

// Defines (or reopens) the runtime class of C++ class T under `name`, deriving from
// `superclass` (the root when nullptr). A default-constructible T gets a factory; any other T's
// class refuses to make instances (TypeError "allocator undefined for …") until it is given one,
// rather than inheriting its superclass's factory and making objects of another C++ class.
Class& define_class_for(std::type_index type, std::string_view name, Class* superclass, Class::Factory factory);
// Gives `cls` the refusing factory unless it has a factory of its own.
void refuse_instances_unless_made(Class& cls);
template <class T>
Class& define_class(std::string_view name, Class* superclass = nullptr) {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    return define_class_for(std::type_index(typeid(T)), name, superclass, [](Class&, Args args) -> ObjectRef {
      check_arity(args.size(), 0, 0);
      return std::make_shared<T>();
    });
  } else {
    Class& cls = define_class_for(std::type_index(typeid(T)), name, superclass, nullptr);
    refuse_instances_unless_made(cls);
    return cls;
  }
}
// A class without a C++ class of its own: its instances are made by the superclass's factory.
Class& define_class(std::string_view name, Class* superclass = nullptr);
// The runtime class registered for a C++ type, or nullptr.
Class* class_for_type(std::type_index type);
// A factory that converts the arguments to the constructor's parameter types.
template <class T, class... P>
Class::Factory factory() {
  return [](Class&, Args args) -> ObjectRef {
    static const Symbol new_selector("new");
    return detail::call_with_args<P...>(new_selector, args, [](auto&&... p) {
      return ObjectRef(std::make_shared<T>(std::forward<decltype(p)>(p)...));
    });
  };
}

// --- implementation of Module::def ---------------------------------------------------------

namespace detail {

template <class T>
struct FnTraits : FnTraits<decltype(&T::operator())> {};
template <class R, class... P>
struct FnTraits<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};
template <class R, class C, class... P>
struct FnTraits<R (C::*)(P...)> {
  using Result = R;
  using Owner = C;
  using Params = std::tuple<P...>;
  static constexpr bool member = true;
};
template <class R, class C, class... P>
struct FnTraits<R (C::*)(P...) const> : FnTraits<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct FnTraits<R (C::*)(P...) noexcept> : FnTraits<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct FnTraits<R (C::*)(P...) const noexcept> : FnTraits<R (C::*)(P...)> {};

template <class T>
concept MemberFn = std::is_member_function_pointer_v<T>;

// Where a C sits inside receivers of one dynamic type.
struct CastRecord {
  const std::type_info* dynamic_type;
  std::ptrdiff_t offset;
};
// The record of a successful cast, made once per pair of types and kept for the process.
const CastRecord* cast_record(const std::type_info& dynamic_type, const std::type_info& target, std::ptrdiff_t offset);

// The receiver as C by a dynamic cast, remembered in `last` for receivers of its dynamic type.
// Out of line, so that the typed wrappers' common case stays small.
template <class C>
[[gnu::noinline]] C& receiver_by_cast(Object& self, std::atomic<const CastRecord*>& last) {
  auto* c = dynamic_cast<C*>(&self);
  if (!c) raise_receiver_mismatch(self, typeid(C).name());
  last.store(cast_record(typeid(self), typeid(C), reinterpret_cast<char*>(c) - reinterpret_cast<char*>(&self)),
             std::memory_order_release);
  return *c;
}

// The receiver as C. A dynamic cast costs more than the rest of a send, so each C remembers the
// last receiver type that passed one and where the C sits in it; other types take the cast.
template <class C>
C& receiver_as(Object& self) {
  if constexpr (std::is_same_v<std::remove_cv_t<C>, Object>) {
    return self;
  } else {
    static std::atomic<const CastRecord*> last{nullptr};
    if (const CastRecord* known = last.load(std::memory_order_acquire); known && known->dynamic_type == &typeid(self))
      return *reinterpret_cast<C*>(reinterpret_cast<char*>(&self) + known->offset);
    return receiver_by_cast<C>(self, last);
  }
}

template <class R, class Call>
Value result_of(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return {};
  } else {
    return to_value(call());
  }
}

// True for a parameter list that senders may pass unboxed: numbers and truth values by value.
template <class T>
struct Unboxable : std::false_type {};
template <class... P>
struct Unboxable<std::tuple<P...>> : std::bool_constant<(std::is_arithmetic_v<P> && ...)> {};

// The C++ function a typed method calls, as it was kept.
template <class F>
const F& typed_target(const Method& method) {
  return *std::launder(reinterpret_cast<const F*>(method.typed.target.data()));
}

// What a typed method's sender calls: the receiver as C (checked as for every sender), then the
// member function or the function with the arguments as they came.
template <class F, class C, class... P>
Value call_typed_member(const Method& method, Object& self, P... p) {
  using R = typename FnTraits<F>::Result;
  C& receiver = receiver_as<C>(self);
  const F fn = typed_target<F>(method);
  return result_of<R>([&]() -> decltype(auto) { return (receiver.*fn)(p...); });
}
template <class F, class C, class... P>
Value call_typed_free(const Method& method, Object& self, P... p) {
  using R = typename FnTraits<F>::Result;
  C& receiver = receiver_as<C>(self);
  const F& fn = typed_target<F>(method);
  return result_of<R>([&]() -> decltype(auto) { return fn(receiver, p...); });
}

template <class F, class... P>
UnboxedEntry typed_method(F fn, Value (*call)(const Method&, Object&, P...)) {
  static_assert(std::is_trivially_copyable_v<F> && sizeof(F) <= sizeof(UnboxedEntry::target));
  UnboxedEntry typed;
  typed.entry = {&typeid(Value(P...)), reinterpret_cast<void (*)()>(call)};
  std::memcpy(typed.target.data(), &fn, sizeof fn);
  return typed;
}

// What senders get back from a member function they may call themselves; none for results that
// take a conversion.
template <class R>
constexpr DirectResult direct_result() {
  if constexpr (std::is_void_v<R>)
    return DirectResult::nothing;
  else if constexpr (std::is_same_v<R, bool>)
    return DirectResult::truth;
  else if constexpr (std::is_same_v<R, std::int64_t>)
    return DirectResult::integer;
  else if constexpr (std::is_same_v<R, double>)
    return DirectResult::real;
  else
    return DirectResult::none;
}

// True when the receiver is a C whose Object part starts where it does: a call through Object's
// member pointer then reaches the C at the receiver's own address (the undefined-behaviour
// sanitizer checks exactly that), so C classes with another first base take the typed entry.
template <class C>
bool receiver_is(Object& receiver) {
  return static_cast<void*>(dynamic_cast<C*>(&receiver)) == static_cast<void*>(&receiver);
}

// Keeps the member function in `typed` as one of Object's when senders may call it themselves:
// not const, answering a value that needs no conversion, of a class that has Object as a plain base.
template <class F, class C, class R, class... P>
void keep_member(UnboxedEntry& typed, F fn) {
  using Own = R (C::*)(P...);
  using AsObjects = R (Object::*)(P...);
  if constexpr (direct_result<R>() != DirectResult::none && std::is_convertible_v<F, Own> &&
                requires { static_cast<AsObjects>(std::declval<Own>()); }) {
    // Cast back to AsObjects before any call, which C++ defines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
    typed.entry.member = reinterpret_cast<AnyMember>(static_cast<AsObjects>(Own(fn)));
#pragma GCC diagnostic pop
    typed.entry.direct = direct_result<R>();
    typed.entry.accepts = &receiver_is<C>;
  }
}

template <class F, class Owner, class... P>
ObjectMethodFn wrap_member(Symbol selector, F fn, std::tuple<P...>*) {
  using R = typename FnTraits<F>::Result;
  return [selector, fn](Object& self, Args args, const Value&) -> Value {
    Owner& receiver = receiver_as<Owner>(self);
    return call_with_args<P...>(selector, args, [&](auto&&... p) -> Value {
      return result_of<R>([&]() -> decltype(auto) { return (receiver.*fn)(std::forward<decltype(p)>(p)...); });
    });
  };
}

template <class F, class First, class... P>
auto wrap_free(Symbol selector, F fn, std::tuple<First, P...>*) {
  using R = typename FnTraits<F>::Result;
  using Self = std::remove_cvref_t<First>;
  if constexpr (std::is_same_v<Self, Value>) {
    return ValueMethodFn([selector, fn](const Value& self, Args args, const Value&) -> Value {
      return call_with_args<P...>(selector, args, [&](auto&&... p) -> Value {
        return result_of<R>([&]() -> decltype(auto) { return fn(self, std::forward<decltype(p)>(p)...); });
      });
    });
  } else {
    static_assert(std::is_base_of_v<Object, Self>, "the first parameter is the receiver: Object&, T& or const Value&");
    return ObjectMethodFn([selector, fn](Object& self, Args args, const Value&) -> Value {
      Self& receiver = receiver_as<Self>(self);
      return call_with_args<P...>(selector, args, [&](auto&&... p) -> Value {
        return result_of<R>([&]() -> decltype(auto) { return fn(receiver, std::forward<decltype(p)>(p)...); });
      });
    });
  }
}

template <class F, class... P>
ObjectMethodFn wrap_receiverless(Symbol selector, F fn, std::tuple<P...>*) {
  using R = typename FnTraits<F>::Result;
  return [selector, fn](Object&, Args args, const Value&) -> Value {
    return call_with_args<P...>(selector, args, [&](auto&&... p) -> Value {
      return result_of<R>([&]() -> decltype(auto) { return fn(std::forward<decltype(p)>(p)...); });
    });
  };
}

}  // namespace detail

// The receiver of a raw method as its C++ class C; TypeError when it is of another (a method reached
// by a receiver that its class did not make).
template <class C>
C& receiver(Object& self) {
  return detail::receiver_as<C>(self);
}

// A method that ignores its receiver, as a module's own operations do (give it to
// define_singleton_method of the module): `fn`'s parameters and result convert as for def.
template <class F>
TypedMethod module_function(F fn) {
  using Traits = detail::FnTraits<std::decay_t<F>>;
  return TypedMethod{[fn = std::decay_t<F>(fn)](Symbol selector) {
    return detail::wrap_receiverless(selector, fn, static_cast<typename Traits::Params*>(nullptr));
  }};
}

template <class F>
Module& Module::def(Symbol selector, F fn, Arity arity, Visibility visibility) {
  // Typed methods check their arguments from their parameters; `arity` is for raw ones.
  if constexpr (std::is_convertible_v<F, ObjectMethodFn> && !std::is_member_function_pointer_v<F> &&
                std::is_invocable_v<F, Object&, Args, const Value&>) {
    define_method(selector, ObjectMethodFn(std::move(fn)), arity, visibility);
  } else if constexpr (std::is_invocable_v<F, const Value&, Args, const Value&>) {
    define_value_method(selector, ValueMethodFn(std::move(fn)), arity, visibility);
  } else if constexpr (detail::MemberFn<F>) {
    using Traits = detail::FnTraits<F>;
    using Owner = typename Traits::Owner;
    using Params = typename Traits::Params;
    ObjectMethodFn wrapped = detail::wrap_member<F, Owner>(selector, fn, static_cast<Params*>(nullptr));
    if constexpr (detail::Unboxable<Params>::value) {
      const auto typed = [&]<class... P>(std::tuple<P...>*) {
        detail::UnboxedEntry entry = detail::typed_method(fn, &detail::call_typed_member<F, Owner, P...>);
        detail::keep_member<F, Owner, typename Traits::Result, P...>(entry, fn);
        return entry;
      }(static_cast<Params*>(nullptr));
      define_typed_method(selector, std::move(wrapped), typed, visibility);
    } else {
      define_method(selector, std::move(wrapped), Arity::any(), visibility);
    }
  } else {
    using Fn = std::decay_t<F>;
    using Traits = detail::FnTraits<Fn>;
    auto wrapped = detail::wrap_free(selector, fn, static_cast<typename Traits::Params*>(nullptr));
    if constexpr (std::is_same_v<decltype(wrapped), ValueMethodFn>) {
      define_value_method(selector, std::move(wrapped), Arity::any(), visibility);
    } else if constexpr (std::is_trivially_copyable_v<Fn> && sizeof(Fn) <= sizeof(detail::UnboxedEntry::target)) {
      const auto typed = [&]<class First, class... P>(std::tuple<First, P...>*) {
        if constexpr (detail::Unboxable<std::tuple<P...>>::value)
          return detail::typed_method(Fn(fn), &detail::call_typed_free<Fn, std::remove_cvref_t<First>, P...>);
        else
          return detail::UnboxedEntry{};
      }(static_cast<typename Traits::Params*>(nullptr));
      define_typed_method(selector, std::move(wrapped), typed, visibility);
    } else {
      define_method(selector, std::move(wrapped), Arity::any(), visibility);
    }
  }
  return *this;
}

}  // namespace rt
