/*
 * Keeps the runtime's registry of classes and modules and builds each module's method table on
 * demand. The Registry is a singleton guarded by one mutex; it owns every class, metaclass and
 * module and maps names and C++ types to them. Defining a method goes through Module::store, which
 * wraps indexed accessors and setters with observer calls and then drops every module's table.
 * Module::resolved rebuilds a table by merging its ancestors' methods from farthest to nearest and
 * indexing them in an open-addressed hash. init_runtime must run before anything else here: it
 * ties NSObject, Module, Class and their metaclasses together and makes the value classes.
 */
#include "runtime/class.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <map>
#include <mutex>

#include "runtime/errors.hpp"
#include "runtime/kvo.hpp"

namespace rt {

namespace {
const std::string allocator_undefined = "allocator undefined for ";
}  // namespace

// --- registry -------------------------------------------------------------------------------

void Resolved::index() {
  // The table size is the smallest power of two from 8 up that is at least twice the method count,
  // so at most half the slots are taken. For example, 5 methods: 8 < 10, so 16 slots, mask 15 and
  // shift 64 − 4 = 60 for home's use.
  std::size_t size = 8;
  while (size < 2 * methods.size()) size *= 2;
  slots.assign(size, Slot{});
  mask = size - 1;
  shift = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const Method& m : methods) {
    std::size_t i = home(m.selector);
    while (slots[i].method) i = (i + 1) & mask;
    slots[i] = Slot{m.selector, &m};
  }
}

