/*
 * Keeps one replaceable system status bar and the items it owns. Making an item creates an
 * NSStatusBarWindow through the runtime class by name and shows it; removing the item closes that
 * window. A click prefers the item's menu over sending its action, and the menu is recorded in
 * popped_up_ rather than shown.
 */
#include "platform/status_bar.hpp"

#include <algorithm>

#include "platform/shared_instance.hpp"
#include "runtime/class.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

constexpr const char* status_bar_window_class = "NSStatusBarWindow";

SharedInstance<StatusBar>& system_bar() {
  static auto* bar = new SharedInstance<StatusBar>;
  return *bar;
}

}  // namespace

StatusItem::StatusItem(double length) : length_(length) {}

void StatusItem::pop_up_menu(const std::shared_ptr<Menu>& menu) {
  if (menu) popped_up_.push_back(menu);
}

void StatusItem::click() {
  if (menu_) return pop_up_menu(menu_);
  // With neither a menu nor an action, a click does nothing.
  if (action_) send_action(*action_, target(), self_value());
}

std::shared_ptr<StatusBar> StatusBar::system() { return system_bar().get(); }

void StatusBar::reset_system() {
  if (const auto bar = system()) {
    // Iterates over a copy because remove_status_item erases from items_.
    for (const auto& item : std::vector(bar->items_)) bar->remove_status_item(item);
  }
  // The next system() call then makes a fresh, empty bar.
  system_bar().reset();
}

std::shared_ptr<StatusItem> StatusBar::status_item_with_length(double length) {
  auto item = rt::make<StatusItem>(length);
  // The window comes from whatever class is registered under that name, so that class must be
  // registered before items are made.
  item->window_ = std::dynamic_pointer_cast<AppWindow>(rt::class_named(status_bar_window_class).new_instance());
  item->window_->order_front_regardless();
  items_.push_back(item);
  return item;
}

void StatusBar::remove_status_item(const std::shared_ptr<StatusItem>& item) {
  // An item not in the bar, or already removed, leaves its window alone, so removing it twice
  // closes the window once.
  if (!item || std::erase(items_, item) == 0) return;
  item->window_->close();
}

void init_status_bar() {
  rt::Class& bar = rt::define_class<StatusBar>("NSStatusBar");
  bar.def_class("systemStatusBar", [](rt::Object&) { return StatusBar::system(); });
  bar.def("statusItemWithLength:", &StatusBar::status_item_with_length);
  bar.def("removeStatusItem:", &StatusBar::remove_status_item);

  rt::Class& item = rt::define_class<StatusItem>("NSStatusItem");
  item.def("length", &StatusItem::length);
  item.def("setLength:", &StatusItem::set_length);
  item.def("image", &StatusItem::image);
  item.def("setImage:", rt::nil_allowed(&StatusItem::set_image));
  item.def("highlightMode", &StatusItem::highlight_mode);
  item.def("setHighlightMode:", &StatusItem::set_highlight_mode);
  item.def("target", &StatusItem::target);
  item.def("setTarget:", rt::nil_allowed(&StatusItem::set_target));
  // The action crosses the runtime as a selector value, converted with selector_value and
  // action_from.
  item.def("action", [](StatusItem& self) { return selector_value(self.action()); });
  item.def("setAction:", [](StatusItem& self, const rt::Value& action) { self.set_action(action_from(action)); });
  item.def("menu", &StatusItem::menu);
  item.def("setMenu:", rt::nil_allowed(&StatusItem::set_menu));
  item.def("popUpStatusItemMenu:", &StatusItem::pop_up_menu);
  item.def("statusBar", [](StatusItem&) { return StatusBar::system(); });
}

}  // namespace platform
