// The development test program starts the modules under test in the system's order.
#include "kit_test_support.hpp"
#include "tessarine/component/component.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/misc/hotloader.hpp"
#include "tessarine/sysint/osx/ns_application.hpp"

namespace {

const rt::ModuleInitialiser modules[] = {
    {"component/component", tessarine::init_component},
    {"sysint/osx/ns_application", tessarine::init_ns_application},
    {"misc/hotloader", tessarine::init_hotloader},
    {"core/logging", tessarine::init_logging},
    {"core/exceptions", tessarine::init_exceptions},
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new kit_test::ModulesEnvironment(modules));

}  // namespace
