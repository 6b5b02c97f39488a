// The platform aliases: the names under which the kit reaches the platform's view classes, so that
// one place says which classes those are.
//
// Contract:
// - After init_platform_integration, PlatformViewController names NSViewController, PlatformView
//   NSView and PlatformWebView the web view class WebView (class_named answers the same class
//   under either name). Running it again changes nothing.
// - The platform's view classes must be registered first.
#pragma once

namespace tessarine {

inline constexpr const char* platform_view_controller_alias = "PlatformViewController";
inline constexpr const char* platform_view_alias = "PlatformView";
inline constexpr const char* platform_web_view_alias = "PlatformWebView";

void init_platform_integration();

}  // namespace tessarine
