// The kit's test program starts the modules under test in the system's order, with the host's
// pre-declarations they rely on (`debug`).
#include "app/host_predeclarations.hpp"
#include "kit_test_support.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/core/msg_logging.hpp"

namespace {

const rt::ModuleInitialiser modules[] = {
    {"app/host_predeclarations", hitherlane::init_host_predeclarations},
    {"core/msg_logging", tessarine::init_msg_logging},
    {"core/logging", tessarine::init_logging},
    {"core/exceptions", tessarine::init_exceptions},
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new kit_test::ModulesEnvironment(modules));

}  // namespace
