// The root of every kit and platform class.
//
// Contract:
// - Objects are reference-counted (ObjectRef = std::shared_ptr<Object>); make them with
//   rt::make<T>(…) or through their Class, never on the stack when they are to be sent messages
//   that need `self` as a value.
// - An object's runtime class is the Class registered for its C++ type (rt::define_class<T>),
//   unless a factory of a runtime-defined subclass set it explicitly.
// - send() finds a method in this order: the object's own methods, then its class's resolved
//   method table (the class, its included modules, last included first, then the superclass
//   chain). A selector found nowhere goes to the "method_missing" method; the root's raises
//   NoMethodError naming the selector and the receiver. send() ignores visibility, as the
//   platform's perform does; public_send() does not.
// - Fields (named instance variables) and per-object methods may be read and changed from any
//   thread; each object guards them with its own lock. Observers of a key are told of changes
//   made through set_value_for_key / set_attribute (see kvo.hpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "runtime/value.hpp"

namespace rt {

class Class;
class Module;
struct Method;
struct LiveObjectLinks;
struct LiveShard;
class Object;

namespace detail {

// Arguments a sender may pass to a method as they are, without making values of them.
template <class... A>
concept Unboxed = (std::is_arithmetic_v<A> && ...);

// What a member function that senders may call themselves answers (see TypedEntry::member).
enum class DirectResult : std::uint8_t { none, nothing, truth, integer, real };

// A member function of Object's as any type: an R (Object::*)(P...) cast to this, R and P... told
// by the entry, cast back before it is called.
using AnyMember = void (Object::*)();

// GCC tells the function that a member pointer calls for a given object (its bound member
// functions), so a sender's cache may keep that function and call it without the member pointer's
// decoding and virtual look-up.
#if defined(__GNUC__) && !defined(__clang__)
#define RT_BOUND_MEMBER_FUNCTIONS 1
using CachedMember = void (*)();
#else
#define RT_BOUND_MEMBER_FUNCTIONS 0
using CachedMember = AnyMember;
#endif

// A method's entry for such senders: `fn` is a Value (*)(const Method&, Object&, P...) that takes
// the receiver and the arguments as the method's C++ signature has them; `signature` is
// &typeid(Value(P...)). Methods whose parameters all are numbers or truth values have one.
// A method made from a non-const member function of some C answering void, bool, std::int64_t or
// double also keeps that function as one of Object's (`member`, `direct` telling its result), for
// senders to call without `fn` once `accepts` (is the receiver a C?) said yes for the receiver's
// C++ type.
struct TypedEntry {
  const std::type_info* signature = nullptr;
  void (*fn)() = nullptr;
  DirectResult direct = DirectResult::none;
  bool (*accepts)(Object& receiver) = nullptr;
  AnyMember member = nullptr;
};

// Counts the changes of any method table; a cache made at an older count is stale.
extern std::atomic<std::uint64_t> method_tables_version;

}  // namespace detail

enum class Visibility { public_, private_ };

// What one thread found last at the senders of one argument list, or at one place that looks a
// method up often: the method that objects whose class word (Object::isa_) is `isa` answer
// `selector` with while the method tables are at `version`, and its unboxed entry when the entry
// fits those senders; `direct` and `member` when those receivers may be given the member function
// itself (on GCC, the function it calls for them); `visibility` is the method's. Read and written
// by its thread alone, so it needs no atomics.
struct SendCache {
  std::uintptr_t isa;
  std::size_t selector;
  std::uint64_t version;
  const Method* method;
  Visibility visibility;
  void (*fn)();
  detail::DirectResult direct;
  detail::CachedMember member;
};

namespace detail {
// Fills `cache` for the receiver's class and the selector, the entry kept only when its signature
// is `signature` (none when nullptr); false (the cache left as it was) when the receiver has
// methods of its own or its class has no method for the selector.
bool fill_send_cache(const Object& receiver, Symbol selector, const std::type_info* signature, SendCache& cache);
}  // namespace detail

// A method with the receiver as an object, or as any value (for methods that values such as
// texts and lists answer too).
using ObjectMethodFn = std::function<Value(Object& self, Args args, const Value& block)>;
using ValueMethodFn = std::function<Value(const Value& self, Args args, const Value& block)>;

// How many arguments a method given as a raw ObjectMethodFn / ValueMethodFn takes; the runtime
// checks it before the method runs (typed methods check their own from their parameters).
struct Arity {
  std::uint16_t min = 0;
  std::uint16_t max = 0;

