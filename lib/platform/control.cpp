/*
 * Registers NSControl and its subclasses NSTextField and NSImageView, binding each selector to a
 * member. Actions pass through action_from on the way in and selector_value on the way out,
 * converting between runtime values and optional symbols.
 */
#include "platform/control.hpp"

#include "platform/menu.hpp"
#include "runtime/nilable.hpp"

namespace platform {

std::string Control::description_details() const {
  // An empty value adds nothing to the description; otherwise the value is added quoted.
  return string_value_.empty() ? std::string() : rt::quote(string_value_);
}

bool Control::send_action(const std::optional<rt::Symbol>& action, const rt::ObjectRef& target) {
  // With no action, or on a disabled control, the call answers false and the target is never
  // consulted.
  if (!action || !enabled_) return false;
  return platform::send_action(*action, target, self_value());
}

void init_control() {
  rt::Class& control = define_view_class<Control>("NSControl", rt::class_named("NSView"));
  control.def("isEnabled", &Control::is_enabled);
  control.def("setEnabled:", &Control::set_enabled);
  control.def("target", &Control::target);
  // nil_allowed lets setTarget: accept nil as well as an object.
  control.def("setTarget:", rt::nil_allowed(&Control::set_target));
  control.def("action", [](Control& self) { return selector_value(self.action()); });
  control.def("setAction:", [](Control& self, const rt::Value& action) { self.set_action(action_from(action)); });
  control.def("sendAction:to:", [](Control& self, const rt::Value& action, rt::Nilable<rt::Object> target) {
    return self.send_action(action_from(action), target);
  });
  control.def("stringValue", &Control::string_value);
  control.def("setStringValue:", &Control::set_string_value);
  // NSTextField and NSImageView are defined under the NSControl class just made, so they inherit
  // its methods.
  rt::Class& text_field = define_view_class<TextField>("NSTextField", control);
  text_field.def("isEditable", &TextField::is_editable);
  text_field.def("setEditable:", &TextField::set_editable);
  text_field.def("alignment", &TextField::alignment);
  text_field.def("setAlignment:", &TextField::set_alignment);
  rt::Class& image_view = define_view_class<ImageView>("NSImageView", control);
  image_view.def("image", &ImageView::image);
  image_view.def("setImage:", rt::nil_allowed(&ImageView::set_image));
}

}  // namespace platform
