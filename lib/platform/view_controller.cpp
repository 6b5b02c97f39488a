#include "platform/view_controller.hpp"

#include "runtime/class.hpp"

namespace platform {

void init_view_controller() { rt::define_class<ViewController>("NSViewController"); }

}  // namespace platform
