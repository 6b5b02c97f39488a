#include "tessarine/app/osx/app.hpp"

#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

constexpr const char* screen_params_change = "screen params change: ";
const rt::Symbol factory_defaults_key("factory_defaults");
const rt::Symbol status_bar_menu_key("status_bar_menu");

struct Forwarding {
  const char* callback;
  const char* hook;
};

// The callbacks whose notification is not passed on, in the order they are defined.
constexpr Forwarding hook_without_notification[] = {
    {"applicationDidFinishLaunching:", "setup"},
    {"applicationWillTerminate:", "on_terminate"},
    {"applicationWillBecomeActive:", "on_will_become_active"},
    {"applicationDidBecomeActive:", "on_active"},
    {"applicationWillResignActive:", "on_will_resign"},
};

rt::Value did_change_screen_parameters(rt::Object& self, const rt::Value& notification) {
  pe_log(self.self_value(), screen_params_change + notification.to_text());
  return self.send("on_screen_change:", notification);
}

bool open_file(rt::Object& self, const rt::Value& application, const rt::Value& file_name) {
  return self.send("application:openFiles:", application, rt::list({file_name})).truthy();
}

// Only the last file name is passed on, nil for an empty list.
rt::Value open_files(rt::Object& self, const rt::Value&, rt::ListRef file_names) {
  return self.send("load_url:", file_names && !file_names->empty() ? file_names->items.back() : rt::Value());
}

rt::Value empty_hook(const rt::Value&, rt::Args, const rt::Value&) { return {}; }

}  // namespace

rt::Value VellumAppDelegate::factory_defaults() const { return field(factory_defaults_key); }
void VellumAppDelegate::set_factory_defaults(const rt::Value& defaults) {
  set_attribute(factory_defaults_key, defaults);
}
rt::Value VellumAppDelegate::status_bar_menu() const { return field(status_bar_menu_key); }
void VellumAppDelegate::set_status_bar_menu(const rt::Value& menu) { set_attribute(status_bar_menu_key, menu); }

void init_app() {
  rt::Class& cls = rt::define_class<VellumAppDelegate>("VellumAppDelegate", &rt::root_class());
  // Reopening keeps these working whichever of the modules that define the mix-ins starts first.
  cls.include(rt::define_module("DefaultsAccess"));
  cls.include(rt::define_module("ExceptionHandling"));
  cls.def("factory_defaults", &VellumAppDelegate::factory_defaults);
  cls.def("factory_defaults=", &VellumAppDelegate::set_factory_defaults);
  cls.def("status_bar_menu", &VellumAppDelegate::status_bar_menu);
  cls.def("status_bar_menu=", &VellumAppDelegate::set_status_bar_menu);

  for (const Forwarding& forwarding : hook_without_notification) {
    cls.def(forwarding.callback,
            [hook = rt::Symbol(forwarding.hook)](rt::Object& self, const rt::Value&) { return self.send(hook); });
  }
  cls.def("applicationDidChangeScreenParameters:", &did_change_screen_parameters);
  cls.def("application:openFile:", &open_file);
  cls.def("application:openFiles:", &open_files);

  for (const char* hook : {"on_terminate", "on_screen_change:", "load_url:"})
    cls.define_value_method(hook, &empty_hook);
}

}  // namespace tessarine
