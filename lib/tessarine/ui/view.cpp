/*
 * Puts the frame accessors on the runtime's NSView class. move_x: and fit_superview are the two
 * that change a frame, and each answers the frame it set.
 */
#include "tessarine/ui/view.hpp"

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"

namespace tessarine {

rt::Rect move_x(platform::View& view, double dx) {
  rt::Rect frame = view.frame();
  frame.origin.x += dx;
  view.set_frame(frame);
  return frame;
}

rt::Rect fit_superview(platform::View& view) {
  const platform::View* superview = view.superview_ptr();
  // A view with no superview raises as if bounds were sent to nil, and its frame stays as it was.
  if (!superview) throw rt::NilReceiverError("bounds");
  const rt::Rect bounds = superview->bounds();
  view.set_frame(bounds);
  return bounds;
}

void init_view() {
  rt::Class& view = rt::class_named("NSView");
  view.def("width", &width);
  view.def("height", &height);
  view.def("hidden", &hidden);
  view.def("visible", &visible);
  view.def("x", &x);
  view.def("y", &y);
  view.def("move_x:", &move_x);
  view.def("set_x:", &set_x);
  view.def("fit_superview", &fit_superview);
}

}  // namespace tessarine
