#include "platform/control.hpp"

namespace platform {

std::string Control::description_details() const {
  return string_value_.empty() ? std::string() : rt::quote(string_value_);
}

void init_control() {
  rt::Class& control = define_view_class<Control>("NSControl", rt::class_named("NSView"));
  control.def("stringValue", &Control::string_value);
  control.def("setStringValue:", &Control::set_string_value);
  define_view_class<TextField>("NSTextField", control);
  rt::Class& image_view = define_view_class<ImageView>("NSImageView", control);
  image_view.def("image", &ImageView::image);
  image_view.def("setImage:", &ImageView::set_image);
}

}  // namespace platform
