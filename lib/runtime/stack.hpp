// Call stacks: captured cheaply as return addresses, turned into frame texts only when asked.
//
// Contract:
// - capture() is safe on any thread and does not symbolise. It gives the frames the unwinder of
//   exceptions would give, cheaply: it follows the frame pointers (the project is built with them,
//   see lib/runtime/CMakeLists.txt) and takes the frames beyond them (the thread's start, library
//   code that called into the project) from the last full unwinding of this thread that showed
//   them, while their stack slots still hold the same return addresses. A library frame that
//   neither keeps nor changes the frame pointer, between two of the project's, may be left out.
// - A frame text names the source file with its folder, the line and the function:
//   "/src/lib/x.cpp:42:in `ns::f()'"; a frame without debug information is the function name
//   alone, or the address in hexadecimal.
// - A StackTrace is immutable once made and may be shared across threads. Up to inline_frames
//   frames it holds its addresses itself, so that capturing one allocates nothing (the main queue
//   keeps one per job); a deeper stack's addresses are allocated once and shared by copies.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rt {

class StackTrace {
 public:
  StackTrace();  // empty
  // Copies only the frames held: most of the inline room is unused.
  StackTrace(const StackTrace& other) : spilled_(other.spilled_), size_(other.size_) { copy_inline(other); }
  StackTrace(StackTrace&& other) noexcept : spilled_(std::move(other.spilled_)), size_(other.size_) {
    copy_inline(other);
  }
  StackTrace& operator=(const StackTrace& other) {
    if (this != &other) *this = StackTrace(other);
    return *this;
  }
  StackTrace& operator=(StackTrace&& other) noexcept {
    spilled_ = std::move(other.spilled_);
    size_ = other.size_;
    copy_inline(other);
    return *this;
  }
  // The stack of the caller of capture(), innermost first; `skip` drops that many more frames.
  [[gnu::noinline]] static StackTrace capture(std::size_t skip = 0, std::size_t max_depth = 128);

  bool empty() const;
  std::size_t size() const;
  std::vector<std::uintptr_t> addresses() const;
  // Frame texts, innermost first; `limit` keeps only the first frames (0: all).
  std::vector<std::string> frames(std::size_t limit = 0) const;

 private:
  static constexpr std::size_t inline_frames = 32;

  const std::uintptr_t* data() const { return size_ <= inline_frames ? inline_.data() : spilled_.get(); }
  void copy_inline(const StackTrace& other) {
    if (size_ <= inline_frames) std::copy_n(other.inline_.data(), size_, inline_.data());
  }

  // The return addresses: the first size_ of inline_ when they fit, else in spilled_.
  std::array<std::uintptr_t, inline_frames> inline_;
  std::shared_ptr<const std::uintptr_t[]> spilled_;
  std::size_t size_ = 0;
};

}  // namespace rt
