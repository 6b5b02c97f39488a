#include "runtime/stack.hpp"

#include <pthread.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <boost/stacktrace/frame.hpp>
#include <cstdio>

namespace rt {
namespace {

constexpr std::size_t most_frames = 128;
constexpr std::size_t kept_tails = 8;

// Return addresses, innermost first, with the stack slots they are kept in. Apart, so that the
// addresses are copied out in one piece.
struct Walk {
  std::array<std::uintptr_t, most_frames> slots;
  std::array<std::uintptr_t, most_frames> addresses;
  std::size_t count = 0;

  void add(std::uintptr_t slot, std::uintptr_t address) {
    slots[count] = slot;
    addresses[count] = address;
    ++count;
  }
};

// The calling thread's stack, as [low, high).
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

StackBounds thread_stack() {
  // Asked once per thread: the answer reads the process's memory map on the main thread.
  thread_local const StackBounds bounds = [] {
    StackBounds found;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
      found.low = reinterpret_cast<std::uintptr_t>(low);
      found.high = found.low + size;
    }
    pthread_attr_destroy(&attributes);
    return found;
  }();
  return bounds;
}

// Follows the frame pointers from `frame`: each frame is [the caller's frame pointer, the return
// address into the caller]. Every step must stay on this thread's stack and go outwards, so a
// foreign value in the frame pointer ends the walk instead of leading it astray.
// Reads other frames' saved words, never their variables, so the address sanitizer is kept out.
[[gnu::no_sanitize_address]] void walk_frame_pointers(std::uintptr_t frame, Walk& walk) {
  const StackBounds stack = thread_stack();
  constexpr std::uintptr_t frame_size = 2 * sizeof(std::uintptr_t);
  if (stack.high < frame_size || frame < stack.low || frame % alignof(std::uintptr_t) != 0) return;
  // Each step goes strictly outwards and stays aligned, so staying below `last` is all that is left
  // to check per frame.
  const std::uintptr_t last = stack.high - frame_size;
  while (walk.count < most_frames && frame <= last) {
    const auto* words = reinterpret_cast<const std::uintptr_t*>(frame);
    if (words[1] == 0) break;
    walk.add(frame + sizeof(std::uintptr_t), words[1]);
    if (words[0] <= frame || words[0] % alignof(std::uintptr_t) != 0) break;
    frame = words[0];
  }
}

_Unwind_Reason_Code unwound_frame(_Unwind_Context* context, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  // The unwinder pairs each return address with the canonical frame address of the frame that
  // returns there, just above the slot the call pushed it into.
  const auto address = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
  if (address == 0 || walk.count == most_frames) return _URC_END_OF_STACK;
  walk.add(static_cast<std::uintptr_t>(_Unwind_GetCFA(context)) - sizeof(std::uintptr_t), address);
  return _URC_NO_REASON;
}

// The unwinder of exceptions: exact through code built without frame pointers, and slow.
void unwind(Walk& walk) { _Unwind_Backtrace(&unwound_frame, &walk); }

// What lies beyond a frame-pointer walk: where the walk stopped being exact (the slot of the last
// return address it shares with the unwinder) and the unwinder's frames from there on. Those are
// the frames of the thread's start and of the library code that called into the project; they
// stay while that code is on the stack, which their slots, still holding the same addresses, show.
struct Tail {
  std::uintptr_t joint = 0;
  std::vector<std::uintptr_t> slots;
  std::vector<std::uintptr_t> addresses;

  [[gnu::no_sanitize_address]] bool holds() const {
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (*reinterpret_cast<const std::uintptr_t*>(slots[i]) != addresses[i]) return false;
    return true;
  }
};

struct Tails {
  std::array<Tail, kept_tails> tails;
  std::size_t next = 0;
  std::size_t learnt = 0;  // how many of `tails` are in use
  // The learnt tails' joints in increasing order (ties in the tails' order), each with its tail's
  // index, so that a walk, whose slots increase too, is matched against all of them in one pass.
  std::array<std::pair<std::uintptr_t, std::size_t>, kept_tails> by_joint{};

