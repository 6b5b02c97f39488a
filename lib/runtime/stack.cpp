#include "runtime/stack.hpp"

#include <boost/stacktrace.hpp>

namespace rt {

struct StackTrace::Impl {
  boost::stacktrace::stacktrace trace;
};

StackTrace::StackTrace() = default;

StackTrace StackTrace::capture(std::size_t skip, std::size_t max_depth) {
  StackTrace st;
  // One more frame for capture() itself.
  st.impl_ = std::make_shared<Impl>(Impl{boost::stacktrace::stacktrace(skip + 1, max_depth)});
  return st;
}

bool StackTrace::empty() const { return !impl_ || impl_->trace.empty(); }
std::size_t StackTrace::size() const { return impl_ ? impl_->trace.size() : 0; }

std::vector<std::uintptr_t> StackTrace::addresses() const {
  std::vector<std::uintptr_t> out;
  if (!impl_) return out;
  for (const auto& frame : impl_->trace) out.push_back(reinterpret_cast<std::uintptr_t>(frame.address()));
  return out;
}

std::vector<std::string> StackTrace::frames(std::size_t limit) const {
  std::vector<std::string> out;
  if (!impl_) return out;
  for (const auto& frame : impl_->trace) {
    if (limit && out.size() == limit) break;
    std::string name = frame.name();
    std::string file = frame.source_file();
    if (!file.empty()) {
      out.push_back(file + ":" + std::to_string(frame.source_line()) + ":in `" + name + "'");
    } else if (!name.empty()) {
      out.push_back(name);
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%zx", reinterpret_cast<std::size_t>(frame.address()));
      out.push_back(buf);
    }
  }
  return out;
}

}  // namespace rt
