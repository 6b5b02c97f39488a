#include "platform/recycled_memory.hpp"

#include <cstdint>
#include <utility>

namespace platform::recycled_memory {
namespace {

constexpr std::size_t size_classes = largest_kept / granule;

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so that it may still be reached while the thread's other thread-locals
// are being destroyed (a run loop's pending jobs freed at the thread's end).
struct Kept {
  FreeBlock* heads[size_classes];
  std::uint8_t counts[size_classes];
  bool giving_back;  // the thread's GiveBack is made
  bool ended;        // the thread is ending: nothing more is kept
};
thread_local constinit Kept kept{};

// Gives the kept blocks back when the thread ends; made on the thread's first kept block.
struct GiveBack {
  ~GiveBack() {
    kept.ended = true;
    for (FreeBlock*& head : kept.heads)
      while (head) ::operator delete(std::exchange(head, head->next));
  }
};

[[gnu::noinline]] void give_back_at_thread_end() {
  thread_local GiveBack give_back;
  kept.giving_back = true;
}

std::size_t size_class(std::size_t size) { return size == 0 ? 0 : (size - 1) / granule; }

}  // namespace

void* allocate(std::size_t size) {
  const std::size_t index = size_class(size);
  if (index >= size_classes) return ::operator new(size);
  if (FreeBlock* block = kept.heads[index]) {
    kept.heads[index] = block->next;
    --kept.counts[index];
    return block;
  }
  // The whole class's size, so that any block of the class serves any request of it.
  return ::operator new((index + 1) * granule);
}

void deallocate(void* block, std::size_t size) noexcept {
  const std::size_t index = size_class(size);
  if (index >= size_classes || kept.ended || kept.counts[index] == kept_per_size) {
    ::operator delete(block);
    return;
  }
  // Checked through a plain flag: a thread-local with a destructor costs a guard on every call.
  if (!kept.giving_back) give_back_at_thread_end();
  kept.heads[index] = new (block) FreeBlock{kept.heads[index]};
  ++kept.counts[index];
}

}  // namespace platform::recycled_memory
