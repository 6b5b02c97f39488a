// The application's main menu, built in code at start-up by the delegate and installed on the
// shared application together with its services, windows and help menus.
//
// Contract:
// - build_menu() (the delegate's `buildMenu`) makes a fresh main menu, keeps it in the delegate's
//   field `mainMenu` and installs it; building again replaces the menus installed before. The
//   application's name in the titles is "CFBundleName" of the main bundle, read once per build.
// - No item has a target or a tag: actions go along the responder chain (menu.hpp of the platform).
// - Main thread only. Nothing is caught: an error leaves the builder.
#pragma once

#include <memory>

#include "platform/menu.hpp"
#include "runtime/object.hpp"

namespace hitherlane {

// buildMenu; answers the main menu.
std::shared_ptr<platform::Menu> build_menu(rt::Object& delegate);

// Reopens AppDelegate and adds, in this order, `buildMenu` and the private `addMenu:` and
// `createMenu:` (a title, then a callable that fills the menu, given as argument or block; the
// callable gets the new menu as its receiver, that is its first argument).
void init_menu();

}  // namespace hitherlane
