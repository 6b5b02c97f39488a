/*
 * Collection helpers bound into the runtime: zero padding for integers, list summaries, and
 * per-list positions kept in a global table. It also provides list diff and sync, the HashUtil
 * dictionary operations, dot-separated path lookup for lists and dictionaries, and
 * DotNavigableHash. The table is keyed by list address and checked with a weak pointer. The free
 * functions do the work, and init_collection_utilities only adapts runtime values to them.
 */
#include "tessarine/legacy/collection_utilities.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

const rt::Symbol removed_key("removed"), added_key("added"), moved_key("moved");
const rt::Symbol obj_key("obj"), position_key("position");
const rt::Symbol prefix_option("prefix"), delimiter_option("delimiter"), new_keys_option("new_keys");
constexpr const char* default_prefix_delimiter = "_";
constexpr const char* nested_delimiter = ".";

// Positions kept beside the lists they belong to; an entry goes once its list is gone.
struct ListPositions {
  std::mutex mutex;
  // The weak pointer tells whether the list at an address is still the one the entry was made for,
  // since a dead list's address can be reused by a new list.
  std::map<const rt::List*, std::pair<std::weak_ptr<rt::List>, rt::Value>> entries;
};
ListPositions& list_positions() {
  // A function-local static, built on first use.
  static ListPositions positions;
  return positions;
}

// Copies only the top container: a list or dictionary gets a new container holding the same
// elements. Other values are returned as they are.
rt::Value shallow_copy(const rt::Value& value) {
  if (const rt::ListRef* list = value.if_list()) return std::make_shared<rt::List>(**list);
  if (const rt::DictRef* dict = value.if_dict()) return std::make_shared<rt::Dict>(**dict);
  return value;
}

rt::DictRef plain_copy(const rt::Dict& dict) { return std::make_shared<rt::Dict>(dict); }

// The first index of `list` holding a value equal to `value`.
std::optional<std::size_t> index_of(const rt::List& list, const rt::Value& value) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == value) return i;
  return std::nullopt;
}

// Builds a {obj: element, position: index} record, the shape used in diff's three lists.
rt::DictRef entry(const rt::Value& element, std::size_t position) {
  return rt::dict({{obj_key, element}, {position_key, position}});
}

// A text split at every occurrence of `delimiter`, empty parts at the end dropped; an empty
// delimiter splits between characters.
std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> parts;
  if (delimiter.empty()) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t length = 1;
      while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
      parts.push_back(text.substr(i, length));
      i += length;
    }
    return parts;
  }
  for (std::size_t start = 0;;) {
    const std::size_t found = text.find(delimiter, start);
    parts.push_back(text.substr(start, found == std::string::npos ? std::string::npos : found - start));
    if (found == std::string::npos) break;
    start = found + delimiter.size();
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// The integer a text starts with, as a number's text is read: blanks, a sign, then digits; 0 when
// there are none.
std::int64_t leading_integer(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The check runs before multiplying, so values beyond range clamp instead of overflowing. For
    // example, "  -12abc" gives -12, "abc" gives 0, and twenty nines give INT64_MAX, or INT64_MIN
    // when negative.
    if (number > (INT64_MAX - (text[i] - '0')) / 10) return negative ? INT64_MIN : INT64_MAX;
    number = number * 10 + (text[i] - '0');
  }
  return negative ? -number : number;
}

// A dictionary built from the value another dictionary holds where this one holds a dictionary:
// nil gives an empty one, a list gives one from its key-value pairs.
rt::DictRef dictionary_from(const rt::Value& value) {
  if (value.is_nil()) return rt::dict();
  if (const rt::DictRef* dict = value.if_dict()) return plain_copy(**dict);
  if (const auto* backed = value.if_a<platform::DictionaryBacked>()) return plain_copy(*backed->dictionary());
  if (const rt::ListRef* list = value.if_list()) {
    auto result = rt::dict();
    for (const rt::Value& pair : **list) {
      const rt::ListRef* items = pair.if_list();
      if (!items || (*items)->size() != 2)
        throw rt::ArgumentError("wrong element " + pair.inspect() + " (expected a key-value pair)");
      result->set((**items)[0], (**items)[1]);
    }
    return result;
  }
  throw rt::TypeError("can't convert " + value.inspect() + " into a dictionary");
}

}  // namespace