class Registry {
 public:
  static Registry& get() {
    // Never deleted, so classes can still be looked up while static objects are being destroyed.
    static Registry* r = new Registry;  // lives through static destruction
    return *r;
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<Module>> modules;  // every class, metaclass and module
  std::unordered_map<std::string, Module*> by_name;
  std::unordered_map<std::type_index, Class*> by_type;
  // Kept after invalidation because resolved() hands out references to these tables, and those
  // references must outlive the module's dropped pointer.
  std::vector<std::unique_ptr<const Resolved>> tables;  // every table ever published
  Class* root = nullptr;
  Class* basic_object = nullptr;
  Class* module_class = nullptr;
  Class* class_class = nullptr;
  std::unordered_map<int, Class*> value_classes;

  // Under the lock: every module rebuilds its table on next use.
  void invalidate_all() {
    // Every module is cleared, not only the one changed, because a definition or inclusion changes
    // the tables of every module that has it among its ancestors. The version bump tells callers'
    // caches to refresh.
    for (auto& m : modules) m->resolved_.store(nullptr, std::memory_order_release);
    detail::method_tables_version.fetch_add(1, std::memory_order_acq_rel);
  }

  // Under the lock: instances of `type` find `cls` as their class.
  void register_type(std::type_index type, Class* cls) {
    by_type[type] = cls;
    // The first type registered becomes the class's instance type. A second, different type sets
    // the several-types flag once; later ones find it already set and invalidate nothing.
    if (cls->instance_type_ == typeid(void)) {
      cls->instance_type_ = type;
    } else if (cls->instance_type_ != type && !cls->has_several_instance_types()) {
      cls->several_instance_types_.store(true, std::memory_order_release);
      // Senders' caches made for the one type are stale.
      invalidate_all();
    }
  }

  Class* make_class(std::string name, Class* superclass) {
    auto cls = std::shared_ptr<Class>(new Class(name, superclass, class_class));
    std::string meta_name = "#<Class:" + name + ">";
    // A metaclass's superclass is its class's superclass's metaclass. A class without a superclass
    // gets Class instead.
    Class* meta_super = superclass ? superclass->metaclass_ : class_class;
    auto meta = std::shared_ptr<Class>(new Class(meta_name, meta_super, class_class));
    cls->metaclass_ = meta.get();
    cls->set_rt_class(meta.get());
    // The metaclass is kept alive in modules but never entered in by_name, so find_class and
    // all_classes do not see it.
    modules.push_back(meta);
    modules.push_back(cls);
    by_name[name] = cls.get();
    return cls.get();
  }
};

namespace {

// Proof that the caller holds the registry lock.
using Held = std::lock_guard<std::mutex>;

Symbol setter_key(Symbol selector) {
  const std::string& n = selector.name();
  // "title=" gives the key "title". The operators "==" and "!=" and a bare "=" (size 1) give an
  // empty key.
  if (n.size() > 1 && n.back() == '=' && n != "==" && n != "!=") return Symbol(n.substr(0, n.size() - 1));
  return Symbol();
}

// The key of an indexed collection accessor ("insertObject:inItemsAtIndex:" → items) and where its
// index argument stands; an empty key for other selectors.
struct IndexedAccessor {
  Symbol key;
  std::size_t index_argument = 0;
};
// "insertObject:inItemsAtIndex:" gives key "items" with the index as argument 1.
// "removeObjectFromItemsAtIndex:" gives "items" with the index as argument 0.
// "insertObject:inAtIndex:" has end <= start and gives an empty key.
IndexedAccessor indexed_accessor(Symbol selector) {
  static constexpr std::string_view insert_prefix = "insertObject:in",
                                    insert_suffix = "AtIndex:", remove_prefix = "removeObjectFrom";
  const std::string_view n = selector.name();
  const auto key_between = [&](std::size_t start, std::size_t end) -> Symbol {
    if (end <= start) return Symbol();
    std::string key(n.substr(start, end - start));
    // Only the first letter is lowered, so "URLList" gives "uRLList".
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return Symbol(key);
  };
  // Both forms end in "AtIndex:", so that suffix is checked before either prefix.
  if (!n.ends_with(insert_suffix)) return {};
  const std::size_t end = n.size() - insert_suffix.size();
  if (n.starts_with(insert_prefix)) return {key_between(insert_prefix.size(), end), 1};
  if (n.starts_with(remove_prefix)) return {key_between(remove_prefix.size(), end), 0};
  return {};
}

// What every object answers of the runtime itself.
void define_root_methods() {
  Class& root = root_class();
  root.def("respond_to?", [](Object& self, const Value& name, std::optional<bool> include_all) {
    return self.responds_to(to_selector(name), include_all.value_or(false));
  });
  // Classes whose method_missing handles messages answer true for those.
  root.def("respond_to_missing?", [](Object&, const Value&, std::optional<bool>) { return false; });
  root.def("object_id", [](Object& self) { return self.object_id(); });
  // Every value's class: an object's runtime class ("Class" or "Module" for those), a value's
  // value class.
  root.def("class", [](const Value& self) -> Value {
    const ObjectRef* object = self.if_object();
    if (!object) return Value(value_class(self.kind()).self());
    // Class derives from Module, so the Class test must come first or classes would answer Module.
    if (dynamic_cast<const Class*>(object->get())) return Value(Registry::get().class_class->self());
    if (dynamic_cast<const Module*>(object->get())) return Value(Registry::get().module_class->self());
    return Value((*object)->rt_class().self());
  });
  // A text's length in characters.
  value_class(Kind::text).def("length", [](const Value& self) {
    const std::string& text = self.as_text();
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For example, "é" is two
    // bytes and counts as one character.
    return static_cast<std::int64_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  });
}

}  // namespace

// --- Method ---------------------------------------------------------------------------------

Value Method::invoke_value_fn(Object& self, Args args, const Value& block) const {
  // The value form expects the receiver as a value, so the object is wrapped back into its self
  // value.
  return value_fn(self.self_value(), args, block);
}

Value Method::invoke(const Value& self, Args args, const Value& block) const {
  // A value function takes any receiver. Only without one does the call need an object, and a
  // non-object receiver then raises TypeError.
  if (value_fn) return value_fn(self, args, block);
  if (const ObjectRef* o = self.if_object()) return object_fn(**o, args, block);
  throw TypeError("`" + selector.name() + "' needs an object receiver, got " + self.inspect());
}

// --- typed methods --------------------------------------------------------------------------

const detail::CastRecord* detail::cast_record(const std::type_info& dynamic_type, const std::type_info& target,
                                              std::ptrdiff_t offset) {
  static std::mutex mutex;
  static auto* records = new std::map<std::pair<const void*, const void*>, CastRecord>;  // kept for the process
  std::lock_guard lock(mutex);
  // Keyed by the addresses of the two type_info objects. try_emplace keeps the first record for a
  // pair, so a later call's offset is ignored. std::map nodes do not move, so the returned pointer
  // stays valid for the process.
  return &records->try_emplace({&dynamic_type, &target}, CastRecord{&dynamic_type, offset}).first->second;
}

CallableRef callable_from(const Value& v) {
  if (const CallableRef* callable = v.if_callable()) return *callable;
  static const Symbol call_selector("call");
  if (const ObjectRef* object = v.if_object(); object && (*object)->responds_to(call_selector)) {
    // An object answering "call" is wrapped in a callable that forwards its arguments to that
    // method.
    return callable([target = *object](Args args) { return target->send_args(call_selector, args); },
                    (*object)->description());
  }
  return v.as_callable();  // raises, naming the kind
}

bool is_callable_like(const Value& v) {
  static const Symbol call_selector("call");
  const ObjectRef* object = v.if_object();
  return v.is(Kind::callable) || (object && (*object)->responds_to(call_selector));
}

// --- Module ---------------------------------------------------------------------------------

Module::Module(std::string name) : name_(std::move(name)) {}
Module::Module(std::string name, Class* isa) : name_(std::move(name)) { set_rt_class(isa); }
Module::~Module() = default;

void Module::store(Method method) {
  Registry& r = Registry::get();
  method.owner = this;
  // Indexed collection accessors tell the observers of their key with the index changed, as the
  // platform's observed accessors do, however they were written.
  if (const IndexedAccessor accessor = indexed_accessor(method.selector); !accessor.key.empty()) {
    // Senders of an indexed accessor go through the observers' calls below, never around them.
    method.typed = {};
    // The wrapper sits in object_fn, and value_fn is cleared below, so afterwards the method can
    // be invoked only on object receivers. A call missing the index argument reports nil indexes.
    method.object_fn = [fn = std::move(method.object_fn), value_fn = std::move(method.value_fn), accessor](
                           Object& self, Args args, const Value& block) {
      const Value indexes =
          args.size() > accessor.index_argument ? Value(list({args[accessor.index_argument]})) : Value();
      // will_change and did_change bracket the call, so observers are told even when the accessor
      // throws midway only on will_change; did_change is skipped by an exception.
      will_change(self, accessor.key);
      Value answer = fn ? fn(self, args, block) : value_fn(self.self_value(), args, block);
      did_change(self, accessor.key, indexes);
      return answer;
    };
    method.value_fn = nullptr;
  }
  // Setters tell the observers of their key, as the platform's observed setters do.
  if (Symbol key = setter_key(method.selector); key.empty()) {
  } else if (method.object_fn) {
    // Senders of a setter go through the observers' scope below, never around it.
    method.typed = {};
    method.object_fn = [fn = std::move(method.object_fn), key](Object& self, Args args, const Value& block) {
      // SetterScope is held for the whole call, so observers are told around the setter's work.
      SetterScope scope(self, key);
      return fn(self, args, block);
    };
  } else {
    method.value_fn = [fn = std::move(method.value_fn), key](const Value& self, Args args, const Value& block) {
      // Only object receivers have observers, so other values call straight through.
      if (const ObjectRef* object = self.if_object()) {
        SetterScope scope(**object, key);
        return fn(self, args, block);
      }
      return fn(self, args, block);
    };
  }
  // The wrappers are built before the lock is taken. A second definition of the same selector
  // replaces the first in own_.
  Held lock(r.mutex);
  own_[method.selector] = std::move(method);
  r.invalidate_all();
}

void Module::define_method(Symbol selector, ObjectMethodFn fn, Arity arity, Visibility visibility) {
  Method m;
  m.selector = selector;
  // Unlike the typed form, this wraps the function in an arity check.
  m.object_fn = checked(std::move(fn), arity);
  m.visibility = visibility;
  store(std::move(m));
}

void Module::define_typed_method(Symbol selector, ObjectMethodFn fn, const detail::UnboxedEntry& typed,
                                 Visibility visibility) {
  Method m;
  m.selector = selector;
  m.object_fn = std::move(fn);
  m.typed = typed;
  m.visibility = visibility;
  store(std::move(m));
}

void Module::define_value_method(Symbol selector, ValueMethodFn fn, Arity arity, Visibility visibility) {
  Method m;
  m.selector = selector;
  m.value_fn = checked(std::move(fn), arity);
  m.visibility = visibility;
  store(std::move(m));
}

void Module::define_method_from(Symbol selector, CallableRef callable, Visibility visibility) {
  define_value_method(
      selector,
      [callable](const Value& self, Args args, const Value&) {
        // The receiver is passed to the callable as its first argument, ahead of the message's
        // arguments.
        std::vector<Value> with_self;
        with_self.reserve(args.size() + 1);
        with_self.push_back(self);
        with_self.insert(with_self.end(), args.begin(), args.end());
        return callable->call(with_self);
      },
      Arity::any(), visibility);
}

Module& Module::include(Module& module) {
  Registry& r = Registry::get();
  {
    Held lock(r.mutex);
    // A repeated include does nothing and does not send the hook again.
    if (std::find(included_.begin(), included_.end(), &module) != included_.end()) return *this;
    included_.push_back(&module);
    r.invalidate_all();
  }
  // The hook is sent after the lock is released: sending resolves the module's just-dropped table,
  // which takes the same non-recursive mutex.
  static const Symbol included_hook("included:");
  if (module.responds_to(included_hook)) module.send(included_hook, Value(self()));
  return *this;
}

bool Module::includes(const Module& module) const {
  const auto& anc = ancestors();
  // The first ancestor is the module itself, so a module does not count as including itself.
  return std::find(anc.begin() + 1, anc.end(), &module) != anc.end();
}

void Module::collect_ancestors(std::vector<const Module*>& out) const {
  // A module already collected is skipped, which ends repeated paths and cycles. Included modules
  // are walked from the last included, so it comes nearest.
  if (std::find(out.begin(), out.end(), this) != out.end()) return;
  out.push_back(this);
  for (auto it = included_.rbegin(); it != included_.rend(); ++it) (*it)->collect_ancestors(out);
}

const Resolved& Module::resolved() const {
  // Published once built and never changed; see the header's contract.
  const Resolved* t = resolved_.load(std::memory_order_acquire);
  if (t) return *t;
  Registry& r = Registry::get();
  Held lock(r.mutex);
  t = resolved_.load(std::memory_order_acquire);
  if (t) return *t;
  auto res = std::make_unique<Resolved>();
  collect_ancestors(res->ancestors);
  // The nearest definition of each selector wins.
  std::unordered_map<Symbol, Method> methods;
  // Walking from the farthest ancestor lets nearer definitions overwrite farther ones. The map's
  // order is unspecified, so methods come out in no particular order.
  for (auto it = res->ancestors.rbegin(); it != res->ancestors.rend(); ++it)
    for (const auto& [selector, method] : (*it)->own_) methods[selector] = method;
  res->methods.reserve(methods.size());
  for (auto& entry : methods) res->methods.push_back(std::move(entry.second));
  res->index();
  t = res.get();
  r.tables.push_back(std::move(res));
  resolved_.store(t, std::memory_order_release);
  return *t;
}

std::vector<const Module*> Module::ancestors() const { return resolved().ancestors; }

std::vector<Symbol> Module::instance_methods(bool own, bool include_private) const {
  std::vector<Symbol> out;
  auto keep = [&](const Method& m) { return include_private || m.visibility == Visibility::public_; };
  if (own) {
    // own_ is read under the lock because store writes it under the lock.
    Held lock(Registry::get().mutex);
    for (const auto& [selector, method] : own_)
      if (keep(method)) out.push_back(selector);
  } else {
    for (const Method& method : resolved().methods)
      if (keep(method)) out.push_back(method.selector);
  }
  std::sort(out.begin(), out.end(), [](Symbol a, Symbol b) { return a.name() < b.name(); });
  return out;
}

// --- Class ----------------------------------------------------------------------------------

Class::Class(std::string name, Class* superclass, Class* isa) : Module(std::move(name), isa), superclass_(superclass) {}

// For class C including M, whose superclass B also includes M: inherited is [B, M, …] and mine is
// [C, M]. M is dropped from mine, giving [C, B, M, …].
void Class::collect_ancestors(std::vector<const Module*>& out) const {
  // Modules that the superclass chain already includes keep their place there.
  std::vector<const Module*> inherited;
  if (superclass_) superclass_->collect_ancestors(inherited);
  std::vector<const Module*> mine;
  Module::collect_ancestors(mine);
  for (const Module* m : mine)
    if (std::find(inherited.begin(), inherited.end(), m) == inherited.end()) out.push_back(m);
  out.insert(out.end(), inherited.begin(), inherited.end());
}

ObjectRef Class::new_instance(Args args) {
  // Finds the nearest factory up the superclass chain. The factory is copied under the lock and
  // called outside it, so it may itself define or look up classes.
  for (Class* c = this; c; c = c->superclass_) {
    Factory f;
    {
      Held lock(Registry::get().mutex);
      f = c->factory_;
    }
    if (!f) continue;
    ObjectRef obj = f(*this, args);
    // The object's class is the class asked, not the ancestor whose factory made it.
    obj->set_rt_class(this);
    detail::enter_live_object(*obj);
    return obj;
  }
  throw TypeError(allocator_undefined + name());
}

void Class::set_factory(Factory factory) {
  Held lock(Registry::get().mutex);
  factory_ = std::move(factory);
}

// --- registry functions ---------------------------------------------------------------------

Class& root_class() { return *Registry::get().root; }

Class& basic_object_class() { return *Registry::get().basic_object; }

Class* find_class(std::string_view name) { return dynamic_cast<Class*>(find_module(name)); }

std::vector<Class*> all_classes() {
  Registry& r = Registry::get();
  Held lock(r.mutex);
  std::vector<Class*> out;
  for (const auto& module : r.modules)
    if (auto* cls = dynamic_cast<Class*>(module.get());
        cls && r.by_name.contains(cls->name()) && r.by_name.at(cls->name()) == cls)
      out.push_back(cls);
  return out;
}

Class& class_named(std::string_view name) {
  if (Class* c = find_class(name)) return *c;
  throw NameError("uninitialized constant " + std::string(name));
}

Module* find_module(std::string_view name) {
  Registry& r = Registry::get();
  Held lock(r.mutex);
  auto it = r.by_name.find(std::string(name));
  return it == r.by_name.end() ? nullptr : it->second;
}

void alias_module(std::string_view alias, Module& module) {
  Registry& r = Registry::get();
  Held lock(r.mutex);
  const auto [it, added] = r.by_name.try_emplace(std::string(alias), &module);
  // Aliasing a name to the module it already names is accepted; only a different module raises.
  if (!added && it->second != &module) throw NameError("constant " + std::string(alias) + " already names another");
}

Module& define_module(std::string_view name) {
  Registry& r = Registry::get();
  Held lock(r.mutex);
  // An existing name is answered as it stands, even when it names a class.
  if (auto it = r.by_name.find(std::string(name)); it != r.by_name.end()) return *it->second;
  auto m = std::shared_ptr<Module>(new Module(std::string(name), r.module_class));
  r.modules.push_back(m);
  r.by_name[std::string(name)] = m.get();
  return *m;
}

Class& value_class(Kind kind) {
  Registry& r = Registry::get();
  if (kind == Kind::object) return *r.root;
  // Kinds other than object must have been entered by init_runtime; at() throws otherwise.
  return *r.value_classes.at(static_cast<int>(kind));
}

Class& define_class_for(std::type_index type, std::string_view name, Class* superclass, Class::Factory factory) {
  Registry& r = Registry::get();
  Held lock(r.mutex);
  Class* cls;
  if (auto it = r.by_name.find(std::string(name)); it != r.by_name.end()) {
    cls = dynamic_cast<Class*>(it->second);
    if (!cls) throw TypeError(std::string(name) + " is not a class");
    // A reopening that names no superclass accepts the class whatever its superclass.
    if (superclass && cls->superclass_ != superclass)
      throw TypeError("superclass mismatch for class " + std::string(name));
  } else {
    // A new class without a superclass is put under NSObject.
    cls = r.make_class(std::string(name), superclass ? superclass : r.root);
    r.invalidate_all();
  }
  if (type != std::type_index(typeid(void))) r.register_type(type, cls);
  // A factory replaces the class's factory only when one is given, so reopening by name keeps the
  // existing one.
  if (factory) cls->factory_ = std::move(factory);
  return *cls;
}

void refuse_instances_unless_made(Class& cls) {
  Held lock(Registry::get().mutex);
  // An existing factory is kept. Otherwise the class gets a factory that raises, so new_instance
  // stops at this class instead of reaching a superclass's factory.
  if (cls.factory_) return;
  cls.factory_ = [](Class& made, Args) -> ObjectRef { throw TypeError(allocator_undefined + made.name()); };
}

Class& define_class(std::string_view name, Class* superclass) {
  return define_class_for(std::type_index(typeid(void)), name, superclass, nullptr);
}

Class* class_for_type(std::type_index type) {
  Registry& r = Registry::get();
  Held lock(r.mutex);
  auto it = r.by_type.find(type);
  return it == r.by_type.end() ? nullptr : it->second;
}

void init_runtime() {
  static std::once_flag once;
  std::call_once(once, [] {
    Registry& r = Registry::get();
    {
      Held lock(r.mutex);
      // The three classes that describe classes, and their metaclasses, refer to each other;
      // make them first and tie them together.
      auto root = std::shared_ptr<Class>(new Class("NSObject", nullptr, nullptr));
      auto module_class = std::shared_ptr<Class>(new Class("Module", root.get(), nullptr));
      auto class_class = std::shared_ptr<Class>(new Class("Class", module_class.get(), nullptr));
      r.root = root.get();
      r.module_class = module_class.get();
      r.class_class = class_class.get();
      Class* meta_super = class_class.get();
      // The metaclass chain mirrors the classes: NSObject's metaclass sits under Class, Module's
      // under NSObject's metaclass, and Class's under Module's. Each metaclass has Class as its
      // class.
      for (auto& cls : {root, module_class, class_class}) {
        auto meta = std::shared_ptr<Class>(new Class("#<Class:" + cls->name() + ">", meta_super, class_class.get()));
        cls->metaclass_ = meta.get();
        cls->set_rt_class(meta.get());
        meta_super = meta.get();
        r.modules.push_back(meta);
        r.modules.push_back(cls);
        r.by_name[cls->name()] = cls.get();
      }
      r.register_type(typeid(Object), r.root);
      r.register_type(typeid(Module), r.module_class);
      r.register_type(typeid(Class), r.class_class);
      // Unlike define_class_for, make_class keeps a null superclass, so BasicObject sits outside
      // NSObject.
      r.basic_object = r.make_class("BasicObject", nullptr);
      r.root->factory_ = [](Class&, Args args) -> ObjectRef {
        check_arity(args.size(), 0, 0);
        // Instances of NSObject take no arguments.
        return std::make_shared<Object>();
      };
      const std::pair<Kind, const char*> value_classes[] = {
          {Kind::nil, "NilClass"},  {Kind::boolean, "Boolean"},   {Kind::integer, "NSNumber"},
          {Kind::real, "NSNumber"}, {Kind::text, "NSString"},     {Kind::symbol, "Symbol"},
          {Kind::list, "NSArray"},  {Kind::dict, "NSDictionary"}, {Kind::callable, "Proc"},
          {Kind::point, "NSValue"}, {Kind::size, "NSValue"},      {Kind::rect, "NSValue"},
      };
      for (auto [kind, name] : value_classes) {
        auto it = r.by_name.find(name);
        // NSNumber and NSValue each appear more than once, so the look-up reuses the class already
        // made: integer and real share one class, as do point, size and rect.
        Class* cls = it != r.by_name.end() ? static_cast<Class*>(it->second) : r.make_class(name, r.root);
        r.value_classes[static_cast<int>(kind)] = cls;
      }
    }
    // These run after the lock is released because they define methods through store, which takes
    // the same mutex.
    register_error_classes();
    define_root_methods();
  });
}

}  // namespace rt
