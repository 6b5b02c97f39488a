// The value type every message, attribute and setting carries.
//
// Contract:
// - A Value is one of: nil, boolean, integer, real, text (UTF-8), symbol, list, dictionary,
//   object reference, callable, point, size, rectangle.
// - Lists and dictionaries are shared and mutable: copying a Value copies the reference, as the
//   platform's mutable collections behave. They are not synchronised; share them across threads
//   only under a lock of your own.
// - Truth: only nil and false are false (0 and "" are true).
// - Equality: numbers by value (1 == 1.0), texts by content, a symbol never equals a text, lists
//   element-wise, dictionaries by their entries (order aside), objects by Object::equals
//   (identity unless the class says otherwise), callables by identity. Hashing agrees.
// - Text form (`to_text`): a text is itself, nil is "", anything else is its description.
//   The printed form (`inspect`) quotes texts and marks symbols, and is what lists and
//   dictionaries show of their elements: ["a", :b, 1], {url: "x", "k" => 2}.
// - Checked accessors (`as_text` …) raise TypeError on the wrong kind; `if_text` … answer a
//   pointer or nullptr.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/symbol.hpp"

namespace rt {

class Object;
class List;
class Dict;
class Callable;

using ObjectRef = std::shared_ptr<Object>;
using ListRef = std::shared_ptr<List>;
using DictRef = std::shared_ptr<Dict>;
using CallableRef = std::shared_ptr<const Callable>;

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class Kind { nil, boolean, integer, real, text, symbol, list, dict, object, callable, point, size, rect };

// The name of a kind as error messages show it ("text", "list" …).
std::string_view kind_name(Kind kind);

class Value {
 public:
  constexpr Value() : v_() {}
  Value(std::nullptr_t) : v_() {}  // NOLINT: nil
  Value(const Value& other) : v_(other.v_) {}
  Value(Value&& other) noexcept : v_(std::move(other.v_)) {}
  Value& operator=(const Value& other) {
    v_ = other.v_;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    v_ = std::move(other.v_);
    return *this;
  }
  // Values are made and dropped on every message: kinds that own nothing skip the variant's
  // destructor, which would dispatch through a table even for them.
  ~Value() {
    if (owns_storage(kind())) v_.~Storage();
  }
  Value(bool b) : v_(b) {}  // NOLINT
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i)
      : v_(static_cast<std::int64_t>(i)) {}          // NOLINT
  Value(double d) : v_(d) {}                         // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(Symbol s) : v_(s) {}                         // NOLINT
  Value(ListRef l);                                  // NOLINT: a null reference is nil
  Value(DictRef d);                                  // NOLINT
  Value(CallableRef c);                              // NOLINT
  template <class T>
  requires std::is_base_of_v<Object, T> Value(std::shared_ptr<T> o) : Value(ObjectRef(std::move(o))) {}  // NOLINT
  Value(ObjectRef o);                                                                                    // NOLINT
  Value(Point p) : v_(p) {}                                                                              // NOLINT
  Value(Size s) : v_(s) {}                                                                               // NOLINT
  Value(Rect r) : v_(r) {}                                                                               // NOLINT
  // No pointer silently becomes a boolean.
  template <class T>
  Value(T*) = delete;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_nil() const { return kind() == Kind::nil; }
  bool is(Kind k) const { return kind() == k; }
  bool truthy() const;
  explicit operator bool() const { return truthy(); }

  // Checked accessors: TypeError on another kind. as_real also takes an integer.
  bool as_bool() const;
  std::int64_t as_int() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return as_int_from_real();
  }
  double as_real() const;
  // On a temporary (dict->get(k).as_text()) these answer copies, so nothing dangles.
  const std::string& as_text() const&;
  std::string as_text() const&& { return as_text_ref(); }
  Symbol as_symbol() const;
  const ListRef& as_list() const&;
  ListRef as_list() const&& { return as_list_ref(); }
  const DictRef& as_dict() const&;
  DictRef as_dict() const&& { return as_dict_ref(); }
  const ObjectRef& as_object() const&;
  ObjectRef as_object() const&& { return as_object_ref(); }
  const CallableRef& as_callable() const&;
  CallableRef as_callable() const&& { return as_callable_ref(); }
  Point as_point() const;
  Size as_size() const;
  Rect as_rect() const;
  // The object cast to T; TypeError when it is not an object or not a T.
  template <class T>
  std::shared_ptr<T> as() const;

  // Pointer accessors: nullptr on another kind. Not on temporaries, whose pointers would dangle.
  const std::string* if_text() const& { return std::get_if<std::string>(&v_); }
  const Symbol* if_symbol() const& { return std::get_if<Symbol>(&v_); }
  const ListRef* if_list() const& { return std::get_if<ListRef>(&v_); }
  const DictRef* if_dict() const& { return std::get_if<DictRef>(&v_); }
  const ObjectRef* if_object() const& { return std::get_if<ObjectRef>(&v_); }
  const CallableRef* if_callable() const& { return std::get_if<CallableRef>(&v_); }
  const std::string* if_text() const&& = delete;
  const Symbol* if_symbol() const&& = delete;
  const ListRef* if_list() const&& = delete;
  const DictRef* if_dict() const&& = delete;
  const ObjectRef* if_object() const&& = delete;
  const CallableRef* if_callable() const&& = delete;
  template <class T>
  T* if_a() const&;  // the object as a T, or nullptr
  template <class T>
  T* if_a() const&& = delete;
  bool is_number() const { return kind() == Kind::integer || kind() == Kind::real; }

  std::string to_text() const;
  std::string inspect() const;
  // The printed form, appended to `out`.
  void inspect_into(std::string& out) const;

  std::size_t hash() const;
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::int64_t as_int_from_real() const;
  const std::string& as_text_ref() const;
  const ListRef& as_list_ref() const;
  const DictRef& as_dict_ref() const;
  const ObjectRef& as_object_ref() const;
  const CallableRef& as_callable_ref() const;

  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Symbol, ListRef, DictRef,
                               ObjectRef, CallableRef, Point, Size, Rect>;
  static constexpr bool owns_storage(Kind k) {
    return k == Kind::text || k == Kind::list || k == Kind::dict || k == Kind::object || k == Kind::callable;
  }

  // In a union, so that the destructor above decides whether the variant's runs.
  union {
    Storage v_;
  };
};

