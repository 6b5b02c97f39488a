// ScreensManager: the shared object that stands for the displays of the machine. Only its shared
// instance is asked for (the class operation `instance`); the displays themselves are not
// modelled, since nothing reads them.
#pragma once

#include <memory>

#include "runtime/object.hpp"

namespace platform {

class ScreensManager : public rt::Object {
 public:
  static std::shared_ptr<ScreensManager> instance();  // one per process, made on first use
};

// Registers ScreensManager.
void init_screens_manager();

}  // namespace platform