std::string to_s_leading_zero(std::int64_t number) {
  char text[32];
  // At least two digits, with a zero pad: 5 gives "05", 123 gives "123", and -5 gives "-5".
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(number));
  return text;
}

std::string summary(const rt::List& list) {
  // For example, [a,b,c] gives "3 items [0:a, 2:c]".
  if (list.empty()) return "empty.";
  return std::to_string(list.size()) + " items [0:" + list[0].to_text() + ", " + std::to_string(list.size() - 1) + ":" +
         list[list.size() - 1].to_text() + "]";
}

rt::Value list_position(const rt::ListRef& list) {
  ListPositions& positions = list_positions();
  std::lock_guard lock(positions.mutex);
  const auto found = positions.entries.find(list.get());
  // Nil when there is no entry, or when the entry belongs to a dead list that once lived at the
  // same address.
  if (found == positions.entries.end() || found->second.first.lock() != list) return {};
  return found->second.second;
}

void set_list_position(const rt::ListRef& list, rt::Value position) {
  ListPositions& positions = list_positions();
  std::lock_guard lock(positions.mutex);
  // Expired entries are swept on every set, so the table does not keep entries for dead lists. A
  // nil position removes the list's entry.
  std::erase_if(positions.entries, [](const auto& entry) { return entry.second.first.expired(); });
  if (position.is_nil())
    positions.entries.erase(list.get());
  else
    positions.entries[list.get()] = {list, std::move(position)};
}

// Removes and returns the items after the stored position, and the list itself loses them. For a
// list of 5: position 1 gives start 2 and takes items 2–4; position 10 is capped at 4; position -3
// gives min(-2,4)+5 = 3; position -10 gives -4, which returns nil.
rt::Value slice_after_position(const rt::ListRef& list) {
  const rt::Value position = list_position(list);
  if (!position.truthy() || list->empty()) return {};
  const auto length = static_cast<std::int64_t>(list->size());
  std::int64_t start = std::min(position.as_int() + 1, length - 1);
  if (start < 0) start += length;  // a negative position counts from the end, as an index does
  if (start < 0) return {};
  auto sliced = rt::list(std::vector<rt::Value>(list->items.begin() + start, list->items.end()));
  list->items.erase(list->items.begin() + start, list->items.end());
  return sliced;
}

// removed holds elements of list absent from other, with their index in list. moved holds elements
// present in both but not at the same index, with their first index in other. added holds elements
// of other absent from list, with their first index in other. For example, [a,b,c] against [b,c,d]
// gives removed a@0, moved b@0 and c@1, and added d@2.
rt::DictRef diff(const rt::List& list, const rt::List& other) {
  auto removed = rt::list(), added = rt::list(), moved = rt::list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const rt::Value& element = list[i];
    const std::optional<std::size_t> there = index_of(other, element);
    if (!there)
      removed->push(entry(element, i));
    else if (!(i < other.size() && other[i] == element))
      moved->push(entry(element, *there));
  }
  for (const rt::Value& element : other)
    if (!index_of(list, element)) added->push(entry(element, *index_of(other, element)));
  return rt::dict({{removed_key, removed}, {added_key, added}, {moved_key, moved}});
}

// Applies only the removals, then the additions; moves are not applied. For example, [a,b] synced
// to [b,c] drops a at 0 to give [b], then inserts c at 1 to give [b,c].
void sync_to(const rt::ListRef& list, const rt::List& other) {
  const rt::DictRef changes = diff(*list, other);
  std::vector<rt::Value>& items = list->items;
  for (const rt::Value& change : *changes->get(removed_key).as_list()) {
    const auto position = static_cast<std::size_t>(change.as_dict()->get(position_key).as_int());
    // A removal whose recorded position is no longer inside the list is skipped.
    if (position < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  }
  for (const rt::Value& change : *changes->get(added_key).as_list()) {
    const rt::DictRef& record = change.as_dict();
    const auto position = static_cast<std::size_t>(record->get(position_key).as_int());
    // An insertion past the end first pads the list with default values up to the position.
    if (position > items.size()) items.resize(position);
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), record->get(obj_key));
  }
}

