// The key-path helpers every object answers (added to NSObject), and the module `KVC` with
// `make_hash_one_dimensional`.
//
// Contract:
// - A key path is a text of keys joined by "." or a symbol standing for its text; each key is
//   resolved by the runtime's key-value coding (an object's attribute, a dictionary's entry).
// - `kvc_set` of nil raises "nil value given for <path>"; every other setting goes through the
//   runtime's setters, so observers of the key are told. `kvc_set_if_needed` sets nothing (and so
//   announces nothing) when the value is already there.
// - `kvc_insert` and `kvc_remove` go through the receiver's indexed accessors of the key
//   (rt::insert_accessor …); the helpers catch none of the runtime's errors.
// - `kvc_path_init` makes a missing or false container along a path an empty dictionary, with one
//   info line and one `debug:` per container made.
#pragma once

#include <functional>
#include <string>

#include "runtime/object.hpp"
#include "runtime/value.hpp"

namespace tessarine {

// The text of a key path or key given as a text or a symbol.
std::string key_path_text(const rt::Value& key_path);

rt::Value kvc_get(const rt::Value& self, const rt::Value& key_path);
rt::Value kvc_set(const rt::Value& self, const rt::Value& key_path, const rt::Value& value);
// The dictionary form: each entry's key path set to its value, in the dictionary's order.
void kvc_set_all(const rt::Value& self, const rt::DictRef& values);
rt::Value kvc_set_if_needed(const rt::Value& self, const rt::Value& key_path, const rt::Value& value);
rt::Value kvc_insert(const rt::Value& self, const rt::Value& key, const rt::Value& object,
                     const rt::Value& index = rt::nil_value);
rt::Value kvc_remove(const rt::Value& self, const rt::Value& key, const rt::Value& object);
void kvc_path_init(const rt::Value& self, const rt::Value& key_path);
// The proper prefixes of the path made of whole keys, shortest first.
void each_sub_key_path(const rt::Value& key_path, const std::function<void(const std::string&)>& fn);
// The first sub-key-path whose value is nil or false, or nil.
rt::Value nil_sub_key_path(const rt::Value& self, const rt::Value& key_path);

// Gives the module's includers (a class's instances) `key` and `key=`; the writer answers the value and
// announces the change to the key's observers.
void define_attribute(rt::Module& module, rt::Symbol key);

// Missing arguments are new empty dictionaries; answers `result`.
rt::DictRef make_hash_one_dimensional(rt::DictRef source = nullptr, rt::DictRef result = nullptr,
                                      rt::DictRef options = nullptr);

// Adds the helpers to NSObject and defines the module `KVC`.
void init_kvc();

}  // namespace tessarine
