/*
 * Attaches runtime closures to buttons and pop-up buttons, wires each control as its own
 * target-action handler, and registers these functions as messages on NSButton, NSPopUpButton,
 * NSMenu and NSMenuItem. The closures live in the controls' fields: `on_click` and
 * `r_click_handler` as attributes, and the select closure as a plain field. The action handlers
 * read them back when the platform sends the action. `init_controls` must run before any of these
 * messages are sent, and a missing closure fails through `call_closure` as a message to nil would.
 */
#include "tessarine/ui/osx/controls.hpp"

#include "platform/menu.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

using platform::Button;
using platform::MenuItem;
using platform::PopUpButton;

// Keys of the fields the closures live in; `call_selector` only names the failed message in the
// error.
const rt::Symbol on_click_key("on_click");
const rt::Symbol r_click_handler_key("r_click_handler");
const rt::Symbol select_handler_key("select_handler");
const rt::Symbol call_selector("call");

// Calls a closure; a missing one fails as a message to nil does.
template <class... A>
rt::Value call_closure(const rt::Value& closure, A&&... args) {
  // A nil closure raises NilReceiverError for `call`; any other value goes through callable_from,
  // which decides what a non-callable value does.
  if (closure.is_nil()) throw rt::NilReceiverError(call_selector);
  return (*rt::callable_from(closure))(std::forward<A>(args)...);
}

}  // namespace

rt::Value on_click(const Button& button) { return button.field(on_click_key); }

void set_on_click(Button& button, const rt::Value& closure) {
  // An existing target or action is kept, so a button already wired elsewhere stores the closure
  // but still sends its old action.
  if (!button.target()) button.set_target(button.self());
  if (!button.action()) button.set_action(rt::Symbol(handle_click_action));
  button.set_attribute(on_click_key, closure);  // kvo_change: observers of on_click hear it
}

rt::Value handle_click(Button& button, const rt::Value& sender) {
  const rt::Value closure = on_click(button);
  // Unlike call_closure, this rejects any falsy closure, not only nil, with the message "nil
  // handler".
  if (!closure.truthy()) throw rt::RuntimeError(nil_handler_message);
  pe_log(button.self_value(), calling_handler_text + closure.to_text());
  return call_closure(closure, sender);
}

rt::Value on_r_click(Button& button, const rt::Value& closure) {
  // Methods of this one button: other buttons of its class keep their usual right clicks.
  button.define_singleton_method(r_click_handler_key, [](rt::Object& self, rt::Args, const rt::Value&) {
    return self.field(r_click_handler_key);
  });
  button.define_singleton_method("r_click_handler=", [](rt::Object& self, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 1, 1);
    self.set_attribute(r_click_handler_key, args[0]);
    return args[0];
  });
  // This replaces right-mouse-down handling for this one button: the handler gets the button and
  // the event, and the event is not handed on to the class's own method.
  button.define_singleton_method("rightMouseDown:", [](rt::Object& self, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 1, 1);
    call_closure(self.field(r_click_handler_key), self.self_value(), args[0]);
    return rt::Value();
  });
  button.set_attribute(r_click_handler_key, closure);
  return closure;
}

std::string on_select(PopUpButton& pop_up, const rt::Value& closure) {
  // Stored as a plain field, not through set_attribute as on_click is; target and action are set
  // unconditionally, replacing earlier wiring. Answers the action's name.
  pop_up.set_field(select_handler_key, closure);
  pop_up.set_target(pop_up.self());
  pop_up.set_action(rt::Symbol(handle_popup_select_action));
  return handle_popup_select_action;
}

rt::Value handle_popup_select(PopUpButton& pop_up, const rt::Value&) {
  const auto selected = pop_up.selected_item();
  // With no selected item the closure gets nil.
  return call_closure(pop_up.field(select_handler_key), selected ? rt::Value(selected) : rt::Value());
}

std::vector<std::shared_ptr<MenuItem>> items(const PopUpButton& pop_up) { return pop_up.item_array(); }

// The platform offers no item-array setter: the items are replaced one by one.
rt::ListRef set_items(PopUpButton& pop_up, const rt::ListRef& new_items) {
  // Clears first, so a nil list leaves the pop-up empty; every item must be a MenuItem.
  pop_up.remove_all_items();
  if (new_items)
    for (const rt::Value& item : *new_items) pop_up.add_item(item.as<MenuItem>());
  return new_items;
}

void select_value(PopUpButton& pop_up, const rt::Value& wanted, const rt::Value& matcher) {
  std::shared_ptr<MenuItem> accepted;
  for (const auto& item : items(pop_up)) {
    // Without a matcher, equality of the item's represented object with the wanted value decides.
    const bool matches = matcher.truthy() ? call_closure(matcher, item->represented_object(), wanted).truthy()
                                          : item->represented_object() == wanted;
    if (matches && !accepted) accepted = item;  // every item is asked, also after a match
  }
  // When nothing matches, `accepted` stays null and select_item is given nullptr.
  pop_up.select_item(accepted);
}

void init_controls() {
  rt::Class& button = rt::class_named("NSButton");
  button.def("on_click", &on_click);
  button.def("on_click=", &set_on_click);
  button.def(handle_click_action, &handle_click);
  button.def("on_r_click", &on_r_click);

  rt::Class& pop_up = rt::class_named("NSPopUpButton");
  pop_up.def("on_select", &on_select);
  pop_up.def(handle_popup_select_action, &handle_popup_select);
  pop_up.def("items", &items);
  pop_up.def("items=", &set_items);
  // The matcher argument is optional; when absent it becomes nil, which select_value treats as
  // plain equality.
  pop_up.def("select_value:", [](PopUpButton& self, const rt::Value& wanted, std::optional<rt::Value> matcher) {
    select_value(self, wanted, matcher.value_or(rt::Value()));
  });

  // These expose the platform's item list and each item's represented object as `items` and
  // `value`.
  rt::class_named("NSMenu").def("items", &platform::Menu::items);
  rt::class_named("NSMenuItem").def("value", &MenuItem::represented_object);
}

}  // namespace tessarine
