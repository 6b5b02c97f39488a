/*
 * Checks that init_platform_integration aliases the Platform* class names to the platform's own
 * view classes, and that running it twice changes nothing. Once an alias exists it cannot be
 * pointed at another class.
 */
#include "tessarine/ui/osx/platform_integration.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

TEST(PlatformIntegration, TheAliasesNameThePlatformsViewClassesOnceAndForAll) {
  platform::init_platform();
  tessarine::init_platform_integration();
  tessarine::init_platform_integration();  // again: nothing changes
  EXPECT_EQ(&rt::class_named("PlatformViewController"), &rt::class_named("NSViewController"));
  EXPECT_EQ(&rt::class_named("PlatformView"), &rt::class_named("NSView"));
  EXPECT_EQ(&rt::class_named("PlatformWebView"), &rt::class_named("WebView"));
  // A view made through the alias is an NSView, named as such.
  EXPECT_EQ(rt::class_named("PlatformView").new_instance()->rt_class().name(), "NSView");
  // Re-aliasing an existing name raises NameError and leaves the first alias in place, as the next
  // line confirms.
  EXPECT_THROW(rt::alias_module("PlatformView", rt::class_named("NSBox")), rt::NameError);
  EXPECT_EQ(&rt::class_named("PlatformView"), &rt::class_named("NSView"));
}

}  // namespace
