// The development test program starts the modules under test in the system's order.
#include "kit_test_support.hpp"
#include "tessarine/component/component.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/misc/hotloader.hpp"
#include "tessarine/misc/osx/preferences.hpp"
#include "tessarine/sysint/osx/ns_application.hpp"
#include "tessarine/ui/osx/controls.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"
#include "tessarine/ui/view_controller.hpp"

namespace {

// ModulesEnvironment starts the platform and then runs these initialisers once, in array order;
// the entries follow the system's order, so a new module belongs at its place in that order.
const rt::ModuleInitialiser modules[] = {
    {"ui/osx/controls", tessarine::init_controls},
    {"ui/osx/nsview_ext", tessarine::init_nsview_ext},
    {"ui/view_controller", tessarine::init_view_controller},
    {"component/component", tessarine::init_component},
    {"misc/osx/preferences", tessarine::init_preferences},
    {"sysint/osx/ns_application", tessarine::init_ns_application},
    {"misc/hotloader", tessarine::init_hotloader},
    {"core/logging", tessarine::init_logging},
    {"core/exceptions", tessarine::init_exceptions},
};

// Registering at namespace scope adds the environment during static initialisation, before gtest
// runs any test; gtest owns the new environment, and the pointer is kept only to make the call.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new kit_test::ModulesEnvironment(modules));

}  // namespace