  static constexpr Arity exactly(std::uint16_t n) { return {n, n}; }
  static constexpr Arity between(std::uint16_t min, std::uint16_t max) { return {min, max}; }
  static constexpr Arity at_least(std::uint16_t n) { return {n, UINT16_MAX}; }
  static constexpr Arity any() { return at_least(0); }
  // What the selector says: one argument per colon ("webView:didFinishLoadForFrame:" takes two),
  // one for a setter ("title="), the message name and its arguments for "method_missing"; any
  // number for other names, whose methods declare their own when they read arguments.
  static Arity of(Symbol selector);

  bool is_any() const { return min == 0 && max == UINT16_MAX; }
  bool admits(std::size_t given) const { return given >= min && given <= max; }
};
// A method made for its selector that checks its own arguments (rt::module_function).
struct TypedMethod {
  std::function<ObjectMethodFn(Symbol selector)> make;
};
// A method that checks `arity` before it runs `fn` (`fn` itself when any number is admitted).
ObjectMethodFn checked(ObjectMethodFn fn, Arity arity);
ValueMethodFn checked(ValueMethodFn fn, Arity arity);

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object();
  virtual ~Object();
  Object& operator=(const Object&) = delete;

  // The runtime class; raises when the C++ type was never registered.
  Class& rt_class() const {
    if (Class* cls = class_in(isa_.load(std::memory_order_acquire))) return *cls;
    return registered_class();
  }
  // Used by factories of runtime-defined subclasses.
  void set_rt_class(Class* cls);
  bool is_a(const Module& module) const;
  bool is_a(std::string_view class_name) const;

  // "#<ClassName:0x…>" unless a class says otherwise.
  virtual std::string description() const;
  // Identity unless a class says otherwise; hash must agree with equals.
  virtual bool equals(const Object& other) const { return this == &other; }
  virtual std::size_t hash() const { return std::hash<const void*>()(this); }

  ObjectRef self() { return shared_from_this(); }
  Value self_value() { return Value(shared_from_this()); }

