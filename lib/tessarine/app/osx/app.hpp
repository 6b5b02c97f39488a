// `VellumAppDelegate`, the kit's base class for application delegates: it answers the platform's
// application callbacks by sending plainly named hooks to itself, which subclasses override.
//
// Contract:
// - Each callback sends its hook at once, by name, without checking that the delegate handles it,
//   and passes only the hook's own arguments on:
//     applicationDidFinishLaunching:        → setup
//     applicationWillTerminate:             → on_terminate
//     applicationWillBecomeActive:          → on_will_become_active
//     applicationDidBecomeActive:           → on_active
//     applicationWillResignActive:          → on_will_resign
//     applicationDidChangeScreenParameters: → on_screen_change: (the notification), after the info
//                                             line "screen params change: <notification>"
//     application:openFile:                 → application:openFiles: with a one-element list;
//                                             answers whether that answered neither nil nor false
//     application:openFiles:                → load_url: (the last file name)
//   Sent as messages they answer the hook's value (application:openFile: its boolean). Nothing is
//   caught: a hook's error leaves the callback, and the platform hands it to its exception handler.
// - The base class defines on_terminate, on_screen_change: and load_url: as hooks that do nothing
//   and answer nil, so that quitting, a change of screen parameters and opening files complete in a
//   delegate that does not override them (application:openFile: then answers false). setup and the
//   three activation hooks are the subclass's to define.
// - Includes the mix-ins DefaultsAccess and ExceptionHandling; `factory_defaults` and
//   `status_bar_menu` are attributes (observers are told of changes through their setters).
// - Main thread, where the platform sends the callbacks.
#pragma once

#include "runtime/object.hpp"

namespace tessarine {

class VellumAppDelegate : public rt::Object {
 public:
  rt::Value factory_defaults() const;
  void set_factory_defaults(const rt::Value& defaults);
  rt::Value status_bar_menu() const;
  void set_status_bar_menu(const rt::Value& menu);
};

// Registers VellumAppDelegate.
void init_app();

}  // namespace tessarine
