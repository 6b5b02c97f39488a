// The mix-in `MsgLogging`: a host that includes it answers every message it does not handle by
// writing one line to standard output, "<host>#<message> called with [<arguments>], <callable>",
// and answering nil. No class of the system includes it; it is a tracing aid.
#pragma once

#include <string>

#include "runtime/object.hpp"

namespace tessarine {

// The line for a message `selector` that `host` does not handle.
std::string unhandled_message_line(const rt::Value& host, rt::Symbol selector, rt::Args args, const rt::Value& block);

// Registers the mix-in.
void init_msg_logging();

}  // namespace tessarine
