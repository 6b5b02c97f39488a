#include "runtime/object_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
    rt::define_class<Tracked>("RegistryTracked");
    rt::define_class<OtherTracked>("RegistryOtherTracked");
  }
};

TEST_F(ObjectRegistryTest, FindsALiveObjectByItsIdentifierAndNothingOnceItIsGone) {
  auto object = rt::make<Tracked>();
  const auto id = object->object_id();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(rt::find_live_object(id), object);
  EXPECT_EQ(rt::send(Value(object), "object_id"), Value(std::int64_t(id)));
  object.reset();
  EXPECT_EQ(rt::find_live_object(id), nullptr);
}

TEST_F(ObjectRegistryTest, IdentifiersAreNeverReusedNorTakenFromAddresses) {
  auto first = rt::make<Tracked>();
  const auto first_id = first->object_id();
  first.reset();
  auto second = rt::make<Tracked>();
  EXPECT_GT(second->object_id(), first_id);
  // Unknown identifiers, an address among them, find nothing rather than being read as pointers.
  EXPECT_EQ(rt::find_live_object(0), nullptr);
  EXPECT_EQ(rt::find_live_object(reinterpret_cast<std::uintptr_t>(second.get())), nullptr);
  EXPECT_EQ(rt::find_live_object(second->object_id() + 1000000), nullptr);
}

TEST_F(ObjectRegistryTest, ListsTheLiveInstancesOfAClassOnly) {
  auto a = rt::make<Tracked>();
  auto b = rt::make<Tracked>();
  auto other = rt::make<OtherTracked>();
  EXPECT_EQ(rt::live_instances(rt::class_named("RegistryTracked")), (std::vector<rt::ObjectRef>{a, b}));
  b.reset();
  EXPECT_EQ(rt::live_instances(rt::class_named("RegistryTracked")), (std::vector<rt::ObjectRef>{a}));
}

TEST_F(ObjectRegistryTest, ObjectsOutsideSharedOwnershipAreNeverFound) {
  Tracked on_stack;
  EXPECT_EQ(rt::find_live_object(on_stack.object_id()), nullptr);
  const auto live = rt::live_objects();
  EXPECT_TRUE(std::none_of(live.begin(), live.end(), [&](const auto& o) { return o.get() == &on_stack; }));
}

TEST_F(ObjectRegistryTest, ObjectsMadeWhileTheRegistryIsOffAreNotEntered) {
  rt::set_live_object_registry(false);
  auto unlisted = rt::make<Tracked>();
  rt::set_live_object_registry(true);
  EXPECT_EQ(unlisted->object_id(), 0u);
  EXPECT_TRUE(rt::live_instances(rt::class_named("RegistryTracked")).empty());
}

TEST_F(ObjectRegistryTest, ThreadsMakingDestroyingAndListingObjectsAtOnceStayConsistent) {
  std::atomic<bool> stop{false};
  std::thread lister([&] {
    while (!stop) {
      for (const auto& object : rt::live_objects()) ASSERT_NE(object, nullptr);
    }
  });
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t)
    makers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        auto object = rt::make<Tracked>();
        ASSERT_EQ(rt::find_live_object(object->object_id()), object);
      }
    });
  for (auto& maker : makers) maker.join();
  stop = true;
  lister.join();
  EXPECT_TRUE(rt::live_instances(rt::class_named("RegistryTracked")).empty());
}

}  // namespace
