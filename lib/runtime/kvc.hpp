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
// - A to-many key (define_to_many) answers the platform's indexed accessors, named after the key's
//   capitalised text: countOf<Key>, insertObject:in<Key>AtIndex:, removeObjectFrom<Key>AtIndex:.
//   Each insert or remove replaces the key's list with a changed copy, so observers get the list
//   before and after, and a list of the changed index.
#pragma once

#include <string>
#include <string_view>

#include "runtime/object.hpp"

namespace rt {

class Class;

Value value_for_key(const Value& target, std::string_view key);
void set_value_for_key(const Value& target, std::string_view key, const Value& value);
Value value_for_key_path(const Value& target, std::string_view key_path);
void set_value_for_key_path(const Value& target, std::string_view key_path, const Value& value);

// The key's first character in upper case, every other in lower case ("webView" → "Webview").
std::string capitalised_key(std::string_view key);
// The names of a to-many key's indexed accessors.
std::string count_accessor(std::string_view key);
std::string insert_accessor(std::string_view key);
std::string remove_accessor(std::string_view key);
// Gives instances of `cls` the to-many attribute `key`: a list (empty until set) with its getter,
// its setter and the indexed accessors. An index outside the list raises ArgumentError.
void define_to_many(Class& cls, std::string_view key);

}  // namespace rt
