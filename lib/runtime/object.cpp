#include "runtime/object.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvo.hpp"
#include "runtime/object_extras.hpp"
#include "runtime/object_registry.hpp"

namespace rt {

Object::Extras& extras_of(const Object& object) {
  Object::Extras* e = object.extras_.load(std::memory_order_acquire);
  if (e) return *e;
  auto* fresh = new Object::Extras;
  if (object.extras_.compare_exchange_strong(e, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread was first
  return *e;
}

Object::Extras* extras_if_any(const Object& object) { return object.extras_.load(std::memory_order_acquire); }

Object::Object() = default;

Object::Object(const Object& other) : std::enable_shared_from_this<Object>() {
  // The copy may be of another C++ type than the original: its class counts as given.
  if (const std::uintptr_t word = other.isa_.load(std::memory_order_acquire) & ~own_methods_flag)
    isa_.store(word | class_given_flag, std::memory_order_relaxed);
  if (Extras* e = extras_if_any(other)) {
    std::lock_guard lock(e->mutex);
    if (!e->fields.empty()) extras_of(*this).fields = e->fields;
  }
}

Object::~Object() {
  detail::leave_live_object(*this, id_.load(std::memory_order_acquire));
  delete extras_.load(std::memory_order_acquire);
}

Class& Object::registered_class() const {
  Class* cls = class_for_type(std::type_index(typeid(*this)));
  if (!cls) throw TypeError("no runtime class is registered for the C++ class " + demangle(typeid(*this).name()));
  std::uintptr_t word = isa_.load(std::memory_order_relaxed);
  // Another thread may have found it first, or given the object a method of its own meanwhile.
  while (!class_in(word))
    if (isa_.compare_exchange_weak(word, word | reinterpret_cast<std::uintptr_t>(cls), std::memory_order_release,
                                   std::memory_order_relaxed))
      return *cls;
  return *class_in(word);
}

void Object::set_rt_class(Class* cls) {
  std::uintptr_t word = isa_.load(std::memory_order_relaxed);
  while (!isa_.compare_exchange_weak(
      word, reinterpret_cast<std::uintptr_t>(cls) | class_given_flag | (word & own_methods_flag),
      std::memory_order_release, std::memory_order_relaxed)) {
  }
}

bool Object::is_a(const Module& module) const {
  for (const Module* m : rt_class().ancestors())
    if (m == &module) return true;
  return false;
}

bool Object::is_a(std::string_view class_name) const {
  for (const Module* m : rt_class().ancestors())
    if (m->name() == class_name) return true;
  return false;
}

std::string Object::description() const {
  const std::string& name = rt_class().name();
  std::string text;
  text.reserve(name.size() + 24);
  text += "#<";
  text += name;
  text += ':';
  text += address_text(this);
  text += '>';
  return text;
}

// Written by hand rather than with printf's "%p": descriptions are made for every log line that
// names an object, and the formatted print is most of their cost.
std::string address_text(const void* address) {
  char digits[2 + 2 * sizeof(std::uintptr_t)] = {'0', 'x'};
  const auto end = std::to_chars(digits + 2, std::end(digits), reinterpret_cast<std::uintptr_t>(address), 16).ptr;
  return std::string(digits, end);
}

namespace {

[[gnu::noinline]] std::shared_ptr<const Method> own_method(const Object::Extras& e, Symbol selector) {
  std::lock_guard lock(e.mutex);
  auto it = e.methods.find(selector);
  return it == e.methods.end() ? nullptr : it->second;
}

}  // namespace

// Small enough to be inlined into the senders: most objects have no methods of their own and skip
// the lock and the shared pointer.
std::shared_ptr<const Method> Object::singleton_method(Symbol selector) const {
  if (!(isa_.load(std::memory_order_acquire) & own_methods_flag)) return nullptr;
  return own_method(*extras_if_any(*this), selector);
}

Value Object::send_args(Symbol selector, Args args, const Value& block) {
  // The common case makes no call before the method's own: an object without methods of its own,
  // its class known and its table built. Anything else takes the full search.
  const std::uintptr_t word = isa_.load(std::memory_order_acquire);
  if (const Class* cls = class_in(word); !(word & own_methods_flag) && cls) [[likely]] {
    if (const Resolved* table = cls->built_table()) [[likely]] {
      if (const Method* m = table->find(selector); m && m->object_fn) [[likely]]
        return m->object_fn(*this, args, block);
    }
  }
  return search_and_send(selector, args, block);
}

std::atomic<std::uint64_t> detail::method_tables_version{0};

namespace {

// What a sender's cache keeps of a member function for receivers of one class word: on GCC the
// function it calls for them (every such receiver has the receiver's C++ type, so the virtual
// look-up answers the same for each), else the member pointer itself.
detail::CachedMember member_for([[maybe_unused]] Object& receiver, detail::AnyMember member) {
#if RT_BOUND_MEMBER_FUNCTIONS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  using Bound = void (*)(Object*);
  return reinterpret_cast<detail::CachedMember>((Bound)(receiver.*member));  // NOLINT: the extension's form
#pragma GCC diagnostic pop
#else
  return member;
#endif
}

}  // namespace

bool detail::fill_send_cache(const Object& receiver, Symbol selector, const std::type_info* signature,
                             SendCache& cache) {
  const std::uint64_t version = method_tables_version.load(std::memory_order_acquire);
  const Class& cls = receiver.rt_class();
  const std::uintptr_t word = receiver.isa_.load(std::memory_order_acquire);
  if (word & Object::own_methods_flag) return false;
  const Method* method = cls.find_method(selector);
  if (!method) return false;
  const TypedEntry& entry = method->typed.entry;
  const bool fits = signature && entry.signature && *entry.signature == *signature;
  // The member function is given only to receivers that the class word alone tells to be of this
  // receiver's C++ type: a class found from the C++ type, and no other type registered for it. The
  // others, and a receiver that is not what the member function's class is, take `fn`, which
  // checks each receiver.
  const bool one_type = !(word & Object::class_given_flag) && !cls.has_several_instance_types();
  const bool direct =
      fits && entry.direct != DirectResult::none && one_type && entry.accepts(const_cast<Object&>(receiver));
  cache = {word,
           selector.hash(),
           version,
           method,
           method->visibility,
           fits ? entry.fn : nullptr,
           direct ? entry.direct : DirectResult::none,
           {}};
  if (direct) cache.member = member_for(const_cast<Object&>(receiver), entry.member);
  return true;
}

const Method* Object::class_method_for(Symbol selector, SendCache& cache) const {
  if (cache_holds(cache, selector)) return cache.method;
  return detail::fill_send_cache(*this, selector, nullptr, cache) ? cache.method : nullptr;
}

Value Object::search_and_send(Symbol selector, Args args, const Value& block) {
  if (auto own = singleton_method(selector)) return own->invoke(*this, args, block);
  if (const Method* m = rt_class().find_method(selector)) return m->invoke(*this, args, block);
  return method_missing(selector, args, block);
}

Value Object::public_send(Symbol selector, Args args, const Value& block) {
  auto own = singleton_method(selector);
  const Method* m = own ? own.get() : rt_class().find_method(selector);
  if (m && m->visibility == Visibility::private_) throw NoMethodError(selector, description(), true);
  if (m) return m->invoke(*this, args, block);
  return method_missing(selector, args, block);
}

bool Object::responds_to_as_found(Symbol selector, bool include_private, SendCache& cache) const {
  if (detail::fill_send_cache(*this, selector, nullptr, cache))
    return include_private || cache.visibility == Visibility::public_;
  return search_responds_to(selector, include_private);
}

bool Object::search_responds_to(Symbol selector, bool include_private) const {
  auto own = singleton_method(selector);
  const Method* m = own ? own.get() : rt_class().find_method(selector);
  if (m) return include_private || m->visibility == Visibility::public_;
  // The root's answers false; skip the call for classes that keep it.
  static const Symbol missing_selector("respond_to_missing?");
  auto own_missing = singleton_method(missing_selector);
  const Method* missing = own_missing ? own_missing.get() : rt_class().find_method(missing_selector);
  if (!missing || missing->owner == &root_class()) return false;
  const Value args[] = {Value(selector), Value(include_private)};
  // Asking changes nothing; the method is sent as any other, with the object as receiver.
  return missing->invoke(const_cast<Object&>(*this), args, nil_value).truthy();
}

std::vector<Symbol> Object::local_methods() const {
  std::vector<Symbol> names = rt_class().instance_methods();
  if (isa_.load(std::memory_order_acquire) & own_methods_flag) {
    const Extras* e = extras_if_any(*this);
    std::lock_guard lock(e->mutex);
    for (const auto& [selector, method] : e->methods)
      if (method->visibility == Visibility::public_) names.push_back(selector);
  }
  const std::vector<Symbol> root = root_class().instance_methods();
  std::erase_if(names, [&](Symbol name) { return std::find(root.begin(), root.end(), name) != root.end(); });
  std::sort(names.begin(), names.end(), [](Symbol a, Symbol b) { return a.name() < b.name(); });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::shared_ptr<const Method> Object::method_for(Symbol selector) const {
  if (auto own = singleton_method(selector)) return own;
  // A class's resolved tables are kept for the life of the process.
  const Method* m = rt_class().find_method(selector);
  return m ? std::shared_ptr<const Method>(std::shared_ptr<const Method>(), m) : nullptr;
}

bool Object::define_method_once(Symbol selector, ObjectMethodFn fn) {
  const auto names = local_methods();
  if (std::find(names.begin(), names.end(), selector) != names.end()) return false;
  define_singleton_method(selector, std::move(fn));
  return true;
}

Value Object::method_missing(Symbol selector, Args args, const Value& block) {
  // A class or module may define "method_missing" as a method (delegation, message tracing).
  static const Symbol method_missing_selector("method_missing");
  if (const Method* handler = rt_class().find_method(method_missing_selector)) {
    std::vector<Value> with_selector;
    with_selector.reserve(args.size() + 1);
    with_selector.emplace_back(selector);
    with_selector.insert(with_selector.end(), args.begin(), args.end());
    return handler->invoke(*this, with_selector, block);
  }
  throw NoMethodError(selector, description());
}

void Object::define_singleton_method(Symbol selector, ObjectMethodFn fn, Visibility visibility) {
  define_singleton_method(selector, std::move(fn), Arity::of(selector), visibility);
}

void Object::define_singleton_method(Symbol selector, ObjectMethodFn fn, Arity arity, Visibility visibility) {
  fn = checked(std::move(fn), arity);
  Extras& e = extras_of(*this);
  std::lock_guard lock(e.mutex);
  auto m = std::make_shared<Method>();
  m->selector = selector;
  m->object_fn = std::move(fn);
  m->visibility = visibility;
  // A sender on another thread keeps the method it found alive while it runs.
  e.methods[selector] = std::move(m);
  isa_.fetch_or(own_methods_flag, std::memory_order_release);
}

Value Object::field(Symbol name) const {
  Extras* e = extras_if_any(*this);
  if (!e) return {};
  std::lock_guard lock(e->mutex);
  auto it = e->fields.find(name);
  return it == e->fields.end() ? Value() : it->second;
}

bool Object::has_field(Symbol name) const {
  Extras* e = extras_if_any(*this);
  if (!e) return false;
  std::lock_guard lock(e->mutex);
  return e->fields.contains(name);
}

void Object::set_field(Symbol name, Value value) {
  Extras& e = extras_of(*this);
  std::lock_guard lock(e.mutex);
  e.fields[name] = std::move(value);
}

void Object::set_attribute(Symbol key, Value value) {
  if (SetterScope::active(*this, key)) return set_field(key, std::move(value));
  will_change(*this, key);
  set_field(key, std::move(value));
  did_change(*this, key);
}

Value send_args(const Value& receiver, Symbol selector, Args args, const Value& block) {
  if (const ObjectRef* o = receiver.if_object()) return (*o)->send_args(selector, args, block);
  if (receiver.is_nil()) {
    if (const Method* m = value_class(Kind::nil).find_method(selector)) return m->invoke(receiver, args, block);
    throw NilReceiverError(selector);
  }
  Class& cls = value_class(receiver.kind());
  if (const Method* m = cls.find_method(selector)) return m->invoke(receiver, args, block);
  throw NoMethodError(selector, receiver.inspect());
}

bool responds_to(const Value& receiver, Symbol selector) {
  if (const ObjectRef* o = receiver.if_object()) return (*o)->responds_to(selector);
  const Method* m = value_class(receiver.kind()).find_method(selector);
  return m && m->visibility == Visibility::public_;
}

Symbol to_selector(const Value& selector) {
  if (const Symbol* symbol = selector.if_symbol()) return *symbol;
  if (const std::string* text = selector.if_text()) return Symbol(*text);
  throw TypeError("a selector is a symbol or a text, not " + selector.inspect());
}

Arity Arity::of(Symbol selector) {
  const std::string& name = selector.name();
  static const std::string method_missing_name = "method_missing";
  if (name == method_missing_name) return at_least(1);
  const auto colons = static_cast<std::uint16_t>(std::count(name.begin(), name.end(), ':'));
  if (colons > 0) return exactly(colons);
  static const std::string_view comparisons[] = {"==", "!=", "<=", ">=", "==="};
  const bool setter = name.size() > 1 && name.back() == '=' &&
                      std::find(std::begin(comparisons), std::end(comparisons), name) == std::end(comparisons);
  return setter ? exactly(1) : any();
}

ObjectMethodFn checked(ObjectMethodFn fn, Arity arity) {
  if (arity.is_any()) return fn;
  return [fn = std::move(fn), arity](Object& self, Args args, const Value& block) {
    if (!arity.admits(args.size())) raise_arity(args.size(), arity.min, arity.max);
    return fn(self, args, block);
  };
}

ValueMethodFn checked(ValueMethodFn fn, Arity arity) {
  if (arity.is_any()) return fn;
  return [fn = std::move(fn), arity](const Value& self, Args args, const Value& block) {
    if (!arity.admits(args.size())) raise_arity(args.size(), arity.min, arity.max);
    return fn(self, args, block);
  };
}

void raise_type_error_for_cast(const Value& v, const char* wanted) {
  throw TypeError("expected " + demangle(wanted) + ", got " + v.inspect());
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = status == 0 && out ? out : name;
  std::free(out);
  return s;
}

}  // namespace rt
