/*
 * Tests for the host predeclarations: the debug operation that any receiver answers with nil, the
 * DefaultsAccess module that is declared with no operations of its own, and the chain of
 * view-controller classes that ends at NSObject. The suite sets up the platform and runs the
 * predeclarations once. Tests that run the declaration again check that a second run leaves
 * classes and methods as they were.
 */
#include "app/host_predeclarations.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "runtime/class.hpp"
#include "runtime/startup.hpp"

namespace {

using rt::Value;

class HostPredeclarationsTest : public ::testing::Test {
 protected:
  // The platform is set up before the predeclarations, so the platform classes exist before any
  // view controller is made to derive from them.
  static void SetUpTestSuite() {
    platform::init_platform();
    hitherlane::init_host_predeclarations();
  }
};

TEST_F(HostPredeclarationsTest, DebugTakesAnyArgumentsAndDoesNothing) {
  rt::ObjectRef object = rt::root_class().new_instance();
  // The receivers are a plain object, a string, nil and a list, so debug is checked on each kind
  // of value and not only on objects.
  const Value receivers[] = {Value(object), Value("a text"), Value(), Value(rt::list({1}))};
  for (const Value& receiver : receivers) {
    EXPECT_TRUE(rt::send(receiver, "debug").is_nil()) << receiver.inspect();
    EXPECT_TRUE(rt::send(receiver, "debug:", rt::Symbol("one")).is_nil()) << receiver.inspect();
    // Extra arguments of mixed types, one of them a dict keyed by the symbol exception, must still
    // answer nil.
    EXPECT_TRUE(rt::send(receiver, "debug:", rt::dict({{rt::Symbol("exception"), "x"}}), 2, "three").is_nil());
  }
  // The dict's exception key must not be stored on the receiver as a field.
  EXPECT_FALSE(object->has_field("exception"));
}

// The settings operations come from the kit (its application module), not from the declaration.
TEST_F(HostPredeclarationsTest, DefaultsAccessIsDeclaredWithoutOperationsOfItsOwn) {
  rt::Module* defaults_access = rt::find_module("DefaultsAccess");
  ASSERT_NE(defaults_access, nullptr);
  // The method list is taken before and after a second declaration, so any method the declaration
  // adds would show up as a difference.
  const auto before = defaults_access->instance_methods(true);
  hitherlane::init_host_predeclarations();
  EXPECT_EQ(defaults_access->instance_methods(true), before);
  // When the app/osx/app module has run, its methods may already be on the module, so the empty
  // list is only required when it has not.
  if (!rt::initialised("app/osx/app")) {
    EXPECT_TRUE(before.empty());
  }
}

TEST_F(HostPredeclarationsTest, ViewControllersDeriveInOneChainFromThePlatformClass) {
  const char* chain[] = {"PEViewController", "VellumViewController", "CorvelViewController",
                         "NSViewController", "NSResponder",          "NSObject"};
  // Each name is paired with the next one, so the loop checks five links and stops at NSResponder
  // → NSObject.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_EQ(rt::class_named(chain[i]).superclass(), &rt::class_named(chain[i + 1])) << chain[i];
  }
}

TEST_F(HostPredeclarationsTest, DeclaringAgainWithTheSameBasesChangesNothing) {
  // The kit's view-controller module declares the same classes first.
  rt::Class& pe = rt::class_named("PEViewController");
  // The same Class object must come back afterwards, so declaring a class that already exists with
  // the same superclass does not replace it.
  hitherlane::init_host_predeclarations();
  EXPECT_EQ(&rt::class_named("PEViewController"), &pe);
  EXPECT_EQ(pe.superclass(), &rt::class_named("VellumViewController"));
}

}  // namespace
