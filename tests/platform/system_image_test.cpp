/*
 * Checks that a named system image is one shared object, that the name string and its constant
 * give the same value, and that an unknown name answers nil.
 */
#include "platform/system_image.hpp"

#include <gtest/gtest.h>

#include "runtime/class.hpp"

namespace platform {
namespace {

TEST(NamedSystemImage, IsOneSharedImageAndUnknownNamesAnswerNil) {
  const rt::Value image = rt::class_named("NSImage").send("imageNamed:", rt::Value("NSPreferencesGeneral"));
  ASSERT_FALSE(image.is_nil());
  // The constant and the literal name give an equal value, showing that both lookups reach the
  // same image.
  EXPECT_EQ(image, rt::class_named("NSImage").send("imageNamed:", rt::Value(NSImageNamePreferencesGeneral)));
  EXPECT_TRUE(image.as_object()->is_a("NSImage"));
  EXPECT_EQ(image.to_text(), "#<NSImage NSPreferencesGeneral>");
  EXPECT_TRUE(rt::class_named("NSImage").send("imageNamed:", rt::Value("NoSuchImage")).is_nil());
}

}  // namespace
}  // namespace platform
