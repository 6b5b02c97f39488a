// What the main-thread, deferred-execution and queuer modules share: the callable a message
// carries (its block or an argument), a callable's text form, the serial queues they make, and
// debug lines whose text is made only when debug lines are written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/dispatch_queue.hpp"
#include "runtime/object.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine::execution_support {

// The callable itself; ArgumentError when there is none.
const rt::CallableRef& required(const rt::CallableRef& job);
// The callable of a message: its one argument, or its block when it has none.
rt::CallableRef callable_of(rt::Args args, const rt::Value& block);
// The callable of a message whose other arguments come first: its block, or else its last argument,
// which is then dropped from `args`. `fixed` is how many arguments come before it, of which the
// last `optional` may be left out.
rt::CallableRef trailing_callable(rt::Args& args, const rt::Value& block, std::size_t fixed, std::size_t optional = 0);
std::string text_of(const rt::CallableRef& job);
std::shared_ptr<platform::DispatchQueue> serial_queue(std::string label);

// Writes a debug line, building its text only when debug lines are written at all.
template <class Line>
void debug_line(const rt::Value& self, Line line) {
  if (Log().should_log(spdlog::level::debug)) pe_debug(self, line());
}

// The same for an object, whose value is made only when the line is written.
template <class Line>
void debug_line(rt::Object& self, Line line) {
  if (Log().should_log(spdlog::level::debug)) pe_debug(self.self_value(), line());
}

}  // namespace tessarine::execution_support
