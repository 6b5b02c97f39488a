// Context menus (NSMenu popUpContextMenu:withEvent:forView:). Nobody sits at the screen here to pick
// an item, so a context menu pops up and closes at once without sending an action; each pop-up is
// recorded so that tests see which menu was shown, for which event, over which view.
//
// Main thread only, as menus are.
#pragma once

#include <memory>
#include <vector>

#include "platform/event.hpp"
#include "platform/menu.hpp"
#include "platform/view.hpp"

namespace platform {

struct ContextMenuPopUp {
  std::shared_ptr<Menu> menu;
  EventRef event;  // nil when there was none
  std::shared_ptr<View> view;
};

void pop_up_context_menu(const std::shared_ptr<Menu>& menu, const EventRef& event, const std::shared_ptr<View>& view);
// The pop-ups so far, oldest first; tests clear them.
std::vector<ContextMenuPopUp>& context_menu_pop_ups();

// Registers popUpContextMenu:withEvent:forView: on NSMenu.
void init_context_menu();

}  // namespace platform
