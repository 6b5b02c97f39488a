/*
 * Implements menus, items and action sending over the runtime. A menu adds an item by recording
 * itself in the item's weak back-reference, which is how a second insertion is detected and
 * refused. Actions given by message are turned into optional selectors, and each is sent either to
 * an explicit target or to the application and then its delegate. The three secondary application
 * menus are stored as fields on the application under their getter names. init_menu binds all of
 * this to message names and extends the existing NSApplication class, so that class must already
 * be defined.
 */
#include "platform/menu.hpp"

#include "platform/exception_handler.hpp"
#include "platform/thread.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

constexpr const char* item_in_another_menu = "Item to be inserted into menu already is in another menu";

// The application's menus, kept as fields of the application under their getters' names; in the
// order of AppMenu.
struct AppMenuAccessors {
  AppMenu which;
  const char* getter;
  const char* setter;
};
// app_menu_field indexes this table by AppMenu's value, so its order must match the enum: services
// 0, windows 1, help 2.
constexpr AppMenuAccessors app_menu_accessors[] = {
    {AppMenu::services, "servicesMenu", "setServicesMenu:"},
    {AppMenu::windows, "windowsMenu", "setWindowsMenu:"},
    {AppMenu::help, "helpMenu", "setHelpMenu:"},
};

// The getter name doubles as the field name, so a getter and its setter read and write the same
// field.
rt::Symbol app_menu_field(AppMenu which) { return app_menu_accessors[static_cast<std::size_t>(which)].getter; }

// The modifiers as the platform's menus name them, in the order they show them.
std::string modifier_names(std::uint64_t mask) {
  // The table's order sets the order in the text: a mask with Command and Shift gives
  // "Shift-Command-".
  static constexpr std::pair<std::uint64_t, const char*> names[] = {{NSControlKeyMask, "Control-"},
                                                                    {NSAlternateKeyMask, "Option-"},
                                                                    {NSShiftKeyMask, "Shift-"},
                                                                    {NSCommandKeyMask, "Command-"}};
  std::string text;
  for (const auto& [bit, name] : names)
    if (mask & bit) text += name;
  return text;
}

}  // namespace

std::optional<rt::Symbol> action_from(const rt::Value& action) {
  // Only nil and the empty text give no action; every other value is left to rt::to_selector.
  if (const auto* name = action.if_text(); action.is_nil() || (name && name->empty())) return std::nullopt;
  return rt::to_selector(action);
}

// A missing action is answered to messages as nil.
rt::Value selector_value(const std::optional<rt::Symbol>& action) { return action ? rt::Value(*action) : rt::Value(); }

MenuItem::MenuItem(std::string title, std::optional<rt::Symbol> action, std::string key_equivalent)
    : title_(std::move(title)), action_(action), key_equivalent_(std::move(key_equivalent)) {}

std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = rt::make<MenuItem>();
  item->separator_ = true;
  return item;
}

std::string MenuItem::description() const {
  std::string text = "<NSMenuItem: " + rt::address_text(this) + " ";
  if (separator_) return text + "separator>";
  text += title_;
  if (action_) text += ", action " + action_->name();
  // Key "H" with Option and Command in the mask gives ", ke='Option-Command-H'".
  if (!key_equivalent_.empty()) text += ", ke='" + modifier_names(modifier_mask_) + key_equivalent_ + "'";
  if (submenu_) text += ", submenu " + submenu_->title();
  return text + ">";
}

void Menu::add_item(const std::shared_ptr<MenuItem>& item) {
  // An item counts as being in a menu only while its weak back-reference still reaches a live
  // menu, so an item whose earlier menu has been destroyed may be added again. The check comes
  // before the push so that a refused item never enters items_.
  if (!item->menu_.expired()) throw rt::Exception(item_in_another_menu);
  items_.push_back(item);
  // The back-reference is weak, so the menu's strong hold on its items forms no ownership cycle.
  item->menu_ = std::static_pointer_cast<Menu>(self());
}

std::shared_ptr<MenuItem> Menu::add_item_with_title(std::string title, std::optional<rt::Symbol> action,
                                                    std::string key_equivalent) {
  auto item = rt::make<MenuItem>(std::move(title), action, std::move(key_equivalent));
  add_item(item);
  return item;
}

std::shared_ptr<MenuItem> Menu::item_at_index(std::int64_t index) const {
  // For an empty menu any index raises, and the message reads "[0 .. -1]".
  if (index < 0 || index >= number_of_items()) {
    throw rt::Exception("index " + std::to_string(index) + " beyond bounds [0 .. " +
                        std::to_string(number_of_items() - 1) + "] of " + description());
  }
  return items_[static_cast<std::size_t>(index)];
}

std::shared_ptr<MenuItem> Menu::item_with_title(const std::string& title) const {
  // Items are searched in order, so the first item with the title wins.
  for (const auto& item : items_)
    if (item->title() == title) return item;
  return nullptr;
}

void Menu::set_submenu_for_item(std::shared_ptr<Menu> submenu, MenuItem& item) { item.set_submenu(std::move(submenu)); }

bool Menu::perform_action_for_item_at_index(std::int64_t index) {
  const auto item = item_at_index(index);
  // A bad index raises before anything is sent. An item without an action answers false; otherwise
  // the item itself is the sender.
  return item->action() && send_action(*item->action(), item->target(), rt::Value(item));
}

