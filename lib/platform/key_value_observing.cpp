/*
 * Keeps, for each observer, a KVOObservations holder in a field of the observer, mapping each
 * observed object and key path to an Entry that owns one runtime observation and the callables
 * registered for it. kvo_observe finds or makes the holder, then add finds or makes the entry and
 * appends the callable. The observation's callback reaches the entry only through a weak pointer,
 * so when the observer and its holder go away, delivery stops without either side keeping the
 * other alive.
 */
#include "platform/key_value_observing.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/class.hpp"
#include "runtime/kvo.hpp"

namespace platform {

namespace {

// What one observer observes, kept in a field of the observer so that it ends with it.
class KVOObservations : public rt::Object {
 public:
  // The target is held weakly so observing never keeps it alive; the observation lives exactly as
  // long as the entry.
  struct Entry {
    std::weak_ptr<rt::Object> target;
    std::shared_ptr<rt::Observation> observation;
    std::mutex mutex;
    std::vector<rt::CallableRef> callables;

    void notify(const rt::Value& old_value, const rt::Value& new_value, const rt::Value& indexes) {
      // Callables run on a copy taken under the lock, so a callable may register another without
      // deadlocking; one added during delivery is first called at the next change.
      std::vector<rt::CallableRef> snapshot;
      {
        std::lock_guard lock(mutex);
        snapshot = callables;
      }
      for (const auto& callable : snapshot) (*callable)(old_value, new_value, indexes);
    }
  };

  void add(const rt::ObjectRef& target, std::string_view key_path, rt::CallableRef callable) {
    std::lock_guard lock(mutex_);
    // Keyed by the target's address; operator[] leaves a null entry for a new pair, which the
    // check below fills.
    auto& entry = entries_[{target.get(), std::string(key_path)}];
    // An entry left by a freed object at the same address is replaced.
    if (!entry || entry->target.lock() != target) {
      entry = std::make_shared<Entry>();
      entry->target = target;
      entry->observation =
          rt::observe(target, key_path,
                      [weak = std::weak_ptr<Entry>(entry)](const rt::Value& o, const rt::Value& n, const rt::Value& i) {
                        if (auto live = weak.lock()) live->notify(o, n, i);
                      });
    }
    // Lock order is always mutex_ then the entry's mutex.
    std::lock_guard entry_lock(entry->mutex);
    entry->callables.push_back(std::move(callable));
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<const rt::Object*, std::string>, std::shared_ptr<Entry>> entries_;
};

const rt::Symbol observations_field("@kvo_observations");

}  // namespace

void kvo_observe(rt::Object& observer, const rt::ObjectRef& target, std::string_view key_path,
                 rt::CallableRef callable) {
  std::shared_ptr<KVOObservations> observations;
  {
    // Without this lock, two threads could each find the field nil and install separate holders,
    // losing one's observations.
    static std::mutex made;  // one holder per observer, also when two threads start at once
    std::lock_guard lock(made);
    const rt::Value held = observer.field(observations_field);
    observations = held.is_nil() ? rt::make<KVOObservations>() : held.as<KVOObservations>();
    if (held.is_nil()) observer.set_field(observations_field, observations);
  }
  observations->add(target, key_path, std::move(callable));
}

void init_key_value_observing() {
  rt::define_class<KVOObservations>("KVOObservations");
  rt::define_module("KVO").define_method(
      "observe", [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
        rt::check_arity(args.size(), 2, 2);
        const rt::Value& path = args[1];
        // The key path may be given as a symbol or a text.
        const std::string key_path = path.if_symbol() ? path.as_symbol().name() : path.as_text();
        kvo_observe(self, args[0].as_object(), key_path, rt::callable_from(block));
        return {};
      });
}

}  // namespace platform
