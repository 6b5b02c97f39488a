// Key-value coding: values read and written by key and by dotted key path.
//
// Contract:
// - On an object, a key names a method of that name (its attribute or any operation without
//   arguments), else a field. Setting calls the "key=" method, else sets an existing field;
//   either way observers of the key are told. A key the object does not know raises
//   UnknownKeyError (the platform's "not key value coding-compliant" error).
// - On a dictionary, a key names the entry under that text; a missing entry reads as nil, and
//   setting nil removes the entry.
// - A key path is keys joined by "."; each key is resolved on the value the previous one gave.
//   Reading through nil gives nil; setting through nil does nothing.
#pragma once

#include <string_view>

#include "runtime/object.hpp"

namespace rt {

Value value_for_key(const Value& target, std::string_view key);
void set_value_for_key(const Value& target, std::string_view key, const Value& value);
Value value_for_key_path(const Value& target, std::string_view key_path);
void set_value_for_key_path(const Value& target, std::string_view key_path, const Value& value);

}  // namespace rt
