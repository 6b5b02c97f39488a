// Starts the modules under test in the system's order.
#include "kit_test_support.hpp"
#include "tessarine/sysint/osx/ns_application.hpp"
#include "tessarine/sysint/osx/process.hpp"
#include "tessarine/ui/osx/spaces.hpp"

namespace {

// The environment starts these modules in array order, before any test runs.
const rt::ModuleInitialiser modules[] = {
    {"sysint/osx/ns_application", tessarine::init_ns_application},
    {"ui/osx/spaces", tessarine::init_spaces},
    {"sysint/osx/process", tessarine::init_process},
    {"core/logging", tessarine::init_logging},
};

// GoogleTest owns the environment object and runs it before every test in this binary.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new kit_test::ModulesEnvironment(modules));

}  // namespace
