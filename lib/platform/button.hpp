// Buttons (NSButton) and pop-up buttons (NSPopUpButton).
//
// Contract:
// - A button is a push button (NSMomentaryPushInButton) at first; setButtonType: makes it a
//   checkbox (NSSwitchButton) or another kind. Its state is NSOffState (0) or NSOnState (1).
// - A click (performClick:, or a left mouse-down on the button followed by the mouse-up inside it,
//   as the window delivers them) on an enabled button first changes the state of a checkbox or
//   on-off button to the other one, then sends the action to the target (Control::send_action).
//   A mouse-up outside the button cancels the click. A disabled button does nothing.
// - A button with a key equivalent (keyEquivalent: "\r" for Return, "\x1b" for Escape …) is
//   clicked by a key-down of those characters in its window, before the first responder sees it
//   (performKeyEquivalent:); interface files give it as "keyEquivalent", naming Return and Escape
//   by those words, since a property list cannot hold the escape character.
// - A pop-up button holds a menu of its items (a new, empty one at first) and selects at most one
//   of them: adding items to an empty pop-up selects the first; selectItem: with nil, or with an
//   item not in the menu, leaves nothing selected. Choosing an item (what the user does in the
//   open menu, choose_item) selects it and then sends the pop-up's action.
// - A left mouse-down on an enabled pop-up opens its menu, the selected item (else the first) over
//   the button and the others above and below it in order, one row of the button's height each;
//   the mouse-up closes the menu and chooses the item whose row it is in (none outside the rows).
//   menu_item_location tells where an item's row stands in the window.
// - Main thread only, like every view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/control.hpp"
#include "platform/menu.hpp"

namespace platform {

enum ButtonType : int {
  NSMomentaryLightButton = 0,
  NSPushOnPushOffButton = 1,
  NSToggleButton = 2,
  NSSwitchButton = 3,
  NSRadioButton = 4,
  NSMomentaryChangeButton = 5,
  NSOnOffButton = 6,
  NSMomentaryPushInButton = 7,
};

enum CellState : std::int64_t { NSOffState = 0, NSOnState = 1 };

class Button : public Control {
 public:
  using Control::Control;

  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }  // setTitle:
  int button_type() const { return type_; }
  void set_button_type(int type) { type_ = type; }  // setButtonType:
  std::int64_t state() const { return state_; }
  void set_state(std::int64_t state) { state_ = state; }  // setState:
  const std::string& key_equivalent() const { return key_equivalent_; }
  void set_key_equivalent(std::string key) { key_equivalent_ = std::move(key); }  // setKeyEquivalent:
  // performKeyEquivalent:: clicks the button when the key's characters are its key equivalent.
  bool perform_key_equivalent(const Event& event) override;
  // performClick:: the click described in the contract.
  void perform_click();
  void mouse_down(const std::shared_ptr<Event>& event) override;
  void mouse_up(const std::shared_ptr<Event>& event) override;
  void draw(cairo_t* context, rt::Rect dirty_rect) override;  // drawing.cpp

 protected:
  std::string description_details() const override;

 private:
  std::string title_;
  int type_ = NSMomentaryPushInButton;
  std::int64_t state_ = NSOffState;
  std::string key_equivalent_;
  bool tracking_ = false;  // between a mouse-down on the button and its mouse-up
};

class PopUpButton : public Button {
 public:
  PopUpButton();
  explicit PopUpButton(rt::Rect frame);

  const std::shared_ptr<Menu>& menu() const { return menu_; }
  void set_menu(std::shared_ptr<Menu> menu);                                                   // setMenu:
  const std::vector<std::shared_ptr<MenuItem>>& item_array() const { return menu_->items(); }  // itemArray
  void add_item(const std::shared_ptr<MenuItem>& item);                                        // menu addItem:
  void add_item_with_title(std::string title);                                                 // addItemWithTitle:
  void remove_all_items();                                                                     // removeAllItems
  std::shared_ptr<MenuItem> selected_item() const;                                             // selectedItem
  std::int64_t index_of_selected_item() const;              // indexOfSelectedItem, -1 for none
  void select_item(const std::shared_ptr<MenuItem>& item);  // selectItem:
  void select_item_at_index(std::int64_t index);            // selectItemAtIndex:
  std::string title_of_selected_item() const;               // titleOfSelectedItem
  // The user chooses the item at the index in the open menu: selected, then the action is sent.
  void choose_item(std::int64_t index);
  // The centre of the item's row in the open menu, in the window's coordinates.
  rt::Point menu_item_location(std::int64_t index) const;
  void mouse_down(const std::shared_ptr<Event>& event) override;
  void mouse_up(const std::shared_ptr<Event>& event) override;
  void draw(cairo_t* context, rt::Rect dirty_rect) override;  // drawing.cpp

 private:
  // The item's row in the open menu, in the pop-up's own coordinates.
  rt::Rect menu_row(std::int64_t index) const;

  std::shared_ptr<Menu> menu_;
  std::weak_ptr<MenuItem> selected_;
  std::int64_t open_over_ = -1;  // while the menu is open: the item shown over the button
};

// A key equivalent as interface files and archives give it (Return and Escape by name), and back.
std::string key_equivalent_text(const std::string& keys);
std::string key_equivalent_from_text(const std::string& text);

// Registers NSButton and NSPopUpButton, and how interface files describe them ("title",
// "buttonType", "state", "keyEquivalent"; a pop-up's "items", menu items, and "selectedIndex",
// the index of its selected item, -1 for none); after NSControl and NSMenu.
void init_button();

}  // namespace platform
