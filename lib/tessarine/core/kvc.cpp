/*
 * Implements the key-path helpers on the runtime's key-value coding. Key paths given as texts or
 * symbols become text. Values are read and written through the runtime's key-path calls, and
 * indexed inserts and removals go to the receiver's accessors named after the key. Walking a
 * path's proper prefixes drives both the search for the first falsy container and the making of
 * missing ones. init_kvc installs everything on the root class and defines the module KVC.
 */
#include "tessarine/core/kvc.hpp"

#include <optional>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvc.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/legacy/collection_utilities.hpp"

namespace tessarine {

namespace {

const std::string nil_value_given = "nil value given for ";
const std::string nil_value_for = "nil value for ";
const std::string initialising_with_new_hash = ", initialising with a new hash.";

bool debug_enabled() { return Log().should_log(spdlog::level::debug); }

}  // namespace

std::string key_path_text(const rt::Value& key_path) {
  if (const rt::Symbol* symbol = key_path.if_symbol()) return symbol->name();
  return key_path.as_text();
}

rt::Value kvc_get(const rt::Value& self, const rt::Value& key_path) {
  if (const rt::Symbol* symbol = key_path.if_symbol()) return rt::value_for_key_path(self, symbol->name());
  return rt::value_for_key_path(self, key_path.as_text());
}

rt::Value kvc_set(const rt::Value& self, const rt::Value& key_path, const rt::Value& value) {
  const std::string path = key_path_text(key_path);
  // The path text is built first so that the error can name it; for nil, nothing is logged or set.
  if (value.is_nil()) throw rt::RuntimeError(nil_value_given + path);
  // Both to_text calls run only when debug lines are written.
  if (debug_enabled()) pe_debug(self, "setting " + self.to_text() + " " + path + " to " + value.to_text());
  rt::set_value_for_key_path(self, path, value);
  return {};
}

void kvc_set_all(const rt::Value& self, const rt::DictRef& values) {
  if (debug_enabled()) pe_debug(self, "setting " + self.to_text() + " with " + rt::Value(values).to_text());
  // A copy, so that setting an entry of the dictionary itself cannot disturb the walk.
  const std::vector<rt::Dict::Entry> entries = values->entries();
  for (const auto& [path, value] : entries) kvc_set(self, path, value);
}

rt::Value kvc_set_if_needed(const rt::Value& self, const rt::Value& key_path, const rt::Value& value) {
  // A nil value for a key whose value is already nil returns here, so kvc_set's nil error is not
  // raised; an equal value sets nothing, so no observer is told.
  if (value == kvc_get(self, key_path)) return {};
  return kvc_set(self, key_path, value);
}

rt::Value kvc_insert(const rt::Value& self, const rt::Value& key, const rt::Value& object, const rt::Value& index) {
  const std::string k = key_path_text(key);
  // A falsy index (nil or false) means the end: a key whose count accessor answers 3 inserts at 3.
  const rt::Value at = index.truthy() ? index : rt::send(self, rt::Symbol(rt::count_accessor(k)));
  return rt::send(self, rt::Symbol(rt::insert_accessor(k)), object, at);
}

rt::Value kvc_remove(const rt::Value& self, const rt::Value& key, const rt::Value& object) {
  const std::string k = key_path_text(key);
  // The getter's answer must be a list; it is read whole, only to find the object's position.
  const rt::ListRef items = rt::send(self, rt::Symbol(k)).as_list();
  rt::Value index;  // none when the object is not there: the accessor then refuses it
  // Only the first equal element counts: with items [a, b, a] and object a, the index is 0.
  for (std::size_t i = 0; i < items->size(); ++i) {
    if ((*items)[i] == object) {
      index = rt::Value(i);
      break;
    }
  }
  return rt::send(self, rt::Symbol(rt::remove_accessor(k)), index);
}

void each_sub_key_path(const rt::Value& key_path, const std::function<void(const std::string&)>& fn) {
  const std::string path = key_path_text(key_path);
  // Each dot ends a prefix: a.b.c yields a, then a.b, and never the whole path; a path without
  // dots yields nothing.
  for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', dot + 1))
    fn(path.substr(0, dot));
}

rt::Value nil_sub_key_path(const rt::Value& self, const rt::Value& key_path) {
  std::optional<std::string> found;
  each_sub_key_path(key_path, [&](const std::string& sub) {
    // Later prefixes are still visited, but once one is found the rest are ignored.
    if (!found && !rt::value_for_key_path(self, sub).truthy()) found = sub;
  });
  return found ? rt::Value(*found) : rt::Value();
}

void kvc_path_init(const rt::Value& self, const rt::Value& key_path) {
  each_sub_key_path(key_path, [&](const std::string& sub) {
    // Prefixes come shortest first, so a container made here exists before the next, longer prefix
    // is read.
    if (rt::value_for_key_path(self, sub).truthy()) return;
    rt::send(self, "debug:", rt::list({sub}));
    pe_log(self, nil_value_for + self.to_text() + "." + sub + initialising_with_new_hash);
    // Goes through kvc_set, so observers of the sub-path are told about the new dictionary.
    kvc_set(self, rt::Value(sub), rt::dict());
  });
}

rt::DictRef make_hash_one_dimensional(rt::DictRef source, rt::DictRef result, rt::DictRef options) {
  if (!result) result = rt::dict();
  // Stands in when no options are given; a missing source leaves result untouched but still
  // answers it.
  const rt::Dict no_options;
  if (source) flatten_hash_into(*source, options ? *options : no_options, *result, false);
  return result;
}

void define_attribute(rt::Module& module, rt::Symbol key) {
  // The reader answers the field as stored; the writer goes through set_attribute and answers the
  // value it was given.
  module.def(key, [key](rt::Object& self) { return self.field(key); });
  module.def(key.name() + "=", [key](rt::Object& self, const rt::Value& value) {
    self.set_attribute(key, value);
    return value;
  });
}

void init_kvc() {
  rt::Class& root = rt::root_class();
  root.def("kvc_get", &kvc_get);
  // One argument that is a dictionary takes the dictionary form, and a second argument is then
  // ignored; otherwise exactly a key path and a value are required.
  root.define_value_method("kvc_set", [](const rt::Value& self, rt::Args args, const rt::Value&) -> rt::Value {
    rt::check_arity(args.size(), 1, 2);
    if (const rt::DictRef* values = args[0].if_dict()) {
      kvc_set_all(self, *values);
      return {};
    }
    rt::check_arity(args.size(), 2, 2);
    return kvc_set(self, args[0], args[1]);
  });
  root.def("kvc_set_if_needed", &kvc_set_if_needed);
  root.def("kvc_insert",
           [](const rt::Value& self, const rt::Value& key, const rt::Value& object, std::optional<rt::Value> index) {
             return kvc_insert(self, key, object, index.value_or(rt::Value()));
           });
  root.def("kvc_remove", &kvc_remove);
  root.def("kvc_path_init", [](const rt::Value& self, const rt::Value& key_path) { kvc_path_init(self, key_path); });
  root.define_value_method(
      "each_sub_key_path",
      [](const rt::Value&, rt::Args args, const rt::Value& block) -> rt::Value {
        rt::check_arity(args.size(), 1, 1);
        const rt::CallableRef fn = rt::callable_from(block);
        // The block is called once for each prefix, with its text.
        each_sub_key_path(args[0], [&](const std::string& sub) { (*fn)(sub); });
        return {};
      },
      rt::Visibility::private_);
  root.def("nil_sub_key_path", &nil_sub_key_path, rt::Visibility::private_);
  rt::define_module("KVC").define_singleton_method(
      "make_hash_one_dimensional",
      rt::module_function([](std::optional<rt::DictRef> source, std::optional<rt::DictRef> result,
                             std::optional<rt::DictRef> options) {
        // Absent arguments arrive as null and are replaced inside make_hash_one_dimensional.
        return make_hash_one_dimensional(source.value_or(nullptr), result.value_or(nullptr), options.value_or(nullptr));
      }));
}

}  // namespace tessarine