  // Messages.
  Value send_args(Symbol selector, Args args = {}, const Value& block = nil_value);
  template <class... A>
  Value send(Symbol selector, A&&... args) {
    if constexpr (detail::Unboxed<std::remove_cvref_t<A>...>) {
      // The common case: a class's method, typed, found as last time on this thread.
      using Fn = Value (*)(const Method&, Object&, std::remove_cvref_t<A>...);
      static thread_local SendCache cache;
      if (cache_holds(cache, selector) ||
          detail::fill_send_cache(*this, selector, &typeid(Value(std::remove_cvref_t<A>...)), cache)) [[likely]] {
        // A chain of compares rather than a switch: one compare and branch for the first kinds,
        // where a jump table costs an indirect jump for each.
        using detail::DirectResult;
        if (cache.direct == DirectResult::integer)
          return Value(call_member<std::int64_t, std::remove_cvref_t<A>...>(cache, args...));
        if (cache.direct == DirectResult::truth)
          return Value(call_member<bool, std::remove_cvref_t<A>...>(cache, args...));
        if (cache.direct == DirectResult::nothing) {
          call_member<void, std::remove_cvref_t<A>...>(cache, args...);
          return {};
        }
        if (cache.direct == DirectResult::real)
          return Value(call_member<double, std::remove_cvref_t<A>...>(cache, args...));
        if (cache.fn) return reinterpret_cast<Fn>(cache.fn)(*cache.method, *this, args...);
      }
    }
    const std::array<Value, sizeof...(A)> values{Value(std::forward<A>(args))...};
    return send_args(selector, Args(values.data(), values.size()));
  }
  template <class... A>
  Value send_with_block(Symbol selector, const Value& block, A&&... args) {
    const std::array<Value, sizeof...(A)> values{Value(std::forward<A>(args))...};
    return send_args(selector, Args(values.data(), values.size()), block);
  }
  // As send, but a private method is not reached (NoMethodError "private method …").
  Value public_send(Symbol selector, Args args = {}, const Value& block = nil_value);
  // True when send would reach a method, or when the class's "respond_to_missing?" says that its
  // method_missing handles the selector (delegation, prototypes). Private methods count only when
  // asked for.
  bool responds_to(Symbol selector, bool include_private = false) const {
    // Asked as often as sent (delegates, hooks): answered as last time on this thread while that holds.
    static thread_local SendCache cache;
    if (cache_holds(cache, selector)) [[likely]]
      return include_private || cache.visibility == Visibility::public_;
    return responds_to_as_found(selector, include_private, cache);
  }
  // The public methods the object answers beyond those of the root class, its own included,
  // sorted by name.
  std::vector<Symbol> local_methods() const;
  // Gives this object alone the method unless local_methods() already lists the selector; answers
  // whether it did.
  bool define_method_once(Symbol selector, ObjectMethodFn fn);
  // The method send would reach for the selector (the object's own, else its class's), or
  // nullptr. The answer stays valid after the method is replaced, so a wrapper may keep it.
  std::shared_ptr<const Method> method_for(Symbol selector) const;
  // For callers that look a method up for every event, such as a hit test asking each view it
  // passes, with a cache of their own (one per thread): class_method_for finds the method of the
  // object's class that send reaches for the selector and keeps it in `cache`; nullptr when the
  // object has methods of its own (ask method_for) or its class has none for the selector. While
  // cache_holds, cache.method is that method again, found without a search.
  const Method* class_method_for(Symbol selector, SendCache& cache) const;
  // One compare covers the class, the own methods (a cache is never made for an object that has
  // some) and how the class was set.
  bool cache_holds(const SendCache& cache, Symbol selector) const {
    return isa_.load(std::memory_order_acquire) == cache.isa && cache.selector == selector.hash() &&
           cache.version == detail::method_tables_version.load(std::memory_order_relaxed);
  }
  // The identifier under which the live-object registry knows the object (object_registry.hpp);
  // 0 until its owner entered it (rt::make, Class::new_instance), and when the registry was off.
  std::uint64_t object_id() const { return id_.load(std::memory_order_acquire); }
  // The handler for messages nobody defines; the root's raises NoMethodError.
  virtual Value method_missing(Symbol selector, Args args, const Value& block);

  // Per-object methods (a method of this object alone, found before its class's), taking the
  // arguments the selector says (Arity::of) unless told otherwise.
  void define_singleton_method(Symbol selector, ObjectMethodFn fn, Visibility visibility = Visibility::public_);
  void define_singleton_method(Symbol selector, ObjectMethodFn fn, Arity arity,
                               Visibility visibility = Visibility::public_);
  void define_singleton_method(Symbol selector, const TypedMethod& method,
                               Visibility visibility = Visibility::public_) {
    define_singleton_method(selector, method.make(selector), Arity::any(), visibility);
  }

  // Named instance fields. A field never set reads as nil.
  Value field(Symbol name) const;
  bool has_field(Symbol name) const;
  void set_field(Symbol name, Value value);
  // Sets a field and tells the key's observers, as an attribute setter does.
  void set_attribute(Symbol key, Value value);

  struct Extras;  // fields, own methods and observers; private to the runtime

 protected:
  // Exceptions are copied when thrown; the copy keeps class and fields.
  Object(const Object& other);