struct ValueHash {
  std::size_t operator()(const Value& v) const { return v.hash(); }
};

using Args = std::span<const Value>;

// Nil, for defaults passed by reference: a default of {} would make and destroy a value per call.
inline constinit const Value nil_value;

// A shared, mutable list of values.
class List {
 public:
  List() = default;
  List(std::initializer_list<Value> items) : items(items) {}
  explicit List(std::vector<Value> items) : items(std::move(items)) {}

  std::vector<Value> items;

  std::size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  const Value& operator[](std::size_t i) const { return items[i]; }
  void push(Value v) { items.push_back(std::move(v)); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
};

// A shared, mutable dictionary that keeps its keys in insertion order. Any value is a key.
class Dict {
 public:
  using Entry = std::pair<Value, Value>;

  Dict() = default;
  Dict(std::initializer_list<Entry> entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(const Value& key) const { return find(key) != nullptr; }
  // The value under `key`, or nil.
  Value get(const Value& key) const;
  const Value* find(const Value& key) const;
  // Replaces the value of an existing key in place; a new key goes last.
  void set(Value key, Value value);
  // Answers whether the key was there.
  bool erase(const Value& key);
  std::vector<Value> keys() const;
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  // Up to this many entries a key is found by comparing it with each: most dictionaries are records
  // of a few keys, for which hashing the key and keeping a table cost more than the comparisons.
  static constexpr std::size_t linear_limit = 8;

  std::size_t position(const Value& key) const;  // entries_.size() when absent

  std::vector<Entry> entries_;
  // Empty while the dictionary holds at most linear_limit entries and has never held more.
  std::unordered_map<Value, std::size_t, ValueHash> index_;
};

// Something that can be called with values: a block, a proc, a job.
class Callable {
 public:
  using Fn = std::function<Value(Args)>;
  Callable(Fn fn, std::string description);

  Value call(Args args = {}) const { return fn_(args); }
  template <class... A>
  Value operator()(A&&... args) const {
    const Value values[] = {Value(std::forward<A>(args))..., Value()};
    return fn_(Args(values, sizeof...(A)));
  }
  // The given description, or "#<Proc:0x…>".
  const std::string& description() const { return description_; }

 private:
  Fn fn_;
  std::string description_;
};

// Convenience makers.
inline ListRef list(std::initializer_list<Value> items = {}) { return std::make_shared<List>(items); }
inline ListRef list(std::vector<Value> items) { return std::make_shared<List>(std::move(items)); }
inline DictRef dict(std::initializer_list<Dict::Entry> entries = {}) { return std::make_shared<Dict>(entries); }

// A callable from a function taking the arguments as values, or taking none; a function
// answering void answers nil.
template <class F>
CallableRef callable(F fn, std::string description = {}) {
  Callable::Fn wrapped;
  if constexpr (std::is_invocable_v<F, Args>) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, Args>>) {
      wrapped = [fn = std::move(fn)](Args a) -> Value {
        fn(a);
        return {};
      };
    } else {
      wrapped = [fn = std::move(fn)](Args a) -> Value { return Value(fn(a)); };
    }
  } else {
    static_assert(std::is_invocable_v<F>, "a callable takes (Args) or nothing");
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      wrapped = [fn = std::move(fn)](Args) -> Value {
        fn();
        return {};
      };
    } else {
      wrapped = [fn = std::move(fn)](Args) -> Value { return Value(fn()); };
    }
  }
  return std::make_shared<Callable>(std::move(wrapped), std::move(description));
}

// The printed form of a text: quoted, with \" \\ \n \r \t, \xNN for other control bytes and \uNNNN
// for C1 control characters.
std::string quote(std::string_view text);
void quote_into(std::string& out, std::string_view text);

}  // namespace rt
