// Key-value observation: a callable told of every change of the value at a key path.
//
// Contract:
// - observe() delivers nothing at registration; afterwards the callable gets (old value, new
//   value, changed indexes) after each change of any key along the path, on the thread that
//   made the change. Indexes are nil unless the change was to a to-many collection.
// - Changes are announced by the runtime's setters ("key=" methods, set_value_for_key,
//   Object::set_attribute); code that changes a value in another way announces it with
//   will_change/did_change (or change() around the mutation).
// - Along a path, a new intermediate object is observed in place of the old one.
// - An observation stops when its token is released or invalidated; it holds its root weakly.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "runtime/object.hpp"

namespace rt {

using ObserverFn = std::function<void(const Value& old_value, const Value& new_value, const Value& indexes)>;

class Observation {
 public:
  virtual ~Observation() = default;
  virtual void invalidate() = 0;
};

std::shared_ptr<Observation> observe(const ObjectRef& target, std::string_view key_path, ObserverFn fn);

void will_change(Object& object, Symbol key);
void did_change(Object& object, Symbol key, const Value& indexes = {});

// Announces a change made by a "key=" method around it (a setter that raises announces no
// change). Inside it, set_attribute of the same
// object and key announces nothing more, so a setter written with set_attribute notifies once.
class SetterScope {
 public:
  SetterScope(Object& object, Symbol key);
  // An observer's failure reaches the code that set the value, as with any other setter.
  ~SetterScope() noexcept(false);
  SetterScope(const SetterScope&) = delete;
  SetterScope& operator=(const SetterScope&) = delete;
  // True while the innermost setter running on this thread is `key` of `object`.
  static bool active(const Object& object, Symbol key);

 private:
  Object& object_;
  Symbol key_;
  const SetterScope* outer_;
  int exceptions_on_entry_;
};

template <class F>
void change(Object& object, Symbol key, F&& mutate, const Value& indexes = {}) {
  will_change(object, key);
  mutate();
  did_change(object, key, indexes);
}

}  // namespace rt
