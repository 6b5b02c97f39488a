// What an object carries beyond its class: fields, its own methods and the observers of its
// keys. Made on first use; private to the runtime.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/class.hpp"

namespace rt {

class ObservationLink;

struct Object::Extras {
  mutable std::mutex mutex;
  std::unordered_map<Symbol, Value> fields;
  std::unordered_map<Symbol, std::shared_ptr<const Method>> methods;
  std::unordered_map<Symbol, std::vector<std::weak_ptr<ObservationLink>>> observers;
  std::atomic<bool> has_observers{false};
};

Object::Extras& extras_of(const Object& object);
// Nullptr while the object has none.
Object::Extras* extras_if_any(const Object& object);

}  // namespace rt
