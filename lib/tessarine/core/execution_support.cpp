/*
 * Takes the callable out of a message's arguments or block, checking their count, and makes
 * callable texts and serial queues for the main-thread, deferred and queuer modules.
 */
#include "tessarine/core/execution_support.hpp"

#include "runtime/convert.hpp"
#include "runtime/errors.hpp"

namespace tessarine::execution_support {
namespace {

constexpr const char* no_callable = "a callable is required";

}  // namespace

const rt::CallableRef& required(const rt::CallableRef& job) {
  if (!job) throw rt::ArgumentError(no_callable);
  return job;
}

rt::CallableRef callable_of(rt::Args args, const rt::Value& block) {
  rt::check_arity(args.size(), block.is_nil() ? 1 : 0, 1);
  return rt::callable_from(args.empty() ? block : args[0]);
}

rt::CallableRef trailing_callable(rt::Args& args, const rt::Value& block, std::size_t fixed, std::size_t optional) {
  if (!block.is_nil()) {
    rt::check_arity(args.size(), fixed - optional, fixed);
    return rt::callable_from(block);
  }
  // Without a block the callable is an extra last argument, so both bounds grow by one: with fixed
  // 2 and optional 1, two or three arguments are accepted.
  rt::check_arity(args.size(), fixed - optional + 1, fixed + 1);
  const rt::CallableRef job = rt::callable_from(args[args.size() - 1]);
  args = args.subspan(0, args.size() - 1);
  return job;
}

std::string text_of(const rt::CallableRef& job) { return rt::Value(job).to_text(); }

std::shared_ptr<platform::DispatchQueue> serial_queue(std::string label) {
  return rt::make<platform::DispatchQueue>(std::move(label));
}

}  // namespace tessarine::execution_support