rt::ListRef delete_value(const rt::Value& self, const rt::Value& value) {
  const rt::DictRef& dict = platform::dictionary_of(self);
  // The keys are copied before the loop, so erasing inside it does not disturb the walk. The
  // returned list holds every key present before the deletion, not only the deleted ones.
  auto keys = rt::list(dict->keys());
  for (const rt::Value& key : *keys) {
    if (!(dict->get(key) == value)) continue;
    pe_log(self, "deleting value " + value.to_text() + " from hash " + rt::address_text(dict.get()));
    dict->erase(key);
  }
  return keys;
}

// Priority values win. When both sides hold dictionaries they are merged recursively, but a
// priority dictionary does not replace a non-dictionary value. For example, {a:1,b:{x:1,y:2}} with
// {b:{y:3},c:4} gives {a:1,b:{x:1,y:3},c:4}. Keys only in priority are added uncopied.
rt::DictRef overwritten_hash(const rt::Dict& dict, const rt::DictRef& priority) {
  if (!priority) throw rt::RuntimeError("nil priority hash");
  auto result = rt::dict();
  for (const auto& [key, mine] : dict) {
    rt::Value chosen = mine;
    if (const rt::Value* preferred = priority->find(key)) {
      if (const rt::DictRef* nested = preferred->if_dict()) {
        if (const rt::DictRef* own = mine.if_dict()) chosen = overwritten_hash(**own, *nested);
      } else {
        chosen = *preferred;
      }
    }
    result->set(key, shallow_copy(chosen));
  }
  for (const auto& [key, value] : *priority)
    if (!dict.contains(key)) result->set(key, value);
  return result;
}

// Keeps the other side's value for each key of dict where it differs and is not nil. Nested
// dictionaries are diffed recursively, and an empty nested result is dropped. For example,
// {a:1,b:2} against {a:1,b:3} gives {b:3}. The new_keys option also adds the non-nil keys found
// only in other.
rt::DictRef diff_hash(const rt::Dict& dict, const rt::Dict& other, const rt::Dict& options) {
  auto result = rt::dict();
  const rt::DictRef copy = plain_copy(dict);
  for (const auto& [key, mine] : *copy) {
    rt::Value theirs = other.get(key);
    if (const rt::DictRef* own = mine.if_dict()) theirs = diff_hash(**own, *dictionary_from(theirs), options);
    const rt::DictRef* theirs_dict = theirs.if_dict();
    if (theirs.is_nil() || theirs == mine || (theirs_dict && (*theirs_dict)->empty())) continue;
    result->set(key, theirs);
  }
  if (options.get(new_keys_option).truthy()) {
    for (const auto& [key, value] : other)
      if (!dict.contains(key) && !value.is_nil()) result->set(key, value);
  }
  return result;
}

// Turns keys into their text at every dictionary level. Values of other kinds, including lists,
// are kept as they are.
rt::DictRef to_stringified(const rt::Dict& dict) {
  auto result = rt::dict();
  for (const auto& [key, value] : dict) {
    const rt::DictRef* nested = value.if_dict();
    result->set(key.to_text(), nested ? rt::Value(to_stringified(**nested)) : value);
  }
  return result;
}

