// Menus (NSMenu, NSMenuItem), the application's menus (NSApp mainMenu, servicesMenu, windowsMenu,
// helpMenu) and the sending of a menu item's action (NSApp sendAction:to:from:).
//
// Contract:
// - A menu holds its items strongly and in order; an item holds its submenu strongly and its
//   target weakly, as the platform does. An item is in at most one menu: adding an item that is
//   already in a menu (this one or another) raises NSException and changes nothing.
// - A new item has no action, no target, tag 0, no submenu and the modifier mask NSCommandKeyMask
//   (the platform's default). An action is a selector: given by message it may be a symbol, a
//   text (its name; the empty text is no action) or nil.
// - Sending an action (performActionForItemAtIndex:, sendAction:to:from:) goes to the target when
//   there is one and it responds to the action; without a target it goes along the end of the
//   platform's responder chain: the application, then the application's delegate, the first that
//   responds. (There are no responders in windows here, so the chain starts at the application.)
//   Nobody responding sends nothing. The action is sent with the sender as its one argument,
//   inside run_platform_callback: an exception escaping it goes to the exception handler.
// - The application's services, windows and help menus are kept with the shared application (a
//   new application has none); its main menu is the application's own (application.hpp).
// - Menus and items are used on the main thread, as the platform's are; they take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "runtime/object.hpp"

namespace platform {

// The key-equivalent modifier masks, at the platform's values.
enum KeyModifierMask : std::uint64_t {
  NSShiftKeyMask = 1 << 17,
  NSControlKeyMask = 1 << 18,
  NSAlternateKeyMask = 1 << 19,
  NSCommandKeyMask = 1 << 20,
};

class Menu;

class MenuItem : public rt::Object {
 public:
  MenuItem() = default;
  // initWithTitle:action:keyEquivalent:
  MenuItem(std::string title, std::optional<rt::Symbol> action, std::string key_equivalent);

  static std::shared_ptr<MenuItem> separator();     // separatorItem: a new one each time
  bool is_separator() const { return separator_; }  // isSeparatorItem

  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }  // setTitle:
  const std::optional<rt::Symbol>& action() const { return action_; }
  void set_action(std::optional<rt::Symbol> action) { action_ = action; }               // setAction:
  const std::string& key_equivalent() const { return key_equivalent_; }                 // keyEquivalent
  void set_key_equivalent(std::string key) { key_equivalent_ = std::move(key); }        // setKeyEquivalent:
  std::uint64_t key_equivalent_modifier_mask() const { return modifier_mask_; }         // keyEquivalentModifierMask
  void set_key_equivalent_modifier_mask(std::uint64_t mask) { modifier_mask_ = mask; }  // setKeyEquivalentModifierMask:
  rt::ObjectRef target() const { return target_.lock(); }
  void set_target(const rt::ObjectRef& target) { target_ = target; }  // setTarget:
  std::int64_t tag() const { return tag_; }
  void set_tag(std::int64_t tag) { tag_ = tag; }  // setTag:
  const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  void set_submenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }  // setSubmenu:
  bool has_submenu() const { return submenu_ != nullptr; }                            // hasSubmenu
  std::shared_ptr<Menu> menu() const { return menu_.lock(); }                         // the menu the item is in
  bool is_hidden() const { return hidden_; }                                          // isHidden
  void set_hidden(bool hidden) { hidden_ = hidden; }                                  // setHidden:
  const rt::Value& represented_object() const { return represented_object_; }         // representedObject
  void set_represented_object(rt::Value object) { represented_object_ = std::move(object); }

  // "<NSMenuItem: 0x… Hide Others, action hideOtherApplications:, ke='Option-Command-H'>", with
  // ", submenu Title" for an item with a submenu; "<NSMenuItem: 0x… separator>".
  std::string description() const override;

 private:
  friend class Menu;

  std::string title_;
  std::optional<rt::Symbol> action_;
  std::string key_equivalent_;
  std::uint64_t modifier_mask_ = NSCommandKeyMask;
  std::weak_ptr<rt::Object> target_;
  std::int64_t tag_ = 0;
  std::shared_ptr<Menu> submenu_;
  std::weak_ptr<Menu> menu_;
  bool separator_ = false;
  bool hidden_ = false;
  rt::Value represented_object_;
};

class Menu : public rt::Object {
 public:
  Menu() = default;
  explicit Menu(std::string title) : title_(std::move(title)) {}  // initWithTitle:

  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }  // setTitle:

  void add_item(const std::shared_ptr<MenuItem>& item);  // addItem:
  // addItemWithTitle:action:keyEquivalent:; answers the new item.
  std::shared_ptr<MenuItem> add_item_with_title(std::string title, std::optional<rt::Symbol> action,
                                                std::string key_equivalent);
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }             // itemArray, items
  void remove_all_items();                                                                    // removeAllItems
  std::int64_t number_of_items() const { return static_cast<std::int64_t>(items_.size()); }  // numberOfItems
  // itemAtIndex:; raises NSException outside 0 … numberOfItems - 1.
  std::shared_ptr<MenuItem> item_at_index(std::int64_t index) const;
  // itemWithTitle:; the first item with the title, or nullptr.
  std::shared_ptr<MenuItem> item_with_title(const std::string& title) const;
  void set_submenu_for_item(std::shared_ptr<Menu> submenu, MenuItem& item);  // setSubmenu:forItem:

  // performActionForItemAtIndex:: sends the item's action as described in the contract; an item
  // without an action sends nothing. Answers whether the action was sent.
  bool perform_action_for_item_at_index(std::int64_t index);

  // "<NSMenu: 0x… File, 9 items>"
  std::string description() const override;

 private:
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// An action given by message: a selector (a symbol or its name), or none for nil and the empty
// text; and an action as messages answer it (nil for none). Controls that have actions share them.
std::optional<rt::Symbol> action_from(const rt::Value& action);
rt::Value selector_value(const std::optional<rt::Symbol>& action);

// sendAction:to:from: as described in the contract; answers whether the action was sent.
bool send_action(rt::Symbol action, const rt::ObjectRef& target, const rt::Value& sender);

// The application's menus other than its main menu.
enum class AppMenu { services, windows, help };
std::shared_ptr<Menu> app_menu(App& app, AppMenu which);                        // servicesMenu …
void set_app_menu(App& app, AppMenu which, const std::shared_ptr<Menu>& menu);  // setServicesMenu: …

// Registers NSMenu and NSMenuItem and gives NSApplication its menus and sendAction:to:from:; after
// the application.
void init_menu();

}  // namespace platform
