// The toolbar-style preferences window: a window controller made with a list of pane view
// controllers that shows one pane at a time, chosen by the pane's toolbar item.
//
// Contract:
// - initWithViewControllers: asks every pane once, in order, for its identifier, toolbarItemLabel
//   and toolbarItemImage (a pane that answers none of them has the empty text and nil); these make
//   the toolbar items, one per pane.
// - The window (titled, closable) is made on first use. It shows the pane last selected, as kept
//   in the user defaults under preferences_pane_key (the first pane when that names none of them),
//   at the frame kept under preferences_frame_key (x, y, width, height) when there is one.
// - Selecting a pane (selectControllerAtIndex:) sends it viewWillAppear when it answers that,
//   then makes its view the window's content, resizing the window to the view's size with its top
//   edge kept, and titles the window with the pane's label. The pane's identifier is kept in the
//   user defaults at once; the window's frame is kept there at every selection and on close.
// - An index out of range raises ArgumentError. Main thread only, like every window.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace platform {

inline constexpr const char* preferences_frame_key = "PreferencesWindow.frame";
inline constexpr const char* preferences_pane_key = "PreferencesWindow.selectedPane";

struct PreferencesToolbarItem {
  std::string identifier;
  std::string label;
  rt::Value image;
};

class PreferencesWindowControllerBase : public WindowController {
 public:
  void init_with_view_controllers(std::vector<rt::ObjectRef> panes);  // initWithViewControllers:

  const std::vector<rt::ObjectRef>& view_controllers() const { return panes_; }  // viewControllers
  const std::vector<PreferencesToolbarItem>& toolbar_items() const { return items_; }
  std::optional<std::size_t> selected_index() const { return selected_; }
  rt::ObjectRef selected_view_controller() const;      // selectedViewController
  void select_controller_at_index(std::size_t index);  // selectControllerAtIndex:
  void show_window(const rt::Value& sender) override;  // selects the kept pane when none is
  void close() override;

 protected:
  std::shared_ptr<AppWindow> load_window() override;

 private:
  void keep_frame();

  std::vector<rt::ObjectRef> panes_;
  std::vector<PreferencesToolbarItem> items_;
  std::optional<std::size_t> selected_;
};

// Registers the class as "PreferencesWindowControllerBase" (after NSWindowController and the user
// defaults).
void init_preferences_window();

}  // namespace platform