namespace {

// Flattens `dict` into `out` in one walk: each key is `lead` followed by its own text (`lead` is
// empty at the top without a prefix), nested dictionaries continue with the key and ".".
void flatten_into(const rt::Dict& dict, const std::string& lead, rt::Dict& out, bool refuse_repeats) {
  for (const auto& [key, value] : dict) {
    std::string flat_key = lead + key.to_text();
    if (const rt::DictRef* nested = value.if_dict()) {
      flatten_into(**nested, flat_key + nested_delimiter, out, refuse_repeats);
      continue;
    }
    const std::size_t before = out.size();
    out.set(flat_key, value);
    // An unchanged size means the key was already set by another path. For example, {"a.b":1,
    // a:{b:2}} gives "a.b" twice, and that raises.
    if (refuse_repeats && out.size() == before)
      throw rt::ArgumentError("flattening gives two values the key '" + flat_key + "'; neither is dropped");
  }
}

}  // namespace

void flatten_hash_into(const rt::Dict& dict, const rt::Dict& options, rt::Dict& out, bool refuse_repeats) {
  const rt::Value prefix = options.get(prefix_option);
  const rt::Value delimiter = options.get(delimiter_option);
  // For example, prefix "p" without a delimiter gives the lead "p_", so {a:{b:1}} flattens to
  // {"p_a.b":1}. Without a prefix, the keys start bare.
  const std::string lead =
      prefix.is_nil() ? std::string()
                      : prefix.to_text() + (delimiter.truthy() ? delimiter.to_text() : default_prefix_delimiter);
  flatten_into(dict, lead, out, refuse_repeats);
}

rt::DictRef flattened_hash(const rt::Dict& dict, const rt::Dict& options) {
  auto result = rt::dict();
  flatten_hash_into(dict, options, *result, true);
  return result;
}

// For example, "a.b" => v gives {a:{b:v}}. A nil or false value on the way is replaced by a new
// dictionary, and any other non-dictionary raises. A key whose parts are all empty splits to
// nothing and is stored under nil.
rt::DictRef unflattened_hash(const rt::Dict& dict, const std::string& delimiter) {
  auto result = rt::dict();
  for (const auto& [key, value] : dict) {
    const std::string* text = key.if_text();
    if (!text) throw rt::TypeError("unflattening needs text keys, got " + key.inspect());
    const std::vector<std::string> parts = split(*text, delimiter);
    rt::Dict* current = result.get();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const rt::Value existing = current->get(parts[i]);
      if (!existing.truthy()) {
        current->set(parts[i], rt::dict());
      } else if (!existing.is(rt::Kind::dict)) {
        throw rt::ArgumentError("unflattening '" + *text + "' needs a dictionary under '" + parts[i] +
                                "', which holds " + existing.inspect());
      }
      current = current->get(parts[i]).as_dict().get();
    }
    const rt::Value last = parts.empty() ? rt::Value() : rt::Value(parts.back());
    // Refuses to overwrite, so two keys leading to one place raise instead of one of them being
    // lost.
    if (current->contains(last))
      throw rt::ArgumentError("unflattening '" + *text + "' would replace the value under " + last.inspect());
    current->set(last, value);
  }
  return result;
}

// Walks parts split at ".". A nil or false value on the way answers nil. Lists take the part's
// leading integer, counted from the end when negative, so "x" reads index 0 and "-1" on 3 items
// reads index 2. Indexes out of bounds and missing keys raise KeyError, and any other value raises
// NoMethodError.
rt::Value get_path(const rt::Value& receiver, const std::string& path) {
  rt::Value current = receiver;
  for (const std::string& part : split(path, nested_delimiter)) {
    if (!current.truthy()) return {};
    if (const rt::ListRef* list = current.if_list()) {
      const auto length = static_cast<std::int64_t>((*list)->size());
      std::int64_t index = leading_integer(part);
      if (index < 0) index += length;
      if (index < 0 || index >= length)
        throw rt::KeyError("index " + std::to_string(leading_integer(part)) +
                           " outside of array bounds: " + std::to_string(-length) + "..." + std::to_string(length));
      current = (**list)[static_cast<std::size_t>(index)];
    } else if (current.is(rt::Kind::dict) || current.if_a<platform::DictionaryBacked>()) {
      const rt::DictRef& dict = platform::dictionary_of(current);
      const rt::Value* found = dict->find(part);
      if (!found) throw rt::KeyError("key not found: " + rt::quote(part));
      current = *found;
    } else {
      throw rt::NoMethodError(rt::Symbol("fetch"), current.inspect());
    }
  }
  return current;
}

