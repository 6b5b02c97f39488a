// General-purpose operations on numbers, lists and dictionaries: a zero-padded number text, list
// summaries, differences and synchronisation, the dictionary mix-in `HashUtil`, retrieval by
// dotted path (`PathRetrieval`) and `DotNavigableHash`, a dictionary whose keys answer as messages.
//
// Contract:
// - Dictionaries keep their insertion order and every walk below goes in that order; keys and
//   elements compare by value equality (a symbol never equals a text).
// - Only slice_after_position, sync_to and delete_value change their receiver; everything else
//   builds new containers. Containers are not synchronised: use them from one thread at a time.
// - `HashUtil` is included into NSDictionary, so nested dictionaries answer it too; `PathRetrieval`
//   into NSDictionary and NSArray. `DotNavigableHash` derives from NSDictionary.
// - Flattening and unflattening never drop a value: where two keys would land on one flattened
//   key, or where a key needs a dictionary at a place that holds a value ('a' and 'a.b'), they
//   raise ArgumentError naming the keys.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dictionary.hpp"
#include "runtime/object.hpp"

namespace tessarine {

// "%02d": at least two digits.
std::string to_s_leading_zero(std::int64_t number);

// "3 items [0:x, 2:z]", or "empty.".
std::string summary(const rt::List& list);
// The position a list keeps for slice_after_position (nil unless set).
rt::Value list_position(const rt::ListRef& list);
void set_list_position(const rt::ListRef& list, rt::Value position);
// Removes and answers the elements after the list's position (at least the last one); nil when
// the position is nil or false or the list is empty.
rt::Value slice_after_position(const rt::ListRef& list);
// The difference record {removed:, added:, moved:} of entries {obj:, position:}.
rt::DictRef diff(const rt::List& list, const rt::List& other);
// Applies diff's removals, then its additions, to `list` in place.
void sync_to(const rt::ListRef& list, const rt::List& other);

// HashUtil.
rt::ListRef delete_value(const rt::Value& self, const rt::Value& value);
rt::DictRef overwritten_hash(const rt::Dict& dict, const rt::DictRef& priority);
rt::DictRef diff_hash(const rt::Dict& dict, const rt::Dict& other, const rt::Dict& options);
rt::DictRef to_stringified(const rt::Dict& dict);
rt::DictRef flattened_hash(const rt::Dict& dict, const rt::Dict& options);
// flattened_hash's walk into an existing dictionary; with `refuse_repeats` false a key landing on
// one already there replaces its value instead of raising.
void flatten_hash_into(const rt::Dict& dict, const rt::Dict& options, rt::Dict& out, bool refuse_repeats);
rt::DictRef unflattened_hash(const rt::Dict& dict, const std::string& delimiter = ".");

// PathRetrieval: the value at a dotted path in nested dictionaries and lists. Raises KeyError for
// a missing key or an index outside a list; nil when a value on the way is nil or false.
rt::Value get_path(const rt::Value& receiver, const std::string& path);

// A dictionary whose keys answer as messages sent without arguments, after its own messages.
class DotNavigableHash : public rt::Object, public platform::DictionaryBacked {
 public:
  DotNavigableHash() : entries_(rt::dict()) {}
  explicit DotNavigableHash(rt::DictRef entries) : entries_(std::move(entries)) {}

  const rt::DictRef& dictionary() const override { return entries_; }
  rt::Value method_missing(rt::Symbol selector, rt::Args args, const rt::Value& block) override;
  std::string description() const override { return rt::Value(entries_).inspect(); }

 private:
  rt::DictRef entries_;
};

// Adds the operations to NSNumber, NSArray and NSDictionary and defines DotNavigableHash.
void init_collection_utilities();

}  // namespace tessarine
