/*
 * Declares names that the host runtime expects, with nothing behind them: a chain of
 * view-controller classes under the platform's NSViewController, plus an empty DefaultsAccess
 * module. It also gives the root class no-op debug methods, so every object answers them.
 */
#include "app/host_predeclarations.hpp"

#include "runtime/class.hpp"

namespace hitherlane {
namespace {

// Ignores its receiver and arguments and answers nil.
rt::Value debug(const rt::Value&, rt::Args, const rt::Value&) { return {}; }

}  // namespace

void init_host_predeclarations() {
  // PlatformViewController: the platform's view-controller class itself.
  rt::Class& platform_view_controller = rt::class_named("NSViewController");
  rt::Class& corvel = rt::define_class("CorvelViewController", &platform_view_controller);
  rt::Class& vellum = rt::define_class("VellumViewController", &corvel);
  rt::define_class("PEViewController", &vellum);

  rt::define_module("DefaultsAccess");

  rt::Class& root = rt::root_class();
  root.define_value_method("debug", &debug);
  // The same function serves the selector with any number of arguments.
  root.define_value_method("debug:", &debug, rt::Arity::any());
}

}  // namespace hitherlane
