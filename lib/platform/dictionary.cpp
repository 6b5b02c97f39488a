/*
 * Registers the dictionary messages on the runtime's dictionary class. Each method first resolves
 * its receiver through dictionary_of, so a dictionary value and any DictionaryBacked object answer
 * with the same entries, and any other receiver raises TypeError.
 */
#include "platform/dictionary.hpp"

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {

const rt::DictRef& dictionary_of(const rt::Value& receiver) {
  if (const rt::DictRef* dict = receiver.if_dict()) return *dict;
  if (const auto* backed = receiver.if_a<DictionaryBacked>()) return backed->dictionary();
  throw rt::TypeError("expected a dictionary, got " + receiver.inspect());
}

void init_dictionary() {
  rt::Class& dictionary = rt::value_class(rt::Kind::dict);
  const auto count = [](const rt::Value& self) { return dictionary_of(self)->size(); };
  dictionary.def("count", count);
  dictionary.def("size", count);
  dictionary.def("keys", [](const rt::Value& self) { return rt::list(dictionary_of(self)->keys()); });
  dictionary.def("[]", [](const rt::Value& self, const rt::Value& key) { return dictionary_of(self)->get(key); });
  // Answers the stored value rather than the receiver, so an assignment expression yields what was
  // assigned.
  dictionary.def("[]=", [](const rt::Value& self, const rt::Value& key, const rt::Value& value) {
    dictionary_of(self)->set(key, value);
    return value;
  });
}

}  // namespace platform
