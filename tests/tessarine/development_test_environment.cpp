// The development test program starts the modules under test in the system's order.
#include "kit_test_support.hpp"
#include "tessarine/core/exceptions.hpp"

namespace {

const rt::ModuleInitialiser modules[] = {
    {"core/logging", tessarine::init_logging},
    {"core/exceptions", tessarine::init_exceptions},
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new kit_test::ModulesEnvironment(modules));

}  // namespace
