/*
 * Implements key-value coding over Values. A single key is read or written on an object (a method
 * first, then an existing field), on a dictionary, or on nil. Dotted paths are walked by repeated
 * single-key steps. It also names the platform's indexed accessors and defines to-many attributes.
 * Their insert and remove store a newly built list instead of editing the old one, so observers
 * see distinct before and after lists.
 */
#include "runtime/kvc.hpp"

#include <cctype>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvo.hpp"

namespace rt {

Value value_for_key(const Value& target, std::string_view key) {
  if (const ObjectRef* o = target.if_object()) {
    Object& object = **o;
    Symbol k(key);
    // A method of the key's name, sent with no arguments, wins over a field of the same name.
    if (object.responds_to(k)) return object.send(k);
    if (object.has_field(k)) return object.field(k);
    throw UnknownKeyError(object.description(), std::string(key), false);
  }
  if (const DictRef* d = target.if_dict()) return (*d)->get(Value(key));
  // Nil reads as nil at every key, which is what lets a key path read through nil.
  if (target.is_nil()) return {};
  throw UnknownKeyError(target.inspect(), std::string(key), false);
}

void set_value_for_key(const Value& target, std::string_view key, const Value& value) {
  if (const ObjectRef* o = target.if_object()) {
    Object& object = **o;
    // The setter's name is the key followed by "=", e.g. "title" gives "title=".
    Symbol setter(std::string(key) + "=");
    // The setter tells the key's observers itself.
    if (object.responds_to(setter)) {
      object.send(setter, value);
      return;
    }
    Symbol k(key);
    if (object.has_field(k)) {
      // Only a field that already exists is set; an unknown key never creates a field.
      object.set_attribute(k, value);
      return;
    }
    throw UnknownKeyError(object.description(), std::string(key), true);
  }
  if (const DictRef* d = target.if_dict()) {
    // Nil is never stored in a dictionary; setting it removes the entry.
    if (value.is_nil()) {
      (*d)->erase(Value(key));
    } else {
      (*d)->set(Value(key), value);
    }
    return;
  }
  if (target.is_nil()) return;
  throw UnknownKeyError(target.inspect(), std::string(key), true);
}

Value value_for_key_path(const Value& target, std::string_view key_path) {
  Value current = target;
  std::size_t start = 0;
  while (true) {
    // For "a.b": the dot is at 1, so "a" is read; then start is 2, find gives npos, and substr(2,
    // npos - 2) takes the rest, "b", after which the loop returns. A path without a dot is one
    // key.
    std::size_t dot = key_path.find('.', start);
    current = value_for_key(current, key_path.substr(start, dot - start));
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

void set_value_for_key_path(const Value& target, std::string_view key_path, const Value& value) {
  // Splits at the last dot: "a.b.c" reads "a.b" and sets "c" on what that gives. Setting on a nil
  // intermediate does nothing.
  std::size_t dot = key_path.rfind('.');
  if (dot == std::string_view::npos) return set_value_for_key(target, key_path, value);
  set_value_for_key(value_for_key_path(target, key_path.substr(0, dot)), key_path.substr(dot + 1), value);
}

std::string capitalised_key(std::string_view key) {
  std::string text(key);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Passing the char as unsigned char keeps negative char values out of toupper and tolower.
    const auto c = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return text;
}

std::string count_accessor(std::string_view key) { return "countOf" + capitalised_key(key); }
std::string insert_accessor(std::string_view key) { return "insertObject:in" + capitalised_key(key) + "AtIndex:"; }
std::string remove_accessor(std::string_view key) { return "removeObjectFrom" + capitalised_key(key) + "AtIndex:"; }

namespace {

ListRef items_of(const Object& self, Symbol key) {
  const Value items = self.field(key);
  // An unset (nil) field reads as a new empty list, which is not stored.
  return items.is_nil() ? list() : items.as_list();
}

// An index below `count`.
void check_index(std::int64_t index, std::size_t count) {
  // Negative indexes are rejected before the cast, which would otherwise turn them into huge
  // sizes.
  if (index >= 0 && static_cast<std::size_t>(index) < count) return;
  // With count 3 the bounds read "[0 .. 2]". Count 0 takes the other branch, so count - 1 never
  // wraps.
  const std::string bounds = count == 0 ? "for empty list" : "[0 .. " + std::to_string(count - 1) + "]";
  throw ArgumentError("index " + std::to_string(index) + " beyond bounds " + bounds);
}

}  // namespace

void define_to_many(Class& cls, std::string_view key) {
  const Symbol k(key);
  cls.def(k, [k](Object& self) { return Value(items_of(self, k)); });
  cls.def(Symbol(std::string(key) + "="), [k](Object& self, const Value& items) {
    self.set_field(k, items.is_nil() ? Value() : Value(items.as_list()));
  });
  cls.def(Symbol(count_accessor(key)), [k](Object& self) { return items_of(self, k)->size(); });
  // The list is replaced, not changed in place, so an observer's old value is the list as it was.
  // The runtime tells the observers of indexed accessors (Module::def).
  cls.def(Symbol(insert_accessor(key)), [k](Object& self, const Value& object, std::int64_t index) {
    const ListRef before = items_of(self, k);
    // The bound is size + 1 because inserting at index == size appends.
    check_index(index, before->size() + 1);
    // The new list is built and stored with set_field, never edited in place, so the old list
    // handed to observers stays as it was.
    auto after = list(before->items);
    after->items.insert(after->items.begin() + index, object);
    self.set_field(k, after);
  });
  cls.def(Symbol(remove_accessor(key)), [k](Object& self, std::int64_t index) {
    const ListRef before = items_of(self, k);
    check_index(index, before->size());
    auto after = list(before->items);
    after->items.erase(after->items.begin() + index);
    self.set_field(k, after);
  });
}

}  // namespace rt
