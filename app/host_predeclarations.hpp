// What the kit expects its host application to declare, among the kit's own modules (after the
// view-controller module, before the component module):
// - the view-controller chain NSViewController < CorvelViewController < VellumViewController <
//   PEViewController (a class declared again with another base is an error, so these bases are
//   checked against the kit's own definitions);
// - the mix-in `DefaultsAccess`, with no operations: the settings operations its includers are
//   sent (`default`, `set_default`, `defaults_register:`, `watch_default:`) are the kit's
//   (tessarine/app/osx/defaults_access.hpp);
// - `debug` and `debug:` on every object and value: any arguments, no effect, answer nil.
#pragma once

namespace hitherlane {

void init_host_predeclarations();

}  // namespace hitherlane
