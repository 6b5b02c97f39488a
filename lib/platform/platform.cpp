/*
 * Registers every platform module's classes in the runtime, exactly once per process, after the
 * runtime itself has been initialised. std::call_once makes concurrent callers wait for the first
 * call to finish and turns later calls into no-ops. If a module throws, the flag stays unset and
 * the next call retries the whole sequence. The order carries dependencies, because some modules
 * look up classes that earlier ones defined by name.
 */
#include "platform/platform.hpp"

#include <mutex>

#include "platform/apple_event.hpp"
#include "platform/application.hpp"
#include "platform/box.hpp"
#include "platform/button.hpp"
#include "platform/bundle.hpp"
#include "platform/control.hpp"
#include "platform/date.hpp"
#include "platform/dictionary.hpp"
#include "platform/dispatch_queue.hpp"
#include "platform/context_menu.hpp"
#include "platform/drawing.hpp"
#include "platform/event.hpp"
#include "platform/exception_handler.hpp"
#include "platform/image.hpp"
#include "platform/interface_file.hpp"
#include "platform/keyed_archive.hpp"
#include "platform/key_value_observing.hpp"
#include "platform/menu.hpp"
#include "platform/notification.hpp"
#include "platform/preferences_window.hpp"
#include "platform/run_loop.hpp"
#include "platform/screens_manager.hpp"
#include "platform/scroll_view.hpp"
#include "platform/services.hpp"
#include "platform/sheet.hpp"
#include "platform/status_bar.hpp"
#include "platform/system_image.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "platform/ui_element.hpp"
#include "platform/url.hpp"
#include "platform/user_defaults.hpp"
#include "platform/view.hpp"
#include "platform/view_controller.hpp"
#include "platform/window.hpp"
#include "platform/workspace.hpp"
#include "platform/workspace_opening.hpp"
#include "runtime/class.hpp"

namespace platform {

void init_platform() {
  // The flag is static, so it is shared by every call for the life of the process.
  static std::once_flag once;
  std::call_once(once, [] {
    // The runtime comes first because every module below defines its classes in it.
    rt::init_runtime();
    init_exception_handler();
    init_thread();
    init_dispatch();
    init_run_loop();
    init_timer();
    init_notification();
    init_date();
    init_key_value_observing();
    init_dictionary();
    init_url();
    init_bundle();
    init_application();
    init_menu();
    init_apple_event();
    init_image();
    init_system_image();
    init_workspace_opening();
    init_workspace();
    init_view();
    init_view_controller();
    init_control();
    init_button();
    init_box();
    init_scroll_view();
    init_window();
    init_sheet();
    init_user_defaults();
    // init_preferences_window looks up NSView and NSButton by name, so it must stay after
    // init_view and init_button.
    init_preferences_window();
    init_interface_file();
    init_event();
    init_drawing();
    init_keyed_archive();
    init_context_menu();
    init_services();
    init_status_bar();
    init_screens_manager();
    init_ui_element();
  });
}

}  // namespace platform
