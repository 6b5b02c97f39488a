// Call stacks: captured cheaply as return addresses, turned into frame texts only when asked.
//
// Contract:
// - capture() is safe on any thread and does not symbolise.
// - A frame text names the source file with its folder, the line and the function:
//   "/src/lib/x.cpp:42:in `ns::f()'"; a frame without debug information is the function name
//   alone, or the address in hexadecimal.
// - A StackTrace is immutable once made and may be shared across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rt {

class StackTrace {
 public:
  StackTrace();  // empty
  // The stack of the caller of capture(), innermost first; `skip` drops that many more frames.
  static StackTrace capture(std::size_t skip = 0, std::size_t max_depth = 128);

  bool empty() const;
  std::size_t size() const;
  std::vector<std::uintptr_t> addresses() const;
  // Frame texts, innermost first; `limit` keeps only the first frames (0: all).
  std::vector<std::string> frames(std::size_t limit = 0) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace rt
