/*
 * Defines VellumAppDelegate, an application delegate registered with the runtime by init_app along
 * with the selectors the platform and its own menu send it. Start-up is split across two stages:
 * setup loads and registers the factory defaults and creates the spaces and screens managers, then
 * queues setup_part2 on the main thread, which installs the services provider, builds the status
 * bar item and menu, and registers for the default-centre and workspace notifications. Workspace
 * activation notifications record the current and previous application names in fields. Clicks on
 * the status item show developer menu items only while Option is held. Debug console windows are
 * created through newTopLevelObjectSession:; the delegate keeps each window's controller in a
 * debug_sessions list until that window closes.
 */
#include "tessarine/app/osx/app.hpp"

#include <exception>
#include <functional>
#include <iostream>
#include <string_view>

#include "platform/application.hpp"
#include "platform/bundle.hpp"
#include "platform/event.hpp"
#include "platform/notification.hpp"
#include "platform/services.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/app/osx/defaults_access.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/legacy/object_utilities.hpp"
#include "tessarine/sysint/notification_center.hpp"
#include "tessarine/sysint/osx/ns_application.hpp"
#include "tessarine/ui/osx/spaces.hpp"

namespace tessarine {
namespace {

constexpr const char* screen_params_change = "screen params change: ";
const rt::Symbol factory_defaults_key("factory_defaults");
const rt::Symbol status_bar_menu_key("status_bar_menu");
const rt::Symbol spaces_manager_key("spaces_manager");
const rt::Symbol screens_manager_key("screens_manager");
const rt::Symbol status_item_key("status_item");
const rt::Symbol current_app_key("current_app");
const rt::Symbol previous_app_key("previous_app");
const rt::Symbol debug_sessions_key("debug_sessions");
// The one selector behind both the observer registration in keep_for and the method init_app
// defines on the controller class, so the two must stay the same.
const rt::Symbol window_will_close_selector("windowWillClose:");

constexpr const char* factory_defaults_file = "data/defaults";
constexpr const char* status_bar_menu_file = "StatusBarMenu";
constexpr const char* status_menu_click = "handle_status_menu_click:";
const rt::Symbol tags_by_description("tags_by_description");
// A status menu item counts as a developer item when the symbol to_sym: gives for its tag contains
// this text anywhere.
constexpr std::string_view developer_mark = "DEV";
constexpr const char* updating_current_app = "updating current_app to ";
constexpr const char* updating_previous_app = "updating previous_app to ";
constexpr const char* parsed_activation_params = "parsed activation params. ";
// The line handle_show_app_actions: writes to standard output.
constexpr const char* app_actions_line = "bam";
constexpr const char* debug_console_title = "Debug Console";

// Watched on the default centre, then on the workspace's, in this order.
constexpr const char* default_center_notifications[] = {
    "Preference_updated_notification",
    "NSWindowWillExitFullScreenNotification",
    "NSWindowWillEnterFullScreenNotification",
};
// init_app defines handle_<name>: for each of these three, which is the method a notification of
// that name reaches.
constexpr const char* workspace_notifications[] = {
    "NSWorkspaceActiveSpaceDidChangeNotification",
    "NSWorkspaceDidActivateApplicationNotification",
    "NSWorkspaceDidDeactivateApplicationNotification",
};

// The policies execute_policy: knows, with the operation that carries each out.
const rt::Symbol process_selection_policy("process_selection");
// The key that carries the focused application from parse_activation_parameters_enabled through
// execute_policy: to process_selection_grab:.
const rt::Symbol source_app_element("source_app_element");
const rt::Symbol selection_key("selection");
const rt::Symbol process_name_key("process_name");

// The debug console's windows: one titled window per session. The host keeps the controller of
// each session until its window closes.
class DebugConsoleWindowController : public platform::WindowController {
 public:
  // The host is held weakly: the host's debug_sessions list already owns the controller, so a
  // strong reference back would make each keep the other alive.
  void keep_for(rt::Object& host) {
    host_ = host.self();
    platform::NotificationCenter::default_center()->add_observer(
        self(), window_will_close_selector, platform::window_will_close_notification, rt::Value(window()));
  }
  // windowWillClose:: the host lets the controller go.
  void window_will_close() {
    const auto host = host_.lock();
    // The host is already gone, so there is no list left to remove this controller from.
    if (!host) return;
    const rt::Value sessions = host->field(debug_sessions_key);
    if (const rt::ListRef* list = sessions.if_list())
      std::erase_if((*list)->items, [this](const rt::Value& kept) {
        const rt::ObjectRef* object = kept.if_object();
        return object && object->get() == this;
      });
  }

