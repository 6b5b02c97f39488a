// The system status bar (NSStatusBar) and its status items (NSStatusItem).
//
// Contract:
// - One system status bar per process (systemStatusBar); reset_system() removes every item, so the
//   next test starts with an empty bar.
// - statusItemWithLength: makes an item and its window, an NSStatusBarWindow that is shown at
//   once (it is in the application's window list for as long as the item is in the bar).
//   removeStatusItem: takes the item out and closes its window.
// - An item keeps its image, highlight mode, target (weakly, as a control does), action and menu.
// - A click (click(), as the user's): an item with a menu pops that menu up; otherwise its action
//   is sent as a menu item's is (menu.hpp: to the target, else along the responder chain), with
//   the item as sender. popUpStatusItemMenu: shows a menu under the item at once; here it records
//   the menu (popped_up_menus) and returns, as if the user closed it without choosing.
// - Main thread, as the platform's.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/menu.hpp"
#include "platform/window.hpp"
#include "runtime/object.hpp"

namespace platform {

inline constexpr double NSVariableStatusItemLength = -1;
inline constexpr double NSSquareStatusItemLength = -2;

class StatusItem : public rt::Object {
 public:
  explicit StatusItem(double length);

  double length() const { return length_; }
  void set_length(double length) { length_ = length; }  // setLength:
  const rt::Value& image() const { return image_; }
  void set_image(rt::Value image) { image_ = std::move(image); }  // setImage:
  bool highlight_mode() const { return highlight_mode_; }
  void set_highlight_mode(bool on) { highlight_mode_ = on; }  // setHighlightMode:
  rt::ObjectRef target() const { return target_.lock(); }
  void set_target(const rt::ObjectRef& target) { target_ = target; }  // setTarget:
  const std::optional<rt::Symbol>& action() const { return action_; }
  void set_action(std::optional<rt::Symbol> action) { action_ = action; }  // setAction:
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  void set_menu(std::shared_ptr<Menu> menu) { menu_ = std::move(menu); }  // setMenu:
  const std::shared_ptr<AppWindow>& window() const { return window_; }

  void pop_up_menu(const std::shared_ptr<Menu>& menu);  // popUpStatusItemMenu:
  const std::vector<std::shared_ptr<Menu>>& popped_up_menus() const { return popped_up_; }
  void click();

 private:
  friend class StatusBar;
  double length_;
  rt::Value image_;
  bool highlight_mode_ = false;
  std::weak_ptr<rt::Object> target_;
  std::optional<rt::Symbol> action_;
  std::shared_ptr<Menu> menu_;
  std::shared_ptr<AppWindow> window_;
  std::vector<std::shared_ptr<Menu>> popped_up_;
};

class StatusBar : public rt::Object {
 public:
  static std::shared_ptr<StatusBar> system();  // systemStatusBar
  static void reset_system();

  std::shared_ptr<StatusItem> status_item_with_length(double length);  // statusItemWithLength:
  void remove_status_item(const std::shared_ptr<StatusItem>& item);    // removeStatusItem:
  const std::vector<std::shared_ptr<StatusItem>>& items() const { return items_; }

 private:
  std::vector<std::shared_ptr<StatusItem>> items_;
};

// Registers NSStatusBar and NSStatusItem; after the windows and menus.
void init_status_bar();

}  // namespace platform
