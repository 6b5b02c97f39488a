#include "runtime/kvc.hpp"

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace rt {

Value value_for_key(const Value& target, std::string_view key) {
  if (const ObjectRef* o = target.if_object()) {
    Object& object = **o;
    Symbol k(key);
    if (object.responds_to(k)) return object.send(k);
    if (object.has_field(k)) return object.field(k);
    throw UnknownKeyError(object.description(), std::string(key), false);
  }
  if (const DictRef* d = target.if_dict()) return (*d)->get(Value(key));
  if (target.is_nil()) return {};
  throw UnknownKeyError(target.inspect(), std::string(key), false);
}

void set_value_for_key(const Value& target, std::string_view key, const Value& value) {
  if (const ObjectRef* o = target.if_object()) {
    Object& object = **o;
    Symbol setter(std::string(key) + "=");
    // The setter tells the key's observers itself.
    if (object.responds_to(setter)) {
      object.send(setter, value);
      return;
    }
    Symbol k(key);
    if (object.has_field(k)) {
      object.set_attribute(k, value);
      return;
    }
    throw UnknownKeyError(object.description(), std::string(key), true);
  }
  if (const DictRef* d = target.if_dict()) {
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
    std::size_t dot = key_path.find('.', start);
    current = value_for_key(current, key_path.substr(start, dot - start));
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

void set_value_for_key_path(const Value& target, std::string_view key_path, const Value& value) {
  std::size_t dot = key_path.rfind('.');
  if (dot == std::string_view::npos) return set_value_for_key(target, key_path, value);
  set_value_for_key(value_for_key_path(target, key_path.substr(0, dot)), key_path.substr(dot + 1), value);
}

}  // namespace rt
