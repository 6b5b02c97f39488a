// Helpers shared by the kit's test programs.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "platform/platform.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/startup.hpp"
#include "tessarine/core/logging.hpp"

namespace kit_test {

// Starts the platform, then the given modules once, in the order given (the system's).
class ModulesEnvironment : public ::testing::Environment {
 public:
  explicit ModulesEnvironment(std::span<const rt::ModuleInitialiser> modules) : modules_(modules) {}
  void SetUp() override {
    platform::init_platform();
    rt::run_initialisers(modules_);
  }

 private:
  std::span<const rt::ModuleInitialiser> modules_;
};

// An instance of the runtime class `name`; `define` gives the class its methods when it is made.
template <class Define>
rt::ObjectRef instance_of(const std::string& name, Define define) {
  rt::Class* cls = rt::find_class(name);
  if (!cls) {
    cls = &rt::define_class(name);
    define(*cls);
  }
  return cls->new_instance();
}

// A RuntimeError that was raised here and caught, as a value.
[[gnu::noinline]] inline rt::Value raised(const std::string& message) {
  try {
    throw rt::RuntimeError(message);
  } catch (const rt::Exception& e) {
    return e.to_value();
  }
}

// An object whose `log_level` answers `level`.
inline rt::ObjectRef object_logging_at(tessarine::LogLevel level) {
  return instance_of("LoggingAt_" + tessarine::level_symbol(level).name(), [level](rt::Class& cls) {
    cls.def("log_level", [level](const rt::Value&) { return tessarine::level_symbol(level); });
  });
}

}  // namespace kit_test
