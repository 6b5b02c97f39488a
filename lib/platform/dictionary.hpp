// The messages the platform's dictionaries (NSDictionary) answer, and the seam through which an
// object that stands for a dictionary (a subclass of NSDictionary made in the runtime) answers
// them too.
#pragma once

#include "runtime/object.hpp"

namespace platform {

// An object whose class derives from NSDictionary holds its entries here.
class DictionaryBacked {
 public:
  virtual ~DictionaryBacked() = default;
  virtual const rt::DictRef& dictionary() const = 0;
};

// The dictionary a receiver stands for: a dictionary value itself, or the entries of a
// DictionaryBacked object. Raises TypeError for anything else.
const rt::DictRef& dictionary_of(const rt::Value& receiver);

// NSDictionary: `count` and `size` (the number of entries), `keys` (a new list, in order), `[]`
// (the value under a key, nil when absent) and `[]=` (stores a value under a key).
void init_dictionary();

}  // namespace platform
