// The platform and the modules under test, started once in the system's order, with the host's
// pre-declarations that reports rely on (`debug:`).
#include "../tessarine/kit_test_support.hpp"
#include "app/host_predeclarations.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/legacy/string_idioms.hpp"
#include "tessarine/misc/osx/osx_browsers.hpp"
#include "tessarine/sysint/url.hpp"

namespace {

const rt::ModuleInitialiser modules[] = {
    {"legacy/string_idioms", tessarine::init_string_idioms},
    {"app/host_predeclarations", hitherlane::init_host_predeclarations},
    {"sysint/url", tessarine::init_url},
    {"misc/osx/osx_browsers", tessarine::init_osx_browsers},
    {"core/logging", tessarine::init_logging},
    {"core/exceptions", tessarine::init_exceptions},
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new kit_test::ModulesEnvironment(modules));

}  // namespace