 protected:
  std::shared_ptr<platform::AppWindow> load_window() override {
    // A titled, closable and resizable window at 200, 200, sized 640 by 400.
    auto window = rt::make<platform::AppWindow>(rt::Rect{{200, 200}, {640, 400}}, platform::NSTitledWindowMask |
                                                                                      platform::NSClosableWindowMask |
                                                                                      platform::NSResizableWindowMask);
    window->set_title(debug_console_title);
    return window;
  }

 private:
  std::weak_ptr<rt::Object> host_;
};

// Runs `body`; the error it raised, of whatever kind, as a value, or nothing.
std::optional<rt::Value> error_of(const std::function<void()>& body) {
  // Runtime exceptions convert themselves through to_value, and other standard exceptions go
  // through exception_value; anything not derived from std::exception still propagates.
  try {
    body();
    return std::nullopt;
  } catch (const rt::Exception& error) {
    return error.to_value();
  } catch (const std::exception& error) {
    return exception_value(error);
  }
}

[[noreturn]] void raise(const rt::Value& error) {
  // An error value that holds a runtime exception is rethrown as that exception, keeping its kind;
  // any other value becomes a RuntimeError carrying its text form.
  if (const auto* exception = error.if_a<rt::Exception>()) exception->rethrow();
  throw rt::RuntimeError(error.to_text());
}

// Runs `body` through the receiver's trace_time with this name and the switch on.
void traced(rt::Object& self, const char* name, std::function<void()> body) {
  // The body becomes the block, with the name and true as the two arguments of trace_time.
  self.send_with_block("trace_time", rt::callable(std::move(body)), name, true);
}

rt::Value localized_name_in(const rt::Value& notification) {
  const rt::Value user_info = rt::send(notification, "userInfo");
  // A notification without userInfo gives a nil application instead of failing on as_dict.
  const rt::Value application =
      user_info.is_nil() ? rt::Value() : user_info.as_dict()->get(platform::workspace_application_key);
  return rt::send(application, "localizedName");
}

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
  // Logs the notification first, then forwards it to on_screen_change:, which init_app gives a
  // default that answers nil.
  pe_log(self.self_value(), screen_params_change + notification.to_text());
  return self.send("on_screen_change:", notification);
}

bool open_file(rt::Object& self, const rt::Value& application, const rt::Value& file_name) {
  // One file becomes a one-element list for application:openFiles:, so it ends up at load_url:;
  // the answer is the truthiness of what that returns.
  return self.send("application:openFiles:", application, rt::list({file_name})).truthy();
}

// Only the last file name is passed on, nil for an empty list.
rt::Value open_files(rt::Object& self, const rt::Value&, rt::ListRef file_names) {
  // For example, ["a", "b"] sends load_url: "b", and a null or empty list sends load_url: nil.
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

std::shared_ptr<platform::StatusItem> VellumAppDelegate::status_item() const {
  const rt::Value item = field(status_item_key);
  // A nil field gives nullptr; any other value must be a StatusItem, or as raises TypeError.
  return item ? item.as<platform::StatusItem>() : nullptr;
}

rt::Value VellumAppDelegate::setup() {
  // Exception handling is installed before any of the start-up steps run.
  handle_exceptions(*this);
  const std::optional<rt::Value> error = error_of([this] {
    traced(*this, "setup", [this] {
      send("setup_defaults");
      // Each manager is created only while its field is nil, so one set beforehand is kept.
      if (field(spaces_manager_key).is_nil()) set_field(spaces_manager_key, rt::make<SpacesManager>());
      if (field(screens_manager_key).is_nil()) {
        set_field(screens_manager_key, rt::class_named("ScreensManager").send("instance"));
      }
    });
  });
  // The default on_critical_error: always raises, so with it an error here stops setup before
  // setup_part2 is queued.
  if (error) send("on_critical_error:", *error);

  const rt::Value self = self_value();
  // The block captures the delegate as a Value, so the delegate stays alive until the queued call
  // runs.
  on_main_async(self, rt::callable([self] {
                  // setup_part2 is given one attempt through try_attempts.
                  return try_attempts(self, 1, rt::callable([self] { return rt::send(self, "setup_part2"); }));
                }));
  return {};
}

rt::Value VellumAppDelegate::setup_part2() {
  rt::Value registered;
  const std::optional<rt::Value> error = error_of([this, &registered] {
    traced(*this, "setup_part2", [this, &registered] {
      send("setup_services");
      send("setup_status_menu");
      // Each registration overwrites `registered`, so what setup_part2 returns is the result of
      // the last workspace registration.
      for (const char* name : default_center_notifications) registered = watch_notification(*this, name);
      for (const char* name : workspace_notifications) registered = watch_workspace_notification(*this, name);
    });
  });
  if (error) {
    pe_report(self_value(), *error);
    // Reported first and then raised again, so the error still reaches the caller, here the
    // try_attempts block queued by setup.
    raise(*error);
  }
  return registered;
}

void VellumAppDelegate::on_critical_error(rt::Args args) {
  // The upper bound SIZE_MAX means only the lower bound of one argument is checked.
  rt::check_arity(args.size(), 1, SIZE_MAX);
  pe_warn(self_value(), std::string(startup_failed_before) + support_page + startup_failed_after);
  raise(args[0]);
}

rt::Value VellumAppDelegate::setup_defaults() {
  // Stored before registering, since defaults_register: reads the dictionary back through
  // factory_defaults.
  set_factory_defaults(rt::send(platform::Bundle::main(), "dictionary_from_plist:", factory_defaults_file));
  return send("defaults_register:", factory_defaults());
}

rt::Value VellumAppDelegate::setup_services() {
  platform::set_services_provider(*platform::App::shared(), self_value());
  platform::update_dynamic_services();
  return {};
}

rt::Symbol VellumAppDelegate::to_sym(const rt::Value& tag) {
  const rt::Value tags = send("default:", tags_by_description);
  if (const rt::DictRef* dict = tags.if_dict()) {
    // A reverse lookup: the first description whose tag equals `tag` under Value equality, so 7.0
    // matches a stored 7. With {"DEV_reload" => 7}, tag 7 gives :DEV_reload.
    for (const auto& [description, described_tag] : **dict) {
      if (described_tag == tag) return rt::Symbol(description.to_text());
    }
  }
  // No mapping, or no matching tag, gives the empty symbol, which never contains the developer
  // mark.
  return rt::Symbol("");
}

rt::Value VellumAppDelegate::setup_status_menu() {
  const auto item = platform::StatusBar::system()->status_item_with_length(platform::NSVariableStatusItemLength);
  // Kept in a field so the click handler can later pop its menu up through status_item_key.
  set_field(status_item_key, item);
  item->set_image(send("status_item_image"));
  item->set_highlight_mode(true);
  item->set_target(self());
  // Clicking the item sends handle_status_menu_click: to this delegate.
  item->set_action(rt::Symbol(status_menu_click));
  // The nib StatusBarMenu is loaded with this delegate as its owner.
  return rt::class_named("NSBundle").send("loadNibNamed:owner:", status_bar_menu_file, self_value());
}

rt::Value VellumAppDelegate::did_activate_application(const rt::Value& notification) {
  const rt::Value name = localized_name_in(notification);
  set_field(current_app_key, name);
  pe_debug(self_value(), updating_current_app + name.to_text());
  return {};
}

rt::Value VellumAppDelegate::did_deactivate_application(const rt::Value& notification) {
  const rt::Value name = localized_name_in(notification);
  set_field(previous_app_key, name);
  pe_debug(self_value(), updating_previous_app + name.to_text());
  return {};
}

rt::Value VellumAppDelegate::active_space_did_change(const rt::Value& notification) {
  return send("on_space_change:", notification);
}

rt::Value VellumAppDelegate::handle_status_menu_click(const rt::Value&) {
  const rt::Value event_class = rt::class_named("NSEvent").self_value();
  const bool option_held =
      rt::send(event_class, "modifiers_down?:", std::int64_t{platform::NSAlternateKeyMask}).truthy();
  // The items are updated on every click, so they follow the Option key as it is at each click.
  for (const auto& item : dev_menu_items()) item->set_hidden(!option_held);
  return rt::send(field(status_item_key), "popUpStatusItemMenu:", status_bar_menu());
}

std::vector<std::shared_ptr<platform::MenuItem>> VellumAppDelegate::dev_menu_items() {
  std::vector<std::shared_ptr<platform::MenuItem>> developer_items;
  // status_bar_menu must hold a Menu, or as raises TypeError.
  for (const auto& item : status_bar_menu().as<platform::Menu>()->items()) {
    // Goes through the to_sym: message rather than a direct call, so a class that redefines
    // to_sym: changes which items count.
    if (send("to_sym:", item->tag()).as_symbol().name().find(developer_mark) != std::string::npos) {
      developer_items.push_back(item);
    }
  }
  return developer_items;
}

rt::Value VellumAppDelegate::handle_activate(const rt::Value&) {
  ns_application::activate(*platform::App::shared());
  return {};
}

rt::Value VellumAppDelegate::handle_new_debug_window(const rt::Value& sender) {
  return send("new_debug_window:", sender);
}

rt::Value VellumAppDelegate::new_debug_window(const std::optional<rt::Value>& sender) {
  // An absent sender is passed on as nil.
  return send("newTopLevelObjectSession:", sender.value_or(rt::Value()));
}

rt::DictRef VellumAppDelegate::parse_activation_parameters_enabled() {
  rt::Value selection;
  rt::Value process_name;
  const std::optional<rt::Value> error = error_of([&] {
    const rt::Value focused = rt::class_named("QCUIElement").send("focusedElement");
    const rt::Value application = rt::send(focused, "application");
    process_name = rt::send(application, "processName");
    selection = send("execute_policy:", process_selection_policy, rt::dict({{source_app_element, application}}));
  });
  // Any failure clears both values, even one already read, so the dictionary always has both keys,
  // either both set or both nil.
  if (error) selection = process_name = rt::Value();
  auto parameters = rt::dict({{selection_key, selection}, {process_name_key, process_name}});
  pe_debug(self_value(), parsed_activation_params + rt::Value(parameters).to_text());
  return parameters;
}

rt::Value VellumAppDelegate::process_selection_grab(const rt::Value& parameters) {
  return rt::send(parameters.as_dict()->get(source_app_element), "readString");
}

rt::Value VellumAppDelegate::handle_show_app_actions(const rt::Value&) {
  std::cout << app_actions_line << std::endl;
  return {};
}

std::vector<std::shared_ptr<platform::AppWindow>> VellumAppDelegate::visible_windows() {
  std::vector<std::shared_ptr<platform::AppWindow>> kept;
  for (const auto& window : platform::application_windows()) {
    if (!window->is_visible() || window->is_a("NSStatusBarWindow") || window->is_a("MaskingWindow") ||
        window->parent_window() || window->title() == anchor_window_title) {
      continue;
    }
    const std::string& class_name = window->rt_class().name();
    // Classes whose name starts with an underscore, or contains OverlayWindow, are also left out.
    if (class_name.starts_with("_") || class_name.find("OverlayWindow") != std::string::npos) continue;
    kept.push_back(window);
  }
  // Only while the debug console controller class is defined are windows owned by such a
  // controller dropped.
  if (rt::find_class(debug_console_controller_class)) {
    std::erase_if(kept, [](const auto& window) {
      const rt::ObjectRef controller = window->window_controller();
      return controller && controller->is_a(debug_console_controller_class);
    });
  }
  return kept;
}

namespace {

// What the sequence expects of an application, where the application gives nothing.
rt::Value application_icon(rt::Object&) { return ns_application::icon(*platform::App::shared()); }

rt::Value execute_policy(rt::Object& self, const rt::Value& policy, const rt::Value& parameters) {
  // process_selection is the only policy handled here; any other policy raises ArgumentError, for
  // example "no policy :other".
  if (policy == rt::Value(process_selection_policy)) return self.send("process_selection_grab:", parameters);
  throw rt::ArgumentError("no policy " + policy.inspect());
}

rt::Value new_top_level_object_session(rt::Object& self, const rt::Value&) {
  const auto controller = rt::make<DebugConsoleWindowController>();
  controller->show_window(self.self_value());
  rt::Value sessions = self.field(debug_sessions_key);
  // The sessions list is created on the first debug window and reused after that.
  if (sessions.is_nil()) {
    sessions = rt::list();
    self.set_field(debug_sessions_key, sessions);
  }
  // Pushed before keep_for, so the list already owns the controller by the time it registers for
  // its window's close notification.
  sessions.as_list()->push(controller);
  controller->keep_for(self);
  return controller;
}

bool modifiers_down(rt::Object&, std::int64_t mask) {
  // Every bit of the mask must be held: with an Option mask, Option plus Shift gives true, while
  // Shift alone gives false.
  return (platform::Event::modifier_flags() & static_cast<std::uint64_t>(mask)) == static_cast<std::uint64_t>(mask);
}

}  // namespace

void init_app() {
  // Registers everything on the class; this must run before any of these selectors are sent to a
  // delegate.
  rt::Class& cls = rt::define_class<VellumAppDelegate>("VellumAppDelegate", &rt::root_class());
  // Reopening keeps these working whichever of the modules that define the mix-ins starts first.
  cls.include(rt::define_module("DefaultsAccess"));
  cls.include(rt::define_module("ExceptionHandling"));
  cls.def("factory_defaults", &VellumAppDelegate::factory_defaults);
  cls.def("factory_defaults=", &VellumAppDelegate::set_factory_defaults);
  cls.def("status_bar_menu", &VellumAppDelegate::status_bar_menu);
  cls.def("status_bar_menu=", &VellumAppDelegate::set_status_bar_menu);

  cls.def("setup", &VellumAppDelegate::setup);
  cls.def("setup_part2", &VellumAppDelegate::setup_part2);
  // Defined with a lambda rather than def, with an arity of at least one to match the check inside
  // on_critical_error.
  cls.define_method(
      "on_critical_error:",
      [](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
        rt::receiver<VellumAppDelegate>(self).on_critical_error(args);
      },
      rt::Arity::at_least(1));
  cls.def("setup_defaults", &VellumAppDelegate::setup_defaults);
  cls.def("setup_services", &VellumAppDelegate::setup_services);
  cls.def("to_sym:", &VellumAppDelegate::to_sym);
  cls.def("setup_status_menu", &VellumAppDelegate::setup_status_menu);
  cls.def("handle_status_menu_click:", &VellumAppDelegate::handle_status_menu_click);
  cls.def("handle_activate:", &VellumAppDelegate::handle_activate);
  cls.def("dev_menu_items", &VellumAppDelegate::dev_menu_items);
  cls.def("handle_new_debug_window:", &VellumAppDelegate::handle_new_debug_window);
  cls.def("new_debug_window:", &VellumAppDelegate::new_debug_window);
  cls.def("parse_activation_parameters_enabled", &VellumAppDelegate::parse_activation_parameters_enabled);
  cls.def("process_selection_grab:", &VellumAppDelegate::process_selection_grab);
  cls.def("handle_show_app_actions:", &VellumAppDelegate::handle_show_app_actions);
  cls.def("visible_windows", &VellumAppDelegate::visible_windows);
  cls.def("handle_NSWorkspaceDidActivateApplicationNotification:", &VellumAppDelegate::did_activate_application);
  cls.def("handle_NSWorkspaceDidDeactivateApplicationNotification:", &VellumAppDelegate::did_deactivate_application);
  cls.def("handle_NSWorkspaceActiveSpaceDidChangeNotification:", &VellumAppDelegate::active_space_did_change);
  cls.def("status_item_image", &application_icon);
  cls.def("execute_policy:", &execute_policy);
  cls.def("newTopLevelObjectSession:", &new_top_level_object_session);

  for (const Forwarding& forwarding : hook_without_notification) {
    // Each callback drops its notification argument and sends its hook with no arguments, for
    // example applicationDidFinishLaunching: sends setup.
    cls.def(forwarding.callback,
            [hook = rt::Symbol(forwarding.hook)](rt::Object& self, const rt::Value&) { return self.send(hook); });
  }
  cls.def("applicationDidChangeScreenParameters:", &did_change_screen_parameters);
  cls.def("application:openFile:", &open_file);
  cls.def("application:openFiles:", &open_files);

  for (const char* hook : {"on_terminate", "on_screen_change:", "load_url:", "on_space_change:"})
    cls.define_value_method(hook, &empty_hook);

  init_defaults_access();
  // The controller class is defined under NSWindowController, with windowWillClose: mapped to
  // window_will_close, which the observer that keep_for registers relies on.
  rt::define_class<DebugConsoleWindowController>(debug_console_controller_class, &rt::class_named("NSWindowController"))
      .def(window_will_close_selector,
           [](DebugConsoleWindowController& self, const rt::Value&) { self.window_will_close(); });
  // A class method on NSEvent, so handle_status_menu_click: can reach it through the class object.
  rt::class_named("NSEvent").def_class("modifiers_down?:", &modifiers_down);
}

}  // namespace tessarine
