// Closure-style controls: closures attached to buttons (NSButton), pop-up buttons (NSPopUpButton)
// and read from menus (NSMenu) and menu items (NSMenuItem), in place of target-action methods.
//
// Contract:
// - `on_click=` makes a button its own target with the action "handle_click:" only where none is
//   set, and stores the closure as the attribute `on_click` (its observers hear it).
//   `handle_click:` raises "nil handler" without a closure, else logs "calling handler <closure>"
//   and calls it with the sender.
// - `on_r_click` gives that one button (not its class) `r_click_handler` and a `rightMouseDown:`
//   that calls the handler with the button and the event and passes nothing on.
// - `on_select` makes a pop-up button its own target with "handle_popup_select:", replacing any
//   wiring; `handle_popup_select:` calls the closure with the selected item.
// - `select_value:` asks the matcher (equality by default) of every item's `value` (its
//   represented object) and the wanted value, and selects the first accepted item, or none.
// - The controls keep their closures as long as they live; main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/button.hpp"
#include "runtime/value.hpp"

namespace tessarine {

// Texts of the system.
inline constexpr const char* nil_handler_message = "nil handler";
inline constexpr const char* calling_handler_text = "calling handler ";
inline constexpr const char* handle_click_action = "handle_click:";
inline constexpr const char* handle_popup_select_action = "handle_popup_select:";

rt::Value on_click(const platform::Button& button);
void set_on_click(platform::Button& button, const rt::Value& closure);
rt::Value handle_click(platform::Button& button, const rt::Value& sender);
rt::Value on_r_click(platform::Button& button, const rt::Value& closure);

std::string on_select(platform::PopUpButton& pop_up, const rt::Value& closure);
rt::Value handle_popup_select(platform::PopUpButton& pop_up, const rt::Value& sender);
std::vector<std::shared_ptr<platform::MenuItem>> items(const platform::PopUpButton& pop_up);
rt::ListRef set_items(platform::PopUpButton& pop_up, const rt::ListRef& items);
void select_value(platform::PopUpButton& pop_up, const rt::Value& wanted, const rt::Value& matcher = {});

// Adds the operations to the platform's classes.
void init_controls();

}  // namespace tessarine
