// The platform and the modules under test, started once in the system's order, with the host's
// pre-declarations that reports rely on (`debug:`).
#include <gtest/gtest.h>

#include "app/host_predeclarations.hpp"
#include "platform/platform.hpp"
#include "runtime/startup.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/legacy/string_idioms.hpp"
#include "tessarine/misc/osx/osx_browsers.hpp"
#include "tessarine/sysint/url.hpp"

namespace {

class KitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::init_platform();
    static const rt::ModuleInitialiser modules[] = {
        {"legacy/string_idioms", tessarine::init_string_idioms},
        {"app/host_predeclarations", hitherlane::init_host_predeclarations},
        {"sysint/url", tessarine::init_url},
        {"misc/osx/osx_browsers", tessarine::init_osx_browsers},
        {"core/logging", tessarine::init_logging},
        {"core/exceptions", tessarine::init_exceptions},
    };
    rt::run_initialisers(modules);
  }
};

const auto* const kit_environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

}  // namespace
