// The platform's classes are registered once for the whole program.
#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace {

class PlatformEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { platform::init_platform(); }
};

const auto* const platform_environment = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

}  // namespace
