/*
 * Gives the kit's three platform alias names to the registered classes NSViewController, NSView
 * and WebView.
 */
#include "tessarine/ui/osx/platform_integration.hpp"

#include "runtime/class.hpp"

namespace tessarine {

void init_platform_integration() {
  rt::alias_module(platform_view_controller_alias, rt::class_named("NSViewController"));
  rt::alias_module(platform_view_alias, rt::class_named("NSView"));
  rt::alias_module(platform_web_view_alias, rt::class_named("WebView"));
}

}  // namespace tessarine
