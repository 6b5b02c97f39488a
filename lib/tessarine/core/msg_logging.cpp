/*
 * Builds and prints one line, "<host>#<message> called with [<arguments>], <block>", for every
 * message that a host mixing in MsgLogging does not handle. It does this through a method_missing
 * defined on that module, which always answers nil.
 */
#include "tessarine/core/msg_logging.hpp"

#include <iostream>
#include <vector>

#include "runtime/class.hpp"

namespace tessarine {

std::string unhandled_message_line(const rt::Value& host, rt::Symbol selector, rt::Args args, const rt::Value& block) {
  // The arguments are copied into a runtime list so that inspect prints them together as one
  // bracketed value.
  const rt::Value arguments(rt::list(std::vector<rt::Value>(args.begin(), args.end())));
  return host.to_text() + "#" + selector.name() + " called with " + arguments.inspect() + ", " + block.to_text();
}

void init_msg_logging() {
  // The runtime hands "method_missing" the message name first, then the message's arguments.
  rt::define_module("MsgLogging")
      .define_value_method("method_missing", [](const rt::Value& self, rt::Args args, const rt::Value& block) {
        // args[0] is the unhandled selector and the rest are its arguments. The flush makes each
        // line appear at once, even when several threads print.
        const std::string line = unhandled_message_line(self, args[0].as_symbol(), args.subspan(1), block) + "\n";
        std::cout << line << std::flush;
        return rt::Value();
      });
}

}  // namespace tessarine
