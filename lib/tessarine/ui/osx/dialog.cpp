/*
 * Defines DialogSheetController, a window controller loaded from the DialogSheet interface file
 * whose text field follows its `message` attribute, and the DialogPresenter mix-in that shows it
 * as a sheet. `show_sheet:` builds and configures a controller and stores it, with the confirm
 * callable, in the host's `sheet_state`. It then begins the sheet on the window of the host's
 * view. The controller's confirm and cancel actions both end the sheet; confirm then notifies the
 * application delegate and runs the callable. `init_dialog` needs NSWindowController and the
 * Reactive module defined beforehand.
 */
#include "tessarine/ui/osx/dialog.hpp"

#include <optional>

#include "platform/application.hpp"
#include "platform/control.hpp"
#include "platform/sheet.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/kvc.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/reactive.hpp"

namespace tessarine {
namespace {

using platform::AppWindow;
using platform::WindowController;

const rt::Symbol message_key("message");
const rt::Symbol message_field_key("message_field");
const rt::Symbol on_confirm_key("on_confirm");
const rt::Symbol sheet_state_key("sheet_state");
const rt::Symbol handler_key("handler");
const rt::Symbol controller_key("controller");
const rt::Symbol confirm_handler_key("confirm_handler");

rt::ObjectRef init_sheet_controller(WindowController& self) {
  // The nib name is fixed for every subclass. The reaction fires with the message as args[0] and
  // the field as args[1]; a field that is not a control is left alone.
  self.send("initWithWindowNibName:", dialog_sheet_nib);
  react_to(self, {rt::Value(message_key), rt::Value(message_field_key)}, rt::callable([](rt::Args args) {
             if (auto* field = args[1].if_a<platform::Control>()) field->set_string_value(args[0].to_text());
           }));
  return self.self();
}

void dismiss_sheet(WindowController& self) {
  // Sending `window` gives the controller's window; whether it has a sheet parent decides how it
  // goes away.
  const auto window = self.send("window").as<AppWindow>();
  // Ordering a sheet out leaves it attached to its parent, whose completion then never runs:
  // ending the sheet also orders it out.
  if (const auto parent = platform::sheet_parent(*window)) {
    parent->send("endSheet:", window);
  } else {
    window->send("orderOut:", self.self_value());
  }
}

rt::Value handle_modal_confirm(WindowController& self) {
  // The sheet ends before the delegate and the confirm callable run, so both see it gone. The
  // callable's answer becomes the action's answer.
  dismiss_sheet(self);
  // Without an application delegate this raises (a message to nil), as the send does on the platform.
  const rt::ObjectRef delegate = platform::App::shared()->delegate();
  rt::send(delegate ? rt::Value(delegate) : rt::Value(), "deactivate_viewer_window");
  return rt::callable_from(self.field(on_confirm_key))->call({});
}

std::shared_ptr<AppWindow> presenter_window(rt::Object& host) {
  // Nil when the host's view is in no window.
  return host.send("view").as<platform::View>()->window();
}

// The window a sheet is shown on; a view in no window has none to show it on.
std::shared_ptr<AppWindow> sheet_parent_window(rt::Object& host) {
  if (auto window = presenter_window(host)) return window;
  throw rt::RuntimeError(host.description() + ": the view is in no window, so no sheet can be shown");
}

void show_sheet(rt::Object& host, const rt::Value& message, const rt::CallableRef& on_confirm) {
  const std::shared_ptr<AppWindow> parent = sheet_parent_window(host);
  // Each sheet gets a fresh controller; writing `sheet_state` drops the previous controller and
  // handler from the host.
  const rt::ObjectRef controller = rt::class_named("DialogSheetController").new_instance();
  controller->send("init");
  controller->send("message=", message);
  controller->send("on_confirm=", on_confirm);
  host.set_attribute(sheet_state_key, rt::dict({{handler_key, on_confirm}, {controller_key, controller}}));
  // The completion handler does nothing; confirm and cancel are handled by the controller's own
  // actions.
  parent->send("beginSheet:completionHandler:", controller->send("window"), rt::callable([](rt::Args) {}));
}

rt::Value show_dialog(rt::Object& host, const rt::DictRef& parameters) {
  const rt::Value self = host.self_value();
  pe_trace(self);
  // The confirm handler is looked up in the parameters when the user confirms, not when the dialog
  // is shown, and the trace runs again at that moment. Answers nil.
  show_sheet(host, parameters->get(message_key), rt::callable([self, parameters](rt::Args) {
               pe_trace(self);
               return rt::callable_from(parameters->get(confirm_handler_key))->call({});
             }));
  return {};
}

}  // namespace

void init_dialog() {
  // Reactive is looked up by name, so it must already be defined before this runs.
  rt::Class& controller = rt::define_class("DialogSheetController", &rt::class_named("NSWindowController"));
  controller.include(*rt::find_module("Reactive"));
  // Making these attributes is what lets `message=` and the interface file's connection of
  // `message_field` trigger the reaction set up in init.
  for (const rt::Symbol& key : {message_key, message_field_key, on_confirm_key}) define_attribute(controller, key);
  controller.def("init", &init_sheet_controller);
  controller.def("dismiss_sheet", &dismiss_sheet);
  controller.def("handle_modal_confirm:",
                 [](WindowController& self, const rt::Value&) { return handle_modal_confirm(self); });
  // Cancel only ends the sheet; the confirm callable never runs.
  controller.def("handle_modal_cancel:", [](WindowController& self, const rt::Value&) { dismiss_sheet(self); });

  rt::Module& presenter = rt::define_module("DialogPresenter");
  presenter.def("sheet_state", [](rt::Object& self) { return self.field(sheet_state_key); });
  presenter.def("presenter_window", &presenter_window);
  presenter.define_method("show_sheet:", [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
    rt::check_arity(args.size(), 1, 1);
    // The message's block is the confirm callable; without a block, a null callable is stored.
    show_sheet(self, args[0], block.is_nil() ? nullptr : rt::callable_from(block));
    return {};
  });
  presenter.def("show_dialog:", &show_dialog);
}

}  // namespace tessarine
