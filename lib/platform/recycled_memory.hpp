// Memory for the small blocks that live only while a job travels between threads (a queued job and
// the queue's own operation for it): kept per thread for the next block of its size instead of
// going back to malloc, since hops to the main queue are frequent.
//
// Contract:
// - allocate() and deallocate() may be called on any thread, and a block may be freed on another
//   thread than the one that allocated it: it then joins the freeing thread's kept blocks.
// - Each thread keeps at most `kept_per_size` freed blocks of each size class; others, and blocks
//   larger than `largest_kept`, go back to the system at once. A thread's kept blocks go back when
//   the thread ends, so the memory held stays bounded and nothing is lost to a leak.
// - Blocks are aligned as operator new aligns (__STDCPP_DEFAULT_NEW_ALIGNMENT__).
// - RecyclingAllocator is a standard allocator over these blocks; all of its instances are equal.
#pragma once

#include <cstddef>
#include <new>

namespace platform::recycled_memory {

constexpr std::size_t granule = 64;
constexpr std::size_t largest_kept = 8 * granule;
constexpr std::size_t kept_per_size = 16;

void* allocate(std::size_t size);
// `size` is the size the block was allocated with.
void deallocate(void* block, std::size_t size) noexcept;

template <class T>
struct RecyclingAllocator {
  using value_type = T;

  RecyclingAllocator() = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types need their own allocator");
    return static_cast<T*>(recycled_memory::allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { recycled_memory::deallocate(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const RecyclingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace platform::recycled_memory
