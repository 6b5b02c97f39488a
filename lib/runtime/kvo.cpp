/*
 * Implements key-path observation. An observation splits its path into keys, puts a weak link on
 * each object along the path under that object's key, and remembers the path's value. will_change
 * makes each listening observation snapshot the value. did_change then recomputes the value,
 * relinks on the objects now on the path, and calls the observer with the old value, the new value
 * and the indexes. SetterScope brackets a setter with these two calls and, per thread, records the
 * innermost setter in progress.
 */
#include "runtime/kvo.hpp"

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/kvc.hpp"
#include "runtime/object_extras.hpp"

namespace rt {

class PathObservation;

// One key of one object that an observation listens to; objects hold links weakly, so a
// dropped link simply stops being told.
class ObservationLink {
 public:
  // The owner is held weakly, so a link on an object never keeps its observation alive.
  explicit ObservationLink(std::weak_ptr<PathObservation> owner) : owner(std::move(owner)) {}
  std::weak_ptr<PathObservation> owner;
};

class PathObservation : public Observation, public std::enable_shared_from_this<PathObservation> {
 public:
  // Splits the path the same way value_for_key_path walks it: "a.b" gives keys "a" and "b".
  PathObservation(const ObjectRef& root, std::string_view path, ObserverFn fn) : root_(root), fn_(std::move(fn)) {
    std::size_t start = 0;
    while (true) {
      std::size_t dot = path.find('.', start);
      keys_.emplace_back(path.substr(start, dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    path_ = std::string(path);
  }

  void start() {
    std::lock_guard lock(mutex_);
    relink();
    // start must run once a shared_ptr owns the observation, since relink uses weak_from_this;
    // observe does this right after make_shared.
    last_ = current();
  }

  void invalidate() override {
    std::lock_guard lock(mutex_);
    // links_ holds the only strong references to the links, so clearing it lets the objects' weak
    // entries expire; listeners prunes them later.
    valid_ = false;
    links_.clear();
  }

  void prepare() {
    std::lock_guard lock(mutex_);
    if (valid_) last_ = current();
  }

  void changed(const Value& indexes) {
    Value old_value, new_value;
    {
      std::lock_guard lock(mutex_);
      if (!valid_) return;
      old_value = last_;
      new_value = current();
      last_ = new_value;
      // Relinking follows a changed intermediate: for "a.b", replacing a drops the links on the
      // old a and links the new one.
      relink();
    }
    // The observer runs outside the lock, so it can read or set observed keys that lead back into
    // this observation without deadlocking on the non-recursive mutex.
    fn_(old_value, new_value, indexes);
  }

 private:
  Value current() const {
    ObjectRef root = root_.lock();
    // Once the root is gone, the path reads as nil.
    return root ? value_for_key_path(Value(root), path_) : Value();
  }

  // Listens to each key along the path on the objects that are there now.
  void relink() {
    links_.clear();
    Value at = Value(root_.lock());
    for (const std::string& key : keys_) {
      const ObjectRef* object = at.if_object();
      // Links stop at the first value that is not an object, so keys beyond a dictionary or nil on
      // the path are not observed.
      if (!object) break;
      auto link = std::make_shared<ObservationLink>(weak_from_this());
      Object::Extras& extras = extras_of(**object);
      {
        std::lock_guard lock(extras.mutex);
        extras.observers[Symbol(key)].push_back(link);
        // This flag lets listeners skip taking the lock for objects that have never been observed.
        extras.has_observers.store(true, std::memory_order_release);
      }
      links_.push_back(std::move(link));
      at = value_for_key(at, key);
    }
  }

  std::weak_ptr<Object> root_;
  std::vector<std::string> keys_;
  std::string path_;
  ObserverFn fn_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<ObservationLink>> links_;
  Value last_;
  bool valid_ = true;
};

namespace {

// The observations listening to `key` of `object`, dropping links that are gone.
std::vector<std::shared_ptr<PathObservation>> listeners(Object& object, Symbol key) {
  std::vector<std::shared_ptr<PathObservation>> out;
  Object::Extras* extras = extras_if_any(object);
  if (!extras || !extras->has_observers.load(std::memory_order_acquire)) return out;
  std::lock_guard lock(extras->mutex);
  auto it = extras->observers.find(key);
  if (it == extras->observers.end()) return out;
  auto& links = it->second;
  // Expired links and links whose observation is gone are pruned while the live owners are
  // collected.
  std::erase_if(links, [&](const std::weak_ptr<ObservationLink>& weak) {
    auto link = weak.lock();
    auto owner = link ? link->owner.lock() : nullptr;
    if (!owner) return true;
    out.push_back(std::move(owner));
    return false;
  });
  return out;
}

}  // namespace

std::shared_ptr<Observation> observe(const ObjectRef& target, std::string_view key_path, ObserverFn fn) {
  auto observation = std::make_shared<PathObservation>(target, key_path, std::move(fn));
  observation->start();
  return observation;
}

void will_change(Object& object, Symbol key) {
  for (auto& observation : listeners(object, key)) observation->prepare();
}

void did_change(Object& object, Symbol key, const Value& indexes) {
  for (auto& observation : listeners(object, key)) observation->changed(indexes);
}

namespace {
thread_local const SetterScope* innermost_setter = nullptr;
}  // namespace

SetterScope::SetterScope(Object& object, Symbol key)
    : object_(object), key_(key), outer_(innermost_setter), exceptions_on_entry_(std::uncaught_exceptions()) {
  will_change(object_, key_);
  innermost_setter = this;
}

SetterScope::~SetterScope() noexcept(false) {
  innermost_setter = outer_;
  // did_change runs only when no new exception is unwinding. noexcept(false) lets an exception
  // thrown by an observer leave the destructor.
  if (std::uncaught_exceptions() == exceptions_on_entry_) did_change(object_, key_);
}

bool SetterScope::active(const Object& object, Symbol key) {
  // Only the innermost scope is checked, by object address and key.
  return innermost_setter && &innermost_setter->object_ == &object && innermost_setter->key_ == key;
}

}  // namespace rt
