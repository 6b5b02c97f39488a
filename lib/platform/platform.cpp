#include "platform/platform.hpp"

#include <mutex>

#include "platform/exception_handler.hpp"
#include "runtime/class.hpp"

namespace platform {

void init_platform() {
  static std::once_flag once;
  std::call_once(once, [] {
    rt::init_runtime();
    init_exception_handler();
  });
}

}  // namespace platform
