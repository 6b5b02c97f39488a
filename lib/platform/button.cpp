/*
 * Implements NSButton and NSPopUpButton behaviour. A button records at mouse-down whether it is
 * tracking and, at mouse-up inside its bounds, performs a click: the state changes according to
 * the button type and then the action is sent. Key equivalents lead to the same click. A pop-up
 * button keeps a Menu plus a weak reference to the selected item and finds the selected index by
 * searching the menu's items. While its menu is open, open_over_ fixes which item row lies over
 * the button, and that drives both the row geometry and hit-testing at mouse-up. Decoders
 * translate interface-file attributes, and init_button registers the selectors.
 */
#include "platform/button.hpp"

#include <algorithm>
#include <utility>

#include "platform/event.hpp"
#include "platform/geometry.hpp"
#include "platform/interface_file.hpp"
#include "runtime/class.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

// The kinds whose click flips the state.
bool toggles(int type) {
  // NSRadioButton is left out here; perform_click only ever turns it on.
  return type == NSSwitchButton || type == NSPushOnPushOffButton || type == NSToggleButton || type == NSOnOffButton;
}

// The keys an interface file names by word: a property list cannot hold the escape character.
constexpr std::pair<const char*, const char*> named_keys[] = {{"Return", "\r"}, {"Escape", "\x1b"}};

void decode_button(rt::Object& object, InterfaceAttributes& attributes) {
  // The word forms "Return" and "Escape" are translated back into their characters before being
  // stored.
  if (const auto key = attributes.take("keyEquivalent"))
    dynamic_cast<Button&>(object).set_key_equivalent(key_equivalent_from_text(key->to_text()));
}

// The items first, so that the selection can name one of them.
void decode_pop_up(rt::Object& object, InterfaceAttributes& attributes) {
  // A reference dynamic_cast throws std::bad_cast if the object is not a PopUpButton.
  auto& pop_up = dynamic_cast<PopUpButton&>(object);
  if (const auto items = attributes.take("items"))
    for (const rt::Value& item : *items->as_list()) pop_up.add_item(item.as<MenuItem>());
  // Runs after the items are added so the index can refer to them; -1 clears the selection.
  if (const auto selected = attributes.take("selectedIndex")) pop_up.select_item_at_index(selected->as_int());
}

}  // namespace

std::string key_equivalent_text(const std::string& keys) {
  // Example: "\r" gives "Return". Any other string comes back unchanged, and
  // key_equivalent_from_text is its inverse.
  for (const auto& [name, characters] : named_keys)
    if (keys == characters) return name;
  return keys;
}

std::string key_equivalent_from_text(const std::string& text) {
  for (const auto& [name, characters] : named_keys)
    if (text == name) return characters;
  return text;
}

void Button::perform_click() {
  if (!is_enabled()) return;
  // The state changes before the action is sent, so the target reads the new state; for example a
  // checkbox at NSOffState becomes NSOnState.
  if (toggles(type_))
    state_ = state_ == NSOnState ? NSOffState : NSOnState;
  else if (type_ == NSRadioButton)
    state_ = NSOnState;
  send_action(action(), target());
}

// Tracking starts only if the button is enabled when the mouse goes down.
void Button::mouse_down(const std::shared_ptr<Event>&) { tracking_ = is_enabled(); }

void Button::mouse_up(const std::shared_ptr<Event>& event) {
  // std::exchange clears tracking_ on every mouse-up, so a mouse-up without a tracked mouse-down
  // does nothing.
  if (!std::exchange(tracking_, false)) return;
  const rt::Point local = convert_point_from_view(event->location_in_window(), nullptr);
  // perform_click checks enablement again, so a button disabled between mouse-down and mouse-up
  // does nothing.
  if (mouse_in_rect(local, bounds(), false)) perform_click();
}

bool Button::perform_key_equivalent(const Event& event) {
  // An empty key equivalent never matches. Returning false lets the caller offer the key to other
  // views.
  if (key_equivalent_.empty() || event.characters() != key_equivalent_ || !is_enabled() ||
      is_hidden_or_has_hidden_ancestor())
    return false;
  perform_click();
  return true;
}

std::string Button::description_details() const { return title_.empty() ? std::string() : rt::quote(title_); }

PopUpButton::PopUpButton() : menu_(rt::make<Menu>()) {}
PopUpButton::PopUpButton(rt::Rect frame) : Button(frame), menu_(rt::make<Menu>()) {}

void PopUpButton::set_menu(std::shared_ptr<Menu> menu) {
  // A nil menu is replaced by a fresh empty one, so menu_ is never null; the selection moves to
  // the first item, or to none.
  menu_ = menu ? std::move(menu) : rt::make<Menu>();
  selected_.reset();
  if (!menu_->items().empty()) selected_ = menu_->items().front();
}

void PopUpButton::add_item(const std::shared_ptr<MenuItem>& item) {
  menu_->add_item(item);
  // Only the item that makes the menu's count 1 is selected; later additions leave the selection
  // alone.
  if (menu_->items().size() == 1) selected_ = item;
}

