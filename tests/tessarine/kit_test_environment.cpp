// The kit's test program starts every module of the kit in the system's order, with the host's
// pre-declarations they rely on (`debug`): the system's own list without the application's
// modules, so that a test sees each operation as the program defines it.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "app/module_order.hpp"
#include "kit_test_support.hpp"

namespace {

// The application's own modules, which come last in the order and are tested in tests/app.
constexpr std::array<std::string_view, 3> application_modules = {"app/browsers", "app/app_delegate", "app/menu"};

const std::vector<rt::ModuleInitialiser>& kit_modules() {
  static const std::vector<rt::ModuleInitialiser> modules = [] {
    std::vector<rt::ModuleInitialiser> kit;
    for (const rt::ModuleInitialiser& module : hitherlane::module_order())
      if (std::find(application_modules.begin(), application_modules.end(), module.name) == application_modules.end())
        kit.push_back(module);
    return kit;
  }();
  return modules;
}

const auto* const environment = ::testing::AddGlobalTestEnvironment(new kit_test::ModulesEnvironment(kit_modules()));

}  // namespace