rt::Value DotNavigableHash::method_missing(rt::Symbol selector, rt::Args args, const rt::Value& block) {
  // Only a message with no arguments and no block, whose selector is itself a key, answers the
  // stored value. Anything else goes to the ordinary method_missing.
  if (args.empty() && block.is_nil()) {
    if (const rt::Value* value = entries_->find(selector)) return *value;
  }
  return Object::method_missing(selector, args, block);
}

void init_collection_utilities() {
  rt::value_class(rt::Kind::integer).def("to_s_leading_zero", [](const rt::Value& self) {
    return to_s_leading_zero(self.as_int());
  });

  rt::Class& list_class = rt::value_class(rt::Kind::list);
  list_class.def("summary", [](const rt::Value& self) { return summary(*self.as_list()); });
  list_class.def("slice_after_position", [](const rt::Value& self) { return slice_after_position(self.as_list()); });
  list_class.def("diff", [](const rt::Value& self, const rt::ListRef& other) {
    // A nil other counts as an empty list.
    return diff(*self.as_list(), other ? *other : rt::List());
  });
  list_class.def("sync_to", [](const rt::Value& self, const rt::ListRef& other) {
    sync_to(self.as_list(), other ? *other : rt::List());
    return self;
  });

  const auto options_or_default = [](const std::optional<rt::Value>& options) {
    // Missing or nil options mean an empty dictionary, so every option takes its default.
    return options && !options->is_nil() ? *platform::dictionary_of(*options) : rt::Dict();
  };
  rt::Module& hash_util = rt::define_module("HashUtil");
  hash_util.def("delete_value",
                [](const rt::Value& self, const rt::Value& value) { return delete_value(self, value); });
  hash_util.def("overwritten_hash", [](const rt::Value& self, const rt::Value& priority) {
    return overwritten_hash(*platform::dictionary_of(self),
                            priority.is_nil() ? rt::DictRef() : platform::dictionary_of(priority));
  });
  hash_util.def("diff_hash", [options_or_default](const rt::Value& self, const rt::Value& other,
                                                  std::optional<rt::Value> options) {
    return diff_hash(*platform::dictionary_of(self), *dictionary_from(other), options_or_default(options));
  });
  hash_util.def("to_stringified", [](const rt::Value& self) { return to_stringified(*platform::dictionary_of(self)); });
  hash_util.def("flattened_hash", [options_or_default](const rt::Value& self, std::optional<rt::Value> options) {
    return flattened_hash(*platform::dictionary_of(self), options_or_default(options));
  });
  hash_util.def("unflattened_hash", [](const rt::Value& self, std::optional<std::string> delimiter) {
    // Without a delimiter, ".", the one flattening uses for nested keys.
    return unflattened_hash(*platform::dictionary_of(self), delimiter.value_or(nested_delimiter));
  });

  rt::Module& path_retrieval = rt::define_module("PathRetrieval");
  path_retrieval.def("get_path", [](const rt::Value& self, const std::string& path) { return get_path(self, path); });

  rt::Class& dictionary_class = rt::value_class(rt::Kind::dict);
  dictionary_class.include(hash_util);
  dictionary_class.include(path_retrieval);
  list_class.include(path_retrieval);

  // A subclass of the dictionary value class. Its factory copies the given dictionary, so later
  // changes to the argument do not show in the new object.
  rt::Class& navigable = rt::define_class<DotNavigableHash>("DotNavigableHash", &dictionary_class);
  navigable.set_factory([](rt::Class&, rt::Args args) -> rt::ObjectRef {
    rt::check_arity(args.size(), 0, 1);
    return std::make_shared<DotNavigableHash>(args.empty() ? rt::dict()
                                                           : plain_copy(*platform::dictionary_of(args[0])));
  });
}

}  // namespace tessarine