void PopUpButton::add_item_with_title(std::string title) {
  add_item(rt::make<MenuItem>(std::move(title), std::nullopt, std::string()));
}

void PopUpButton::remove_all_items() {
  menu_->remove_all_items();
  selected_.reset();
}

std::int64_t PopUpButton::index_of_selected_item() const {
  // selected_ is weak, so an item that has been destroyed, or one that is not in the menu, reads
  // as -1.
  const auto selected = selected_.lock();
  const auto& items = menu_->items();
  const auto it = std::find(items.begin(), items.end(), selected);
  return selected && it != items.end() ? it - items.begin() : -1;
}

std::shared_ptr<MenuItem> PopUpButton::selected_item() const {
  const std::int64_t index = index_of_selected_item();
  return index < 0 ? nullptr : menu_->items()[static_cast<std::size_t>(index)];
}

void PopUpButton::select_item(const std::shared_ptr<MenuItem>& item) { selected_ = item; }

void PopUpButton::select_item_at_index(std::int64_t index) {
  if (index < 0)
    selected_.reset();
  else
    select_item(menu_->item_at_index(index));
}

std::string PopUpButton::title_of_selected_item() const {
  const auto item = selected_item();
  return item ? item->title() : std::string();
}

void PopUpButton::choose_item(std::int64_t index) {
  // A disabled pop-up changes neither its selection nor sends an action.
  if (!is_enabled()) return;
  select_item_at_index(index);
  send_action(action(), target());
}

rt::Rect PopUpButton::menu_row(std::int64_t index) const {
  const rt::Rect own = bounds();
  // Example: with rows 20 high and over = 2, index 0 sits 40 above the button and index 3 sits 20
  // below it.
  const std::int64_t over = open_over_ >= 0 ? open_over_ : std::max<std::int64_t>(index_of_selected_item(), 0);
  // Items before the one over the button stand above it (y grows upward).
  return {{own.origin.x, own.origin.y + static_cast<double>(over - index) * own.size.height}, own.size};
}

rt::Point PopUpButton::menu_item_location(std::int64_t index) const {
  const rt::Rect row = menu_row(index);
  // Passing nullptr converts the row's centre into window coordinates.
  return convert_point_to_view({row.origin.x + row.size.width / 2, row.origin.y + row.size.height / 2}, nullptr);
}

void PopUpButton::mouse_down(const std::shared_ptr<Event>&) {
  // The menu opens only for an enabled, non-empty pop-up; -1 marks it as closed.
  open_over_ = is_enabled() && !item_array().empty() ? std::max<std::int64_t>(index_of_selected_item(), 0) : -1;
}

void PopUpButton::mouse_up(const std::shared_ptr<Event>& event) {
  if (open_over_ < 0) return;
  const rt::Point local = convert_point_from_view(event->location_in_window(), nullptr);
  std::int64_t chosen = -1;
  for (std::int64_t i = 0; i < menu_->number_of_items(); ++i) {
    // If more than one row contains the point, the last matching index wins.
    if (mouse_in_rect(local, menu_row(i), false)) chosen = i;
  }
  // The menu is closed before choose_item, so the action runs with open_over_ at -1.
  open_over_ = -1;
  if (chosen >= 0) choose_item(chosen);
}

void init_button() {
  rt::Class& button = define_view_class<Button>("NSButton", rt::class_named("NSControl"));
  button.def("title", &Button::title);
  button.def("setTitle:", &Button::set_title);
  button.def("buttonType", &Button::button_type);
  button.def("setButtonType:", &Button::set_button_type);
  button.def("state", &Button::state);
  button.def("setState:", &Button::set_state);
  button.def("performClick:", [](Button& self, const rt::Value&) { self.perform_click(); });
  button.def("keyEquivalent", &Button::key_equivalent);
  button.def("setKeyEquivalent:", &Button::set_key_equivalent);
  register_interface_coding("NSButton", {.make = {}, .decode = &decode_button});

  rt::Class& pop_up = define_view_class<PopUpButton>("NSPopUpButton", button);
  pop_up.def("menu", &PopUpButton::menu);
  pop_up.def("setMenu:", rt::nil_allowed(&PopUpButton::set_menu));
  pop_up.def("itemArray", &PopUpButton::item_array);
  pop_up.def("numberOfItems", [](PopUpButton& self) { return self.menu()->number_of_items(); });
  pop_up.def("itemAtIndex:", [](PopUpButton& self, std::int64_t index) { return self.menu()->item_at_index(index); });
  pop_up.def("addItemWithTitle:", &PopUpButton::add_item_with_title);
  pop_up.def("removeAllItems", &PopUpButton::remove_all_items);
  pop_up.def("selectedItem", &PopUpButton::selected_item);
  pop_up.def("indexOfSelectedItem", &PopUpButton::index_of_selected_item);
  pop_up.def("selectItem:", &PopUpButton::select_item);
  pop_up.def("selectItemAtIndex:", &PopUpButton::select_item_at_index);
  pop_up.def("titleOfSelectedItem", &PopUpButton::title_of_selected_item);
  register_interface_coding("NSPopUpButton", {.make = {}, .decode = &decode_pop_up});
}

}  // namespace platform
