/*
 * Tests the live-object registry. Objects made with rt::make get a nonzero, increasing object_id
 * and can be found by it with find_live_object, listed per class with live_instances or all
 * together with live_objects, until their last shared owner releases them. Objects outside shared
 * ownership, or made while the registry is off, get no entry. The later tests stress the
 * per-thread bookkeeping: many objects freed out of order, frees on another thread, objects made
 * in thread-exit destructors, and concurrent making, handing over, looking up and freeing while a
 * lister walks live_objects.
 */
#include "runtime/object_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "runtime/class.hpp"

namespace {

using rt::Value;

class Tracked : public rt::Object {};
class OtherTracked : public rt::Object {};

class ObjectRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rt::init_runtime();
    // Two registered classes let live_instances be checked for excluding the other class.
    rt::define_class<Tracked>("RegistryTracked");
    rt::define_class<OtherTracked>("RegistryOtherTracked");
  }
};

TEST_F(ObjectRegistryTest, FindsALiveObjectByItsIdentifierAndNothingOnceItIsGone) {
  auto object = rt::make<Tracked>();
  const auto id = object->object_id();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(rt::find_live_object(id), object);
  // object_id is also reachable as a message, which returns the id as an int64.
  EXPECT_EQ(rt::send(Value(object), "object_id"), Value(std::int64_t(id)));
  // Dropping the only owner removes the entry, so the lookup then finds nothing.
  object.reset();
  EXPECT_EQ(rt::find_live_object(id), nullptr);
}

TEST_F(ObjectRegistryTest, IdentifiersAreNeverReusedNorTakenFromAddresses) {
  auto first = rt::make<Tracked>();
  const auto first_id = first->object_id();
  first.reset();
  auto second = rt::make<Tracked>();
  // Identifiers grow strictly, so the freed first_id is not handed out again.
  EXPECT_GT(second->object_id(), first_id);
  // Unknown identifiers, an address among them, find nothing rather than being read as pointers.
  EXPECT_EQ(rt::find_live_object(0), nullptr);
  // An object's own address, passed as an identifier, finds nothing.
  EXPECT_EQ(rt::find_live_object(reinterpret_cast<std::uintptr_t>(second.get())), nullptr);
  EXPECT_EQ(rt::find_live_object(second->object_id() + 1000000), nullptr);
}

TEST_F(ObjectRegistryTest, ListsTheLiveInstancesOfAClassOnly) {
  auto a = rt::make<Tracked>();
  auto b = rt::make<Tracked>();
  auto other = rt::make<OtherTracked>();
  // The list follows creation order, a before b, and excludes the OtherTracked instance.
  EXPECT_EQ(rt::live_instances(rt::class_named("RegistryTracked")), (std::vector<rt::ObjectRef>{a, b}));
  b.reset();
  EXPECT_EQ(rt::live_instances(rt::class_named("RegistryTracked")), (std::vector<rt::ObjectRef>{a}));
}

TEST_F(ObjectRegistryTest, ObjectsOutsideSharedOwnershipAreNeverFound) {
  // Made without rt::make, so it is not under shared ownership.
  Tracked on_stack;
  EXPECT_EQ(rt::find_live_object(on_stack.object_id()), nullptr);
  const auto live = rt::live_objects();
  EXPECT_TRUE(std::none_of(live.begin(), live.end(), [&](const auto& o) { return o.get() == &on_stack; }));
}

TEST_F(ObjectRegistryTest, ObjectsMadeWhileTheRegistryIsOffAreNotEntered) {
  // The registry is off only around this one make; unlisted stays alive but has id 0 and is absent
  // from the list.
  rt::set_live_object_registry(false);
  auto unlisted = rt::make<Tracked>();
  rt::set_live_object_registry(true);
  EXPECT_EQ(unlisted->object_id(), 0u);
  // This check relies on the earlier tests having released their Tracked objects.
  EXPECT_TRUE(rt::live_instances(rt::class_named("RegistryTracked")).empty());
}

TEST_F(ObjectRegistryTest, ManyObjectsOfOneThreadFreedOutOfOrderHereAndElsewhere) {
  // More objects than a thread keeps aside before moving them into its list, freed from the middle,
  // the newest end and the oldest end, then the rest on another thread.
  std::vector<rt::ObjectRef> made;
  for (int i = 0; i < 300; ++i) made.push_back(rt::make<Tracked>());
  std::vector<rt::ObjectRef> kept;
  std::vector<std::uint64_t> freed_ids;
  for (std::size_t i = 0; i < made.size(); ++i) {
    // With 300 objects this frees indices 0 to 4, 295 to 299 and every i with i % 3 == 1 (1, 4, 7
    // and so on), keeping the rest in creation order.
    if (i % 3 == 1 || i < 5 || i >= made.size() - 5) {
      freed_ids.push_back(made[i]->object_id());
      made[i].reset();
    } else {
      kept.push_back(made[i]);
    }
  }
  made.clear();
  // After the out-of-order frees, the list must equal kept in the same order.
  EXPECT_EQ(rt::live_instances(rt::class_named("RegistryTracked")), kept);
  for (const auto id : freed_ids) EXPECT_EQ(rt::find_live_object(id), nullptr) << id;
  for (const auto& object : kept) EXPECT_EQ(rt::find_live_object(object->object_id()), object);
  // The last owners are released on another thread, and the registry must still drop them.
  std::thread([&] { kept.clear(); }).join();
  EXPECT_TRUE(rt::live_instances(rt::class_named("RegistryTracked")).empty());
}

