#include "runtime/stack.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

bool names(const std::vector<std::string>& frames, std::size_t index, const std::string& function) {
  return index < frames.size() && frames[index].find(function) != std::string::npos;
}

// Each stays a frame of its own in the optimised build: noipa keeps the two identical callers
// from being folded into one, and the barrier after each call keeps it from becoming a jump.
[[gnu::noipa]] rt::StackTrace capture_here() {
  auto trace = rt::StackTrace::capture();
  asm volatile("");
  return trace;
}
[[gnu::noipa]] rt::StackTrace first_caller() {
  auto trace = capture_here();
  asm volatile("");
  return trace;
}
[[gnu::noipa]] rt::StackTrace second_caller() {
  auto trace = capture_here();
  asm volatile("");
  return trace;
}

TEST(StackTest, CapturesFromOnePlaceAgreeAndNameTheirOwnCallers) {
  // The first capture from a place unwinds the whole stack; later ones reuse what lies beyond the
  // project's frames. Alternating callers shows that nothing of one leaks into the other.
  std::vector<std::uintptr_t> first, second;
  for (int round = 0; round < 3; ++round) {
    const auto a = first_caller();
    const auto b = second_caller();
    if (round == 0) {
      first = a.addresses();
      second = b.addresses();
      const auto frames_a = a.frames();
      const auto frames_b = b.frames();
      EXPECT_TRUE(names(frames_a, 0, "capture_here")) << frames_a.front();
      EXPECT_TRUE(names(frames_a, 1, "first_caller")) << frames_a[1];
      EXPECT_TRUE(names(frames_b, 1, "second_caller")) << frames_b[1];
    }
    EXPECT_EQ(a.addresses(), first) << "round " << round;
    EXPECT_EQ(b.addresses(), second) << "round " << round;
  }
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first[1], second[1]);
}

[[gnu::noinline]] std::pair<rt::StackTrace, rt::StackTrace> whole_and_part() {
  return {rt::StackTrace::capture(), rt::StackTrace::capture(1, 2)};
}

TEST(StackTest, SkipDropsInnerFramesAndDepthKeepsTheFirst) {
  const auto [whole, part] = whole_and_part();
  const auto all = whole.addresses();
  ASSERT_GT(all.size(), 3u);
  EXPECT_EQ(part.addresses(), std::vector<std::uintptr_t>(all.begin() + 1, all.begin() + 3));
}

std::vector<std::string> captured_in_compare;

int compare_and_capture(const void* a, const void* b) {
  if (captured_in_compare.empty()) captured_in_compare = rt::StackTrace::capture().frames();
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

[[gnu::noinline]] void sort_through_the_c_library() {
  int numbers[] = {3, 1, 2};
  std::qsort(numbers, 3, sizeof(int), compare_and_capture);
}

TEST(StackTest, ACaptureBeneathCodeWithoutFramePointersReachesItsCallers) {
  // qsort is the C library's, built without frame pointers; the frames beyond it are still there,
  // the first time and when the capture is repeated.
  for (int round = 0; round < 2; ++round) {
    captured_in_compare.clear();
    sort_through_the_c_library();
    bool reached = false;
    for (std::size_t i = 0; i < captured_in_compare.size(); ++i)
      reached = reached || names(captured_in_compare, i, "sort_through_the_c_library");
    EXPECT_TRUE(reached) << "round " << round;
  }
}

}  // namespace