std::string Menu::description() const {
  return "<NSMenu: " + rt::address_text(this) + " " + title_ + ", " + std::to_string(items_.size()) + " items>";
}

bool send_action(rt::Symbol action, const rt::ObjectRef& target, const rt::Value& sender) {
  // With a target, only the target is tried: if it does not respond, the application and its
  // delegate are not asked.
  if (target) return send_callback_if_responds(target, action, sender);
  const auto application = App::shared();
  // The || stops at the first responder, so the delegate is asked only when the application does
  // not respond.
  return send_callback_if_responds(application, action, sender) ||
         send_callback_if_responds(application->delegate(), action, sender);
}

std::shared_ptr<Menu> app_menu(App& app, AppMenu which) {
  const rt::Value menu = app.field(app_menu_field(which));
  // An application whose field was never set reads as nil, giving nullptr.
  return menu.is_nil() ? nullptr : menu.as<Menu>();
}

void set_app_menu(App& app, AppMenu which, const std::shared_ptr<Menu>& menu) {
  app.set_field(app_menu_field(which), menu);
}

void Menu::remove_all_items() {
  // Each item's back-reference is cleared first so that removed items can be added to another menu
  // afterwards.
  for (const auto& item : items_) item->menu_.reset();
  items_.clear();
}

void init_menu() {
  rt::Class& item = rt::define_class<MenuItem>("NSMenuItem");
  item.def_class("separatorItem", [](rt::Object&) { return MenuItem::separator(); });
  item.def("initWithTitle:action:keyEquivalent:",
           [](MenuItem& self, std::string title, const rt::Value& action, std::string key) {
             self.set_title(std::move(title));
             self.set_action(action_from(action));
             self.set_key_equivalent(std::move(key));
             // The same object is answered, already configured.
             return self.self();
           });
  item.def("isSeparatorItem", &MenuItem::is_separator);
  item.def("title", &MenuItem::title);
  item.def("setTitle:", &MenuItem::set_title);
  item.def("action", [](MenuItem& self) { return selector_value(self.action()); });
  item.def("setAction:", [](MenuItem& self, const rt::Value& action) { self.set_action(action_from(action)); });
  item.def("keyEquivalent", &MenuItem::key_equivalent);
  item.def("setKeyEquivalent:", &MenuItem::set_key_equivalent);
  item.def("keyEquivalentModifierMask", &MenuItem::key_equivalent_modifier_mask);
  item.def("setKeyEquivalentModifierMask:", &MenuItem::set_key_equivalent_modifier_mask);
  item.def("target", &MenuItem::target);
  // Through nil_allowed, nil clears the target.
  item.def("setTarget:", rt::nil_allowed(&MenuItem::set_target));
  item.def("tag", &MenuItem::tag);
  item.def("setTag:", &MenuItem::set_tag);
  item.def("submenu", &MenuItem::submenu);
  item.def("setSubmenu:", rt::nil_allowed(&MenuItem::set_submenu));
  item.def("hasSubmenu", &MenuItem::has_submenu);
  item.def("menu", &MenuItem::menu);
  item.def("isHidden", &MenuItem::is_hidden);
  item.def("setHidden:", &MenuItem::set_hidden);
  item.def("representedObject", &MenuItem::represented_object);
  item.def("setRepresentedObject:", &MenuItem::set_represented_object);

  rt::Class& menu = rt::define_class<Menu>("NSMenu");
  menu.def("initWithTitle:", [](Menu& self, std::string title) {
    self.set_title(std::move(title));
    return self.self();
  });
  menu.def("title", &Menu::title);
  menu.def("setTitle:", &Menu::set_title);
  menu.def("addItem:", &Menu::add_item);
  menu.def("addItemWithTitle:action:keyEquivalent:",
           [](Menu& self, std::string title, const rt::Value& action, std::string key) {
             return self.add_item_with_title(std::move(title), action_from(action), std::move(key));
           });
  menu.def("itemArray", &Menu::items);
  menu.def("items", &Menu::items);
  menu.def("removeAllItems", &Menu::remove_all_items);
  menu.def("numberOfItems", &Menu::number_of_items);
  menu.def("itemAtIndex:", &Menu::item_at_index);
  menu.def("itemWithTitle:", &Menu::item_with_title);
  menu.def("setSubmenu:forItem:", &Menu::set_submenu_for_item);
  // Whether the action was sent is dropped, so the message answers nothing.
  menu.def("performActionForItemAtIndex:",
           [](Menu& self, std::int64_t index) { self.perform_action_for_item_at_index(index); });

  rt::Class& application = rt::class_named("NSApplication");
  // Each table entry gives NSApplication one getter and one setter bound to its AppMenu.
  for (const auto& accessors : app_menu_accessors) {
    application.def(accessors.getter, [which = accessors.which](App& self) { return app_menu(self, which); });
    application.def(accessors.setter,
                    [which = accessors.which](App& self, rt::Nilable<Menu> menu) { set_app_menu(self, which, menu); });
  }
  application.def("sendAction:to:from:",
                  [](App&, const rt::Value& action, rt::Nilable<rt::Object> target, rt::Value sender) {
                    const auto selector = action_from(action);
                    // An action that is nil or the empty text answers false without sending
                    // anything.
                    return selector && send_action(*selector, target, sender);
                  });
}

}  // namespace platform
