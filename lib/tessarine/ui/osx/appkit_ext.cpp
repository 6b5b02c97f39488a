/*
 * Extends NSWindowController and NSWindow, and defines AppBehaviour for building windows. A
 * controller loads a nib named after its class with "Controller" removed. It keeps embedded view
 * controllers in a vcs list field and a single title_frame_view over the title area, reused on
 * later calls. setup_wc creates and inits a controller, stores it in a field of its host and
 * brings its window to the front.
 */
#include "tessarine/ui/osx/appkit_ext.hpp"

#include <cstdio>

#include "runtime/class.hpp"
#include "runtime/convert.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"
#include "tessarine/ui/view.hpp"

namespace tessarine {
namespace {

using platform::View;
using platform::WindowController;

const rt::Symbol vcs_key("vcs");
const rt::Symbol title_frame_view_key("title_frame_view");
constexpr std::string_view controller_word = "Controller";

// Writes straight to stdout, bypassing the logger, and flushes so the line appears at once.
void write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string window_nib_name(std::string class_name) {
  // Removes every occurrence, searching again from the same spot because the text shifts left. For
  // example, "MainWindowController" gives "MainWindow", and "ControllerControllerX" gives "X".
  for (auto at = class_name.find(controller_word); at != std::string::npos; at = class_name.find(controller_word, at))
    class_name.erase(at, controller_word.size());
  return class_name;
}

rt::ObjectRef window_controller_init(WindowController& controller) {
  // Uses the runtime class name, so each subclass loads a nib of its own name.
  controller.send("initWithWindowNibName:", window_nib_name(controller.rt_class().name()));
  return controller.self();
}

void show(WindowController& controller) { controller.send("showWindow:", controller.self_value()); }

std::shared_ptr<View> window_controller_view(WindowController& controller) {
  return controller.send("window").as<platform::AppWindow>()->content_view();
}

rt::ListRef add_vc(WindowController& controller, rt::Object& view_controller, std::shared_ptr<View> host) {
  // Without a host, the view goes into the content view of the controller's window.
  if (!host) host = window_controller_view(controller);
  // Only a message: existing subviews stay in place under the new view.
  if (!host->subviews().empty())
    write_line("subviews " + rt::to_value(host->subviews()).to_text() + " will potentially be masked");
  const auto view = view_controller.send("view").as<View>();
  host->add_subview(view);
  // The view then resizes with the host in both directions, and fit_superview sizes it to the host
  // right away.
  view->set_autoresizing_mask(platform::NSViewWidthSizable | platform::NSViewHeightSizable);
  view->set_translates_autoresizing_mask_into_constraints(true);
  fit_superview(*view);
  rt::Value vcs = controller.field(vcs_key);
  // The list is made on the first add, so vcs answers nil until then.
  if (vcs.is_nil()) {
    vcs = rt::list();
    controller.set_field(vcs_key, vcs);
  }
  vcs.as_list()->push(view_controller.self_value());
  // Answers the whole list in add order; adding the same view controller twice lists it twice.
  return vcs.as_list();
}

std::shared_ptr<View> title_frame_view(WindowController& controller) {
  const auto frame_view = controller.send("window").as<platform::AppWindow>()->send("frame_view").as<View>();
  // The title area's rectangle, as the window's frame view reports it.
  const rt::Rect area = frame_view->send("_titleControlRect").as_rect();
  const rt::Value existing = controller.field(title_frame_view_key);
  // A view made earlier is moved to the current title area instead of being made again, so
  // repeated calls keep one view.
  if (!existing.is_nil()) {
    const auto view = existing.as<View>();
    view->set_frame(area);
    return view;
  }
  const auto view = new_view(area.origin.x, area.origin.y, area.size.width, area.size.height);
  controller.set_field(title_frame_view_key, view);
  // The view goes into the frame view, not the content view, so it sits over the title area.
  frame_view->add_subview(view);
  return view;
}

rt::ObjectRef setup_wc(rt::Object& host, rt::Class& controller_class, const rt::Value& name) {
  rt::ObjectRef controller = controller_class.new_instance();
  controller->send("init");
  // A truthy name is used as given. A nil or false name gives component_name_prefix followed by
  // the class name.
  const std::string slot = name.truthy() ? name.to_text() : component_name_prefix + controller_class.name();
  host.set_field(rt::Symbol(slot), controller);
  // A controller without a window is still stored, but nothing is brought to the front.
  if (const rt::Value window = controller->send("window"); !window.is_nil())
    window.as<platform::AppWindow>()->order_front_regardless();
  return controller;
}

void init_appkit_ext() {
  rt::Class& controller = rt::class_named("NSWindowController");
  controller.def("init", &window_controller_init);
  controller.def("show", &show);
  controller.def("add_vc:",
                 [](WindowController& self, rt::ObjectRef view_controller, std::optional<std::shared_ptr<View>> host) {
                   // An absent host passes nullptr, so add_vc uses the window's content view.
                   return add_vc(self, *view_controller, host.value_or(nullptr));
                 });
  controller.def("vcs", [](WindowController& self) { return self.field(vcs_key); });
  controller.def("view", &window_controller_view);
  controller.def("title_frame_view", &title_frame_view);

  rt::class_named("NSWindow").def("frame_view", &platform::AppWindow::frame_view);

  rt::Module& behaviour = rt::define_module("AppBehaviour");
  behaviour.def("setup_wc:", [](rt::Object& self, rt::Class& cls, std::optional<rt::Value> name) {
    return setup_wc(self, cls, name.value_or(rt::Value()));
  });
}

}  // namespace tessarine