TEST_F(ObjectRegistryTest, ObjectsOutliveTheThreadThatMadeThemAndThreadsEndingStillEnterObjects) {
  struct MakesOneWhenTheThreadEnds {
    std::vector<rt::ObjectRef>* out = nullptr;
    ~MakesOneWhenTheThreadEnds() {
      if (out) out->push_back(rt::make<Tracked>());
    }
  };
  std::vector<rt::ObjectRef> objects;
  // Three rounds, each making one object in the thread body and one in the exit destructor, giving
  // the 6 objects checked below.
  for (int round = 0; round < 3; ++round)
    std::thread([&] {
      // Constructed before the thread's first object, so destroyed after the registry's own state.
      thread_local MakesOneWhenTheThreadEnds at_end;
      at_end.out = &objects;
      objects.push_back(rt::make<Tracked>());
    }).join();
  ASSERT_EQ(objects.size(), 6u);
  // Sorting by id makes the comparison with live_instances independent of push order.
  std::sort(objects.begin(), objects.end(),
            [](const auto& a, const auto& b) { return a->object_id() < b->object_id(); });
  for (const auto& object : objects) {
    EXPECT_NE(object->object_id(), 0u);
    EXPECT_EQ(rt::find_live_object(object->object_id()), object);
  }
  EXPECT_EQ(rt::live_instances(rt::class_named("RegistryTracked")), objects);
  objects.clear();
  EXPECT_TRUE(rt::live_instances(rt::class_named("RegistryTracked")).empty());
}

TEST_F(ObjectRegistryTest, ThreadsMakingHandingOverLookingUpAndFreeingObjectsAtOnceStayConsistent) {
  // Objects are handed between threads through this box, so they are looked up and freed on other
  // threads than the one that made them, some after that thread has ended.
  std::mutex box_mutex;
  std::vector<rt::ObjectRef> box;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};

  // All the work runs on its own thread, so the main thread can enforce a deadline instead of
  // blocking in join.
  std::thread everything([&] {
    std::thread lister([&] {
      // The lister keeps walking live_objects, requiring non-null entries with strictly increasing
      // ids throughout the churn.
      while (!stop) {
        std::uint64_t previous = 0;
        for (const auto& object : rt::live_objects()) {
          ASSERT_NE(object, nullptr);
          ASSERT_GT(object->object_id(), previous);
          previous = object->object_id();
        }
      }
    });
    // 4 rounds of 4 workers with 1500 iterations each make 24000 objects in total.
    for (int round = 0; round < 4; ++round) {
      std::vector<std::thread> workers;
      for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
          for (int i = 0; i < 1500; ++i) {
            auto object = rt::make<Tracked>();
            const auto id = object->object_id();
            ASSERT_EQ(rt::find_live_object(id), object);
            rt::ObjectRef taken;
            {
              std::lock_guard guard(box_mutex);
              // Even iterations deposit an object and odd ones take one if the box has any, so
              // many objects are freed by a worker other than their maker, some after that maker's
              // thread has ended.
              if (i % 2 == 0) {
                box.push_back(object);
              } else if (!box.empty()) {
                taken = std::move(box.back());
                box.pop_back();
              }
            }
            if (taken) {
              const auto taken_id = taken->object_id();
              ASSERT_EQ(rt::find_live_object(taken_id), taken);
              // A weak_ptr keeps a handle for comparison without owning the object, since only the
              // lister may still hold a reference.
              std::weak_ptr<rt::Object> watch = taken;
              taken.reset();
              // Only the lister may still hold it; whatever is found is that same live object.
              if (auto again = rt::find_live_object(taken_id)) {
                // Anything found under the old id must be that same object, never another object
                // using its id.
                ASSERT_EQ(again, watch.lock());
              }
            }
            std::weak_ptr<rt::Object> watch = object;
            object.reset();
            if (auto again = rt::find_live_object(id)) {
              ASSERT_EQ(again, watch.lock());
            }
          }
        });
      for (auto& worker : workers) worker.join();
    }
    stop = true;
    lister.join();
    // Leftovers are released here, after every worker has joined.
    box.clear();
    finished = true;
  });

  // The main thread polls every 10 ms for up to 120 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!finished && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!finished) {
    ADD_FAILURE() << "the threads did not finish within the deadline";
    // Aborting avoids joining a thread that may never end.
    std::abort();  // a hung registry must fail the run, not stall it
  }
  everything.join();
  EXPECT_TRUE(rt::live_instances(rt::class_named("RegistryTracked")).empty());
}

}  // namespace
