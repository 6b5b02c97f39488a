/*
 * Keeps the system's start-up order as one table of module names and initialisers, which
 * module_order returns as a read-only span. The kit's legacy utilities come first and the
 * application's browsers, delegate and menu modules come last. The host pre-declarations sit
 * directly after ui/view_controller and before component/component, where the kit expects its host
 * to declare the view-controller chain and DefaultsAccess. Among the application's three modules,
 * app/menu follows app/app_delegate, so its AppDelegate methods are added after the delegate
 * module has run.
 */
#include "app/module_order.hpp"

#include "app/app_delegate.hpp"
#include "app/browsers.hpp"
#include "app/host_predeclarations.hpp"
#include "app/menu.hpp"
#include "tessarine/app/osx/app.hpp"
#include "tessarine/behaviour/carousel.hpp"
#include "tessarine/component/component.hpp"
#include "tessarine/core/deferred.hpp"
#include "tessarine/core/delegating.hpp"
#include "tessarine/core/exceptions.hpp"
#include "tessarine/core/kvc.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/msg_logging.hpp"
#include "tessarine/core/queuers.hpp"
#include "tessarine/core/reactive.hpp"
#include "tessarine/legacy/collection_utilities.hpp"
#include "tessarine/legacy/object_utilities.hpp"
#include "tessarine/legacy/string_idioms.hpp"
#include "tessarine/misc/hotloader.hpp"
#include "tessarine/misc/json.hpp"
#include "tessarine/misc/osx/osx_browsers.hpp"
#include "tessarine/misc/osx/preferences.hpp"
#include "tessarine/sysint/filesystem.hpp"
#include "tessarine/sysint/notification_center.hpp"
#include "tessarine/sysint/osx/get_url_handler.hpp"
#include "tessarine/sysint/osx/ns_application.hpp"
#include "tessarine/sysint/osx/process.hpp"
#include "tessarine/sysint/url.hpp"
#include "tessarine/ui/geometry.hpp"
#include "tessarine/ui/osx/appkit_ext.hpp"
#include "tessarine/ui/osx/controls.hpp"
#include "tessarine/ui/osx/dialog.hpp"
#include "tessarine/ui/osx/event_tracking.hpp"
#include "tessarine/ui/osx/key_handling.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"
#include "tessarine/ui/osx/platform_integration.hpp"
#include "tessarine/ui/osx/spaces.hpp"
#include "tessarine/ui/view.hpp"
#include "tessarine/ui/view_controller.hpp"
#include "tessarine/version.hpp"
#include "tessarine/webkit/js_eval.hpp"
#include "tessarine/webkit/osx/download_delegate.hpp"
#include "tessarine/webkit/osx/webview_controller.hpp"
#include "tessarine/webkit/osx/webview_delegate.hpp"
#include "tessarine/webkit/osx/webview_ext.hpp"

namespace hitherlane {

// The table is a function-local static, built once on the first call and shared by every later
// call. An entry listed earlier is initialised earlier, so moving one can change which definition
// of a shared operation ends up in force. The span's length comes from the array itself, so adding
// or removing an entry needs no separate count kept in step.
std::span<const rt::ModuleInitialiser> module_order() {
  // Modules of the order that are not part of this build have no entry.
  static const rt::ModuleInitialiser modules[] = {
      {"legacy/object_utilities", tessarine::init_object_utilities},
      {"legacy/string_idioms", tessarine::init_string_idioms},
      {"legacy/collection_utilities", tessarine::init_collection_utilities},
      {"version", tessarine::init_version},
      {"ui/osx/controls", tessarine::init_controls},
      {"ui/osx/nsview_ext", tessarine::init_nsview_ext},
      {"webkit/osx/webview_ext", tessarine::init_webview_ext},
      {"ui/osx/platform_integration", tessarine::init_platform_integration},
      {"ui/view_controller", tessarine::init_view_controller},
      {"app/host_predeclarations", init_host_predeclarations},
      {"component/component", tessarine::init_component},
      {"misc/osx/preferences", tessarine::init_preferences},
      {"sysint/osx/ns_application", tessarine::init_ns_application},
      // sysint/foundation_ext
      {"sysint/url", tessarine::init_url},
      {"webkit/osx/webview_delegate", tessarine::init_webview_delegate},
      {"sysint/osx/get_url_handler", tessarine::init_get_url_handler},
      {"webkit/js_eval", tessarine::init_js_eval},
      {"core/delegating", tessarine::init_delegating},
      {"webkit/osx/download_delegate", tessarine::init_download_delegate},
      // Brings in the JavaScript bridge's forwarding (webkit/osx/js_bridge), which has no place of its own.
      {"webkit/osx/webview_controller", tessarine::init_webview_controller},
      {"ui/view", tessarine::init_view},
      {"ui/osx/spaces", tessarine::init_spaces},
      {"ui/osx/key_handling", tessarine::init_key_handling},
      {"ui/osx/event_tracking", tessarine::init_event_tracking},
      {"core/reactive", tessarine::init_reactive},
      {"ui/osx/appkit_ext", tessarine::init_appkit_ext},
      {"ui/osx/dialog", tessarine::init_dialog},
      // ui/osx/current_selection,
      {"ui/geometry", tessarine::init_geometry},
      {"sysint/osx/process", tessarine::init_process},
      // sysint/osx/apple_events,
      {"sysint/notification_center", tessarine::init_notification_center},
      {"sysint/filesystem", tessarine::init_filesystem},
      {"misc/osx/osx_browsers", tessarine::init_osx_browsers},
      {"misc/json", tessarine::init_json},
      {"misc/hotloader", tessarine::init_hotloader},
      {"core/msg_logging", tessarine::init_msg_logging},
      {"core/logging", tessarine::init_logging},
      {"core/kvc", tessarine::init_kvc},
      {"core/main_thread", tessarine::init_main_thread},
      {"core/deferred", tessarine::init_deferred},
      {"core/queuers", tessarine::init_queuers},
      {"core/exceptions", tessarine::init_exceptions},
      {"behaviour/carousel", tessarine::init_carousel},
      {"app/osx/app", tessarine::init_app},
      // then the application:
      {"app/browsers", init_browsers},
      {"app/app_delegate", init_app_delegate},
      {"app/menu", init_menu},
  };
  // The array converts to a span over the static storage, so the span stays valid after return and
  // no entry is copied; every caller sees this one table.
  return modules;
}

}  // namespace hitherlane
