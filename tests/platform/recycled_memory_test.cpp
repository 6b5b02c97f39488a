#include "platform/recycled_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

namespace recycled = platform::recycled_memory;

bool aligned(const void* block) {
  return reinterpret_cast<std::uintptr_t>(block) % __STDCPP_DEFAULT_NEW_ALIGNMENT__ == 0;
}

TEST(RecycledMemoryTest, AFreedBlockServesTheNextRequestOfItsSizeClassInFull) {
  // {freed with, asked again with}: the second size is the largest of the first's class, so a
  // block made only as large as first asked would be overrun (the address sanitizer sees it).
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1, recycled::granule},
      {recycled::granule + 1, 2 * recycled::granule},
      {recycled::largest_kept, recycled::largest_kept},
  };
  for (const auto& [freed_size, asked_size] : cases) {
    SCOPED_TRACE(freed_size);
    void* const freed = recycled::allocate(freed_size);
    ASSERT_TRUE(aligned(freed));
    std::memset(freed, 0xab, freed_size);
    recycled::deallocate(freed, freed_size);
    void* const again = recycled::allocate(asked_size);
    EXPECT_EQ(again, freed);
    std::memset(again, 0xcd, asked_size);
    recycled::deallocate(again, asked_size);
  }
}

TEST(RecycledMemoryTest, LiveBlocksNeverShareMemoryAndLargeOnesAreAlignedToo) {
  constexpr std::size_t sizes[] = {8, 64, 100, 300, recycled::largest_kept, recycled::largest_kept + 1, 10000};
  std::vector<std::pair<unsigned char*, std::size_t>> live;
  for (int round = 0; round < 3; ++round)
    for (const std::size_t size : sizes) {
      auto* block = static_cast<unsigned char*>(recycled::allocate(size));
      ASSERT_TRUE(aligned(block)) << size;
      std::memset(block, static_cast<int>(live.size()), size);
      live.emplace_back(block, size);
    }
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto [block, size] = live[i];
    for (std::size_t b = 0; b < size; ++b)
      ASSERT_EQ(block[b], static_cast<unsigned char>(i)) << "block " << i << " was overwritten at " << b;
  }
  for (const auto& [block, size] : live) recycled::deallocate(block, size);
}

TEST(RecycledMemoryTest, BlocksFreedOnAnotherThreadJoinThatThreadsAndItsEndGivesThemBack) {
  // More than a thread keeps, freed on a thread that then ends: the leak checker of the sanitizer
  // build fails the program if any of them stays lost.
  constexpr std::size_t count = 3 * recycled::kept_per_size;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < count; ++i) blocks.push_back(recycled::allocate(recycled::granule));
  void* reused = nullptr;
  std::thread([&] {
    for (void* block : blocks) recycled::deallocate(block, recycled::granule);
    reused = recycled::allocate(recycled::granule);
    recycled::deallocate(reused, recycled::granule);
  }).join();
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), reused), blocks.end()) << "the freeing thread reuses them";
}

TEST(RecycledMemoryTest, TheAllocatorServesAStandardContainer) {
  std::vector<std::uint64_t, recycled::RecyclingAllocator<std::uint64_t>> numbers;
  for (std::uint64_t i = 0; i < 1000; ++i) numbers.push_back(i * i);
  for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(numbers[i], i * i);
}

}  // namespace
