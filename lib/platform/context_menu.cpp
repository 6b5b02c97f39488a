/*
 * Records context-menu pop-ups instead of showing them. The NSMenu class method checks its
 * arguments and appends the menu, event and view to a process-wide list.
 */
#include "platform/context_menu.hpp"

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {

// A function-local static, built on first use, so the list exists whichever caller reaches it
// first.
std::vector<ContextMenuPopUp>& context_menu_pop_ups() {
  static std::vector<ContextMenuPopUp> pop_ups;
  return pop_ups;
}

void pop_up_context_menu(const std::shared_ptr<Menu>& menu, const EventRef& event, const std::shared_ptr<View>& view) {
  // As the platform, which raises for a menu or view that is missing.
  if (!menu) throw rt::Exception("popUpContextMenu:withEvent:forView: without a menu");
  if (!view) throw rt::Exception("popUpContextMenu:withEvent:forView: without a view");
  context_menu_pop_ups().push_back({menu, event, view});
}

void init_context_menu() {
  rt::class_named("NSMenu").def_class(
      "popUpContextMenu:withEvent:forView:",
      [](rt::Object&, const std::shared_ptr<Menu>& menu, const EventRef& event, const std::shared_ptr<View>& view) {
        pop_up_context_menu(menu, event, view);
      });
}

}  // namespace platform
