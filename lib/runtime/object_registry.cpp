#include "runtime/object_registry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "runtime/class.hpp"

namespace rt {

// One thread's share of the registry. Its owner enters the objects it makes into `newest` without
// taking the lock: it fills the slot at `count` and then publishes the higher count, and no other
// thread writes a slot at or above the count, nor lowers the count. Everything else (a slot emptied
// when its object goes, the count lowered by the owner, the slots moved into the list when they run
// out, any look-up) happens under the lock. So making an object takes no atomic read-modify-write,
// and destroying it takes the lock once. An object freed on another thread leaves under the same lock.
struct alignas(64) LiveShard {
  // A lock held for a few pointer writes at a time (a look-up holds it for a walk of the shard):
  // taking it is one atomic exchange and giving it back a plain store, where a mutex costs two
  // atomic operations and two calls.
  class Lock {
   public:
    void lock() {
      while (held_.exchange(true, std::memory_order_acquire))
        while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  static constexpr std::uint32_t slot_count = 64;
  // The slot of an object that is in the list instead.
  static constexpr std::uint32_t in_list = std::numeric_limits<std::uint32_t>::max();

  Lock lock;
  std::atomic<std::uint32_t> count{0};
  std::array<std::atomic<Object*>, slot_count> newest{};
  Object* first = nullptr;  // the older objects, linked through the objects themselves
  // The identifiers the owner may still hand out: [next_id, end_id). Only the owner touches them.
  std::uint64_t next_id = 0;
  std::uint64_t end_id = 0;
};

// The registry's access to the fields it keeps in each object.
struct LiveObjectLinks {
  static void link(LiveShard& shard, Object& object) {
    object.live_slot_ = LiveShard::in_list;
    object.live_previous_ = nullptr;
    object.live_next_ = shard.first;
    if (shard.first) shard.first->live_previous_ = &object;
    shard.first = &object;
  }
  static void unlink(LiveShard& shard, Object& object) {
    Object* previous = object.live_previous_;
    Object* next = object.live_next_;
    (previous ? previous->live_next_ : shard.first) = next;
    if (next) next->live_previous_ = previous;
  }
  // Under the lock: the newest objects join the list, leaving every slot free (a slot at or above
  // the count is never read).
  static void move_newest_to_list(LiveShard& shard) {
    const std::uint32_t n = shard.count.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < n; ++i)
      if (Object* o = shard.newest[i].load(std::memory_order_relaxed)) link(shard, *o);
    shard.count.store(0, std::memory_order_relaxed);
  }
  // Under the lock: f on each of the shard's objects.
  template <class F>
  static void each(LiveShard& shard, F f) {
    const std::uint32_t n = shard.count.load(std::memory_order_acquire);
    for (std::uint32_t i = 0; i < n; ++i)
      if (Object* o = shard.newest[i].load(std::memory_order_relaxed)) f(*o);
    for (Object* o = shard.first; o; o = o->live_next_) f(*o);
  }
  static void place(Object& object, LiveShard& shard, std::uint32_t slot, std::uint64_t id) {
    object.live_shard_ = &shard;
    object.live_slot_ = slot;
    object.id_.store(id, std::memory_order_release);
  }
  static LiveShard* shard(const Object& object) { return object.live_shard_; }
  static std::uint32_t slot(const Object& object) { return object.live_slot_; }
};

namespace {

// Identifiers are handed to each thread in batches of this many, so that making an object takes no
// atomic operation on a counter all threads share.
constexpr std::uint64_t id_batch = 64;

// Trivially destroyed, so objects destroyed during static destruction still read it.
constinit std::atomic<bool> registry_on{true};

struct Registry {
  std::mutex mutex;                 // guards the two lists of shards
  std::vector<LiveShard*> shards;   // every shard made; none is ever freed
  std::vector<LiveShard*> unowned;  // shards whose thread has ended, for the next new thread
  // Objects made by a thread after its thread-local storage was torn down, entered under the lock.
  LiveShard* late = nullptr;
  std::atomic<std::uint64_t> next_batch{1};
};

Registry& registry() {
  static auto* r = [] {  // objects are destroyed during static destruction too
    auto* made = new Registry;
    made->late = new LiveShard;
    made->shards.push_back(made->late);
    return made;
  }();
  return *r;
}

// The calling thread's shard, once it has made an object; nullptr before, and again once the
// thread's end has handed the shard back.
thread_local constinit LiveShard* own_shard = nullptr;
thread_local constinit bool thread_ending = false;

// Hands the thread's shard back when the thread ends: its newest objects join its list (they may
// outlive the thread), and a later thread takes the shard over.
struct ShardReturn {
  LiveShard* shard = nullptr;
  ~ShardReturn() {
    own_shard = nullptr;
    thread_ending = true;
    if (!shard) return;
    {
      std::lock_guard guard(shard->lock);
      LiveObjectLinks::move_newest_to_list(*shard);
    }
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.unowned.push_back(shard);
  }
};
thread_local ShardReturn shard_return;

LiveShard* adopt_shard() {
  Registry& r = registry();
  LiveShard* shard;
  {
    std::lock_guard guard(r.mutex);
    if (!r.unowned.empty()) {
      shard = r.unowned.back();
      r.unowned.pop_back();
    } else {
      shard = new LiveShard;
      r.shards.push_back(shard);
    }
  }
  shard_return.shard = shard;
  own_shard = shard;
  return shard;
}

void enter_late(Object& object) {
  Registry& r = registry();
  LiveShard& shard = *r.late;
  const std::uint64_t id = r.next_batch.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard guard(shard.lock);
  LiveObjectLinks::link(shard, object);
  LiveObjectLinks::place(object, shard, LiveShard::in_list, id);
}

// The owner's entry of an object into a free slot, with an identifier left in its batch.
void enter_newest(LiveShard& shard, Object& object) {
  const std::uint32_t n = shard.count.load(std::memory_order_relaxed);
  shard.newest[n].store(&object, std::memory_order_relaxed);
  LiveObjectLinks::place(object, shard, n, shard.next_id++);
  shard.count.store(n + 1, std::memory_order_release);
}

// Out of line, so that the common entry stays small: the thread's first object, a thread that is
// ending, slots run out, a batch of identifiers used up.
[[gnu::noinline]] void enter_slowly(Object& object) {
  LiveShard* shard = own_shard;
  if (!shard) {
    if (thread_ending) return enter_late(object);
    shard = adopt_shard();
  }
  if (shard->count.load(std::memory_order_relaxed) == LiveShard::slot_count) {
    std::lock_guard guard(shard->lock);
    LiveObjectLinks::move_newest_to_list(*shard);
  }
  if (shard->next_id == shard->end_id) {
    shard->next_id = registry().next_batch.fetch_add(id_batch, std::memory_order_relaxed);
    shard->end_id = shard->next_id + id_batch;
  }
  enter_newest(*shard, object);
}

// Under the owner's lock: the count drops past the empty slots at its top, so that objects made and
// freed in turn reuse the same few slots.
void trim(LiveShard& shard) {
  std::uint32_t n = shard.count.load(std::memory_order_relaxed);
  while (n > 0 && !shard.newest[n - 1].load(std::memory_order_relaxed)) --n;
  shard.count.store(n, std::memory_order_relaxed);
}

// Runs f on every shard's objects, each shard under its lock.
template <class F>
void each_live_object(F f) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  for (LiveShard* shard : r.shards) {
    std::lock_guard shard_guard(shard->lock);
    LiveObjectLinks::each(*shard, f);
  }
}

// Strong references to the live objects, taken under each shard's lock; the caller releases them
// outside any lock, since a release may destroy an object, which leaves its shard.
std::vector<std::pair<std::uint64_t, ObjectRef>> snapshot() {
  std::vector<std::pair<std::uint64_t, ObjectRef>> found;
  each_live_object([&](Object& object) {
    if (ObjectRef strong = object.weak_from_this().lock()) found.emplace_back(object.object_id(), std::move(strong));
  });
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

}  // namespace

void detail::enter_live_object(Object& object) {
  if (!registry_on.load(std::memory_order_relaxed) || object.object_id() != 0) return;
  LiveShard* shard = own_shard;
  if (!shard || shard->count.load(std::memory_order_relaxed) == LiveShard::slot_count ||
      shard->next_id == shard->end_id) [[unlikely]]
    return enter_slowly(object);
  enter_newest(*shard, object);
}

void detail::leave_live_object(Object& object, std::uint64_t id) {
  if (id == 0) return;
  LiveShard& shard = *LiveObjectLinks::shard(object);
  std::lock_guard guard(shard.lock);
  const std::uint32_t slot = LiveObjectLinks::slot(object);
  if (slot == LiveShard::in_list) return LiveObjectLinks::unlink(shard, object);
  shard.newest[slot].store(nullptr, std::memory_order_relaxed);
  // Only the owner lowers the count: it alone fills slots without the lock.
  if (&shard == own_shard) trim(shard);
}

ObjectRef find_live_object(std::uint64_t id) {
  if (id == 0) return nullptr;
  ObjectRef found;
  // An object whose last owner is gone (being destroyed, about to leave) answers nothing here.
  each_live_object([&](Object& object) {
    if (!found && object.object_id() == id) found = object.weak_from_this().lock();
  });
  return found;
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

void set_live_object_registry(bool on) { registry_on.store(on, std::memory_order_relaxed); }

}  // namespace rt