  void sort_joints() {
    for (std::size_t t = 0; t < learnt; ++t) by_joint[t] = {tails[t].joint, t};
    std::sort(by_joint.begin(), by_joint.begin() + learnt);
  }
};

Tails& thread_tails() {
  thread_local Tails tails;
  return tails;
}

// Where a frame-pointer walk goes on in one of this thread's tails that still holds: the walk's
// frames up to `joint`, then the tail's frames.
struct Completion {
  std::size_t joint = 0;
  const Tail* tail = nullptr;
};

// The earliest frame of the walk beyond which a tail holds.
Completion complete_from_tails(const Walk& walk) {
  const Tails& known = thread_tails();
  const std::size_t learnt = known.learnt;
  std::size_t j = 0;
  for (std::size_t i = 0; i < walk.count && j < learnt; ++i) {
    const std::uintptr_t slot = walk.slots[i];
    while (j < learnt && known.by_joint[j].first < slot) ++j;
    for (std::size_t k = j; k < learnt && known.by_joint[k].first == slot; ++k)
      if (const Tail& tail = known.tails[known.by_joint[k].second]; tail.holds()) return {i, &tail};
  }
  return {};
}

// Unwinds the whole stack, answers it from capture()'s caller on and keeps its tail beyond what the
// frame-pointer walk got right. The walk is left as it is when the two cannot be lined up.
void unwind_and_learn(Walk& walk) {
  if (walk.count == 0) return;
  Walk unwound;
  unwind(unwound);
  // The unwinder starts in this function; the walk, in capture()'s caller.
  const std::size_t first = std::size_t(
      std::find(unwound.slots.begin(), unwound.slots.begin() + unwound.count, walk.slots[0]) - unwound.slots.begin());
  std::size_t shared = 0;
  while (shared < walk.count && first + shared < unwound.count && unwound.slots[first + shared] == walk.slots[shared] &&
         unwound.addresses[first + shared] == walk.addresses[shared])
    ++shared;
  if (shared == 0) return;
  Tails& known = thread_tails();
  Tail& tail = known.tails[known.next];
  known.next = (known.next + 1) % kept_tails;
  known.learnt = std::max(known.learnt, known.next == 0 ? kept_tails : known.next);
  const std::size_t joint = first + shared;
  tail.joint = unwound.slots[joint - 1];
  tail.slots.assign(unwound.slots.begin() + joint, unwound.slots.begin() + unwound.count);
  tail.addresses.assign(unwound.addresses.begin() + joint, unwound.addresses.begin() + unwound.count);
  known.sort_joints();
  walk.count = unwound.count - first;
  std::copy_n(unwound.slots.begin() + first, walk.count, walk.slots.begin());
  std::copy_n(unwound.addresses.begin() + first, walk.count, walk.addresses.begin());
}

}  // namespace

StackTrace::StackTrace() = default;

StackTrace StackTrace::capture(std::size_t skip, std::size_t max_depth) {
  Walk walk;
  walk_frame_pointers(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), walk);
  // The frames as the walk has them up to `own`, then those of `tail`.
  std::size_t own = walk.count;
  const std::vector<std::uintptr_t>* tail = nullptr;
  if (const Completion completion = complete_from_tails(walk); completion.tail) {
    own = completion.joint + 1;
    tail = &completion.tail->addresses;
  } else {
    unwind_and_learn(walk);
    own = walk.count;
  }
  const std::size_t total = std::min(own + (tail ? tail->size() : 0), most_frames);
  StackTrace st;
  if (skip >= total) return st;
  const std::size_t count = std::min(total - skip, max_depth);
  if (count == 0) return st;
  std::shared_ptr<std::uintptr_t[]> spilled;
  std::uintptr_t* addresses = st.inline_.data();
  if (count > inline_frames) {
    spilled = std::make_shared_for_overwrite<std::uintptr_t[]>(count);
    addresses = spilled.get();
  }
  // Frames [skip, skip + count) of the walk's first `own`, then the tail's.
  const std::size_t from_walk = skip < own ? std::min(own - skip, count) : 0;
  std::copy_n(walk.addresses.begin() + skip, from_walk, addresses);
  if (from_walk < count)
    std::copy_n(tail->begin() + (skip + from_walk - own), count - from_walk, addresses + from_walk);
  st.spilled_ = std::move(spilled);
  st.size_ = count;
  return st;
}

bool StackTrace::empty() const { return size_ == 0; }
std::size_t StackTrace::size() const { return size_; }

std::vector<std::uintptr_t> StackTrace::addresses() const { return {data(), data() + size_}; }

std::vector<std::string> StackTrace::frames(std::size_t limit) const {
  std::vector<std::string> out;
  const std::uintptr_t* const addresses = data();
  for (std::size_t i = 0; i < size_; ++i) {
    if (limit && out.size() == limit) break;
    const boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(addresses[i]));
    std::string name = frame.name();
    std::string file = frame.source_file();
    if (!file.empty()) {
      out.push_back(file + ":" + std::to_string(frame.source_line()) + ":in `" + name + "'");
    } else if (!name.empty()) {
      out.push_back(name);
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%zx", static_cast<std::size_t>(addresses[i]));
      out.push_back(buf);
    }
  }
  return out;
}

}  // namespace rt
