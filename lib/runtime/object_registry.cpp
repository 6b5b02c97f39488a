#include "runtime/object_registry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "runtime/class.hpp"

namespace rt {
namespace {

constexpr std::size_t shard_count = 16;

struct alignas(64) Shard {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Object*> live;
};

struct Registry {
  std::atomic<bool> on{true};
  std::atomic<std::uint64_t> next_id{1};
  std::array<Shard, shard_count> shards;
};

Registry& registry() {
  static auto* r = new Registry;  // objects are destroyed during static destruction too
  return *r;
}

Shard& shard_of(std::uint64_t id) { return registry().shards[id % shard_count]; }

// Strong references to the live objects of every shard, taken under each shard's lock; the caller
// releases them outside any lock, since a release may destroy an object, which leaves its shard.
std::vector<std::pair<std::uint64_t, ObjectRef>> snapshot() {
  std::vector<std::pair<std::uint64_t, ObjectRef>> found;
  for (Shard& shard : registry().shards) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [id, object] : shard.live)
      if (ObjectRef strong = object->weak_from_this().lock()) found.emplace_back(id, std::move(strong));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

}  // namespace

std::uint64_t detail::enter_live_object(Object& object) {
  Registry& r = registry();
  if (!r.on.load(std::memory_order_relaxed)) return 0;
  const std::uint64_t id = r.next_id.fetch_add(1, std::memory_order_relaxed);
  Shard& shard = shard_of(id);
  std::lock_guard lock(shard.mutex);
  shard.live.emplace(id, &object);
  return id;
}

void detail::leave_live_object(std::uint64_t id) {
  if (id == 0) return;
  Shard& shard = shard_of(id);
  std::lock_guard lock(shard.mutex);
  shard.live.erase(id);
}

ObjectRef find_live_object(std::uint64_t id) {
  if (id == 0) return nullptr;
  Shard& shard = shard_of(id);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.live.find(id);
  // An object whose last owner is gone (being destroyed, about to leave) answers nothing here.
  return it == shard.live.end() ? nullptr : it->second->weak_from_this().lock();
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