 private:
  Class& registered_class() const;
  // The member function that `cache` keeps, called on this object.
  template <class R, class... P>
  R call_member(const SendCache& cache, P... args) {
#if RT_BOUND_MEMBER_FUNCTIONS
    return reinterpret_cast<R (*)(Object*, P...)>(cache.member)(this, args...);
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
    return (this->*reinterpret_cast<R (Object::*)(P...)>(cache.member))(args...);
#pragma GCC diagnostic pop
#endif
  }
  // send_args' full search, out of line so that its common case stays small.
  [[gnu::noinline]] Value search_and_send(Symbol selector, Args args, const Value& block);
  bool responds_to_as_found(Symbol selector, bool include_private, SendCache& cache) const;
  bool search_responds_to(Symbol selector, bool include_private) const;
  std::shared_ptr<const Method> singleton_method(Symbol selector) const;
  friend Extras& extras_of(const Object&);
  friend Extras* extras_if_any(const Object&);

  // The class word: the runtime class (nullptr until known) with the flags below in its low bits,
  // so that a sender checks class and flags with one load and one compare.
  // own_methods_flag: the object has a method of its own, which senders must look for before its
  // class's. class_given_flag: the class was given (set_rt_class, a copy), not found from the C++
  // type, so objects of this class may be of different C++ types.
  static constexpr std::uintptr_t own_methods_flag = 1;
  static constexpr std::uintptr_t class_given_flag = 2;
  static Class* class_in(std::uintptr_t word) {
    return reinterpret_cast<Class*>(word & ~(own_methods_flag | class_given_flag));
  }
  friend bool detail::fill_send_cache(const Object&, Symbol, const std::type_info*, SendCache&);

  mutable std::atomic<std::uintptr_t> isa_{0};
  mutable std::atomic<Extras*> extras_{nullptr};
  // Where the live-object registry keeps the object (object_registry.cpp): the shard of the thread
  // that entered it, and there a slot among the shard's newest objects or a place in its list.
  // Set once on entering; changed afterwards only under the shard's lock.
  friend struct LiveObjectLinks;
  LiveShard* live_shard_ = nullptr;
  Object* live_previous_ = nullptr;
  Object* live_next_ = nullptr;
  std::uint32_t live_slot_ = 0;
  std::atomic<std::uint64_t> id_{0};
};

namespace detail {
// Enters an object that a shared pointer owns into the live-object registry (once).
void enter_live_object(Object& object);
}  // namespace detail

// Makes a T managed by reference count and enters it into the live-object registry. T's runtime
// class must be registered.
template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
  auto object = std::make_shared<T>(std::forward<A>(args)...);
  detail::enter_live_object(*object);
  return object;
}

// Sends to any value: an object receives it, nil raises NilReceiverError, and other kinds
// (texts, lists, numbers …) answer the methods of their value class (NSString, NSArray …).
Value send_args(const Value& receiver, Symbol selector, Args args = {}, const Value& block = nil_value);
template <class... A>
Value send(const Value& receiver, Symbol selector, A&&... args) {
  const std::array<Value, sizeof...(A)> values{Value(std::forward<A>(args))...};
  return send_args(receiver, selector, Args(values.data(), values.size()));
}
bool responds_to(const Value& receiver, Symbol selector);
// A selector given in a message: a symbol or a text; TypeError for anything else.
Symbol to_selector(const Value& selector);

[[noreturn]] void raise_type_error_for_cast(const Value& v, const char* wanted);
std::string demangle(const char* name);
// An address as descriptions show it: "0x55d0c2a1e2b0".
std::string address_text(const void* address);

template <class T>
std::shared_ptr<T> Value::as() const {
  if (const ObjectRef* o = if_object()) {
    if (auto t = std::dynamic_pointer_cast<T>(*o)) return t;
  }
  raise_type_error_for_cast(*this, typeid(T).name());
}

template <class T>
T* Value::if_a() const& {
  const ObjectRef* o = if_object();
  return o ? dynamic_cast<T*>(o->get()) : nullptr;
}

}  // namespace rt
