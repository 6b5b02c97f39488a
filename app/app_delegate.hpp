// The application's delegate: the one object the application calls for its lifecycle and the one
// that serves every request to open a URL, by opening it in Safari on the Space the user looks at.
//
// Contract:
// - One per process, made by the entry point from the class named "AppDelegate". It includes the
//   mix-in GetUrlHandler, so applicationWillFinishLaunching: installs it as the Get-URL handler;
//   applicationDidFinishLaunching: (of VellumAppDelegate) sends it `setup`.
// - setup replaces the kit's own start-up entirely: it writes "BING!" to standard output (flushed),
//   builds and installs a new main menu, and makes the SpacesManager at the first setup only.
// - Each request is served by a SafariProcess of its own, bound to the one SpacesManager; nothing
//   of one request is kept for the next. Nothing here catches: an error of a request ends its
//   main-queue job, where the scheduling operation reports it.
// - Fields (named, readable by key): spaces_manager, mainWindow (set by buildWindow only, which
//   nothing in the application calls), mainMenu (set by the menu module).
// - Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "runtime/object.hpp"
#include "tessarine/app/osx/app.hpp"
#include "tessarine/ui/osx/spaces.hpp"

namespace hitherlane {

// What setup writes to standard output.
inline constexpr const char* launch_line = "BING!";

class AppDelegate : public tessarine::VellumAppDelegate {
 public:
  // Answers the SpacesManager.
  rt::Value setup();
  // The record's `url` opened space-aware; an omitted (or nil) record stands for an empty one, so
  // the opening gets nil. Answers what open_space_aware: answers.
  rt::Value show_hitherlane(const std::optional<rt::Value>& record = {});
  // The delegate itself: it serves the requests that GetUrlHandler hands on.
  rt::Value url_dispatcher();
  // Logs "url invoked. <record>", then show_hitherlane: with the record.
  rt::Value on_get_url(const rt::Value& record);
  // on_active, on_will_become_active, on_will_resign: nothing to do on activation changes.
  void on_activation_change() {}
  // buildWindow: a titled window of the bundle's name, kept in mainWindow and ordered front.
  void build_window();

  std::shared_ptr<tessarine::SpacesManager> spaces_manager() const;
};

// Registers AppDelegate (a VellumAppDelegate including GetUrlHandler) with its operations in this
// order: setup, show_hitherlane:, the mix-in, url_dispatcher, on_get_url:, on_active,
// on_will_become_active, on_will_resign, buildWindow.
void init_app_delegate();

}  // namespace hitherlane
