/*
 * Defines the ArrowKeyHandler mix-in, whose `moveDown:` only logs the sender's text under the
 * receiver.
 */
#include "tessarine/ui/osx/key_handling.hpp"

#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {

void move_down(const rt::Value& self, const rt::Value& sender) {
  pe_log(self, down_arrow_log_prefix + sender.to_text());
}

void init_key_handling() { rt::define_module("ArrowKeyHandler").def("moveDown:", &move_down); }

}  // namespace tessarine
