#include "runtime/object_registry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "runtime/class.hpp"

namespace rt {

// Each shard keeps its objects in a list threaded through the objects themselves, so entering
// and leaving allocate nothing; a look-up by identifier walks one shard's list.
struct LiveObjectLinks {
  static Object*& previous(Object& object) { return object.live_previous_; }
  static Object*& next(Object& object) { return object.live_next_; }
  static std::atomic<std::uint64_t>& id(Object& object) { return object.id_; }
};

namespace {

constexpr std::size_t shard_count = 16;
// Identifiers are handed to each thread in batches of this many, so that making an object takes no
// atomic operation on a counter all threads share. A batch's objects share a shard.
constexpr std::uint64_t id_batch = 64;

// A lock held for a few pointer writes at a time (a look-up holds it for a walk of one shard):
// taking it is one atomic exchange and giving it back a plain store, where a mutex costs two
// atomic operations and two calls, and every object takes it twice.
class ShardLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire))
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct alignas(64) Shard {
  ShardLock lock;
  Object* first = nullptr;

  template <class F>
  void each(F f) {
    for (Object* o = first; o; o = LiveObjectLinks::next(*o)) f(*o);
  }
};

struct Registry {
  std::atomic<bool> on{true};
  std::atomic<std::uint64_t> next_batch{1};
  std::array<Shard, shard_count> shards;
};

Registry& registry() {
  static auto* r = new Registry;  // objects are destroyed during static destruction too
  return *r;
}

// The identifiers this thread may still hand out: [next, end).
struct IdBatch {
  std::uint64_t next = 0;
  std::uint64_t end = 0;
};
thread_local IdBatch thread_ids;

std::uint64_t take_id(Registry& r) {
  IdBatch& ids = thread_ids;
  if (ids.next == ids.end) [[unlikely]] {
    ids.next = r.next_batch.fetch_add(id_batch, std::memory_order_relaxed);
    ids.end = ids.next + id_batch;
  }
  return ids.next++;
}

Shard& shard_of(std::uint64_t id) { return registry().shards[(id - 1) / id_batch % shard_count]; }

// Strong references to the live objects of every shard, taken under each shard's lock; the caller
// releases them outside any lock, since a release may destroy an object, which leaves its shard.
std::vector<std::pair<std::uint64_t, ObjectRef>> snapshot() {
  std::vector<std::pair<std::uint64_t, ObjectRef>> found;
  for (Shard& shard : registry().shards) {
    std::lock_guard guard(shard.lock);
    shard.each([&](Object& object) {
      if (ObjectRef strong = object.weak_from_this().lock()) found.emplace_back(object.object_id(), std::move(strong));
    });
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

}  // namespace

void detail::enter_live_object(Object& object) {
  Registry& r = registry();
  if (!r.on.load(std::memory_order_relaxed) || object.object_id() != 0) return;
  const std::uint64_t id = take_id(r);
  Shard& shard = shard_of(id);
  std::lock_guard guard(shard.lock);
  LiveObjectLinks::next(object) = shard.first;
  if (shard.first) LiveObjectLinks::previous(*shard.first) = &object;
  shard.first = &object;
  LiveObjectLinks::id(object).store(id, std::memory_order_release);
}

void detail::leave_live_object(Object& object, std::uint64_t id) {
  if (id == 0) return;
  Shard& shard = shard_of(id);
  std::lock_guard guard(shard.lock);
  Object* previous = LiveObjectLinks::previous(object);
  Object* next = LiveObjectLinks::next(object);
  (previous ? LiveObjectLinks::next(*previous) : shard.first) = next;
  if (next) LiveObjectLinks::previous(*next) = previous;
}

ObjectRef find_live_object(std::uint64_t id) {
  if (id == 0) return nullptr;
  Shard& shard = shard_of(id);
  std::lock_guard guard(shard.lock);
  for (Object* o = shard.first; o; o = LiveObjectLinks::next(*o))
    // An object whose last owner is gone (being destroyed, about to leave) answers nothing here.
    if (o->object_id() == id) return o->weak_from_this().lock();
  return nullptr;
}

std::vector<ObjectRef> live_objects() {
  std::vector<ObjectRef> objects;
  for (auto& entry : snapshot()) objects.push_back(std::move(entry.second));
  return objects;
}

std::vector<ObjectRef> live_instances(const Module& module) {
  std::vector<ObjectRef> instances;
  for (auto& [id, object] : snapshot()) {
    try {
      if (object->is_a(module)) instances.push_back(std::move(object));
    } catch (const std::exception&) {
      // An object of a C++ class never registered belongs to no class of the runtime.
    }
  }
  return instances;
}

void set_live_object_registry(bool on) { registry().on.store(on, std::memory_order_relaxed); }

}  // namespace rt
