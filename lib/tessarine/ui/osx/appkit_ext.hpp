// Operations the kit adds to every window controller (NSWindowController) and window, and the
// mix-in AppBehaviour, with which a host sets up window controllers and keeps them by name.
//
// Contract:
// - `init` loads the interface file named after the controller's class with every "Controller"
//   removed (AboutWindowController: "AboutWindow"), when the window is first asked for.
// - `add_vc:` embeds a view controller's view in a host view (the content view by default),
//   filling it and resizing with it; a host view that has subviews already gets the notice
//   "subviews <list> will potentially be masked" on standard output. The controller keeps every
//   embedded view controller in `vcs`, in order.
// - `title_frame_view` is one view over the window's title bar, made on the first call and
//   re-framed to the current title area by every later one.
// - `setup_wc:` keeps each controller in the host under its name, "component_<class>" unless
//   given; setting up again under a name replaces what it held.
// - Main thread only, like every window.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/view.hpp"
#include "platform/window.hpp"

namespace tessarine {

// Texts of the system.
inline constexpr const char* component_name_prefix = "component_";

// The interface file's name: the class name with every "Controller" removed.
std::string window_nib_name(std::string class_name);

rt::ObjectRef window_controller_init(platform::WindowController& controller);
void show(platform::WindowController& controller);
rt::ListRef add_vc(platform::WindowController& controller, rt::Object& view_controller,
                   std::shared_ptr<platform::View> host);
std::shared_ptr<platform::View> window_controller_view(platform::WindowController& controller);
std::shared_ptr<platform::View> title_frame_view(platform::WindowController& controller);
// `setup_wc:` on a host.
rt::ObjectRef setup_wc(rt::Object& host, rt::Class& controller_class, const rt::Value& name = {});

// Adds the operations to NSWindowController and NSWindow and defines AppBehaviour.
void init_appkit_ext();

}  // namespace tessarine
