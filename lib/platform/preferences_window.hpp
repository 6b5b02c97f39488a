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
// - The window has a toolbar (preferences_toolbar_height high, under the title bar) with a button
//   per pane, left to right in the panes' order, showing the pane's toolbar image over its label;
//   the selected pane's button is marked. A click on a button (through the window) selects its
//   pane.
// - Selecting a pane (selectControllerAtIndex:) sends it viewWillAppear when it answers that,
//   then makes its view the window's content, resizing the window so that its content area has
//   the view's size, with its top edge kept, and titles the window with the pane's label. The
//   pane's identifier is kept in the user defaults at once; the window's frame is kept there at
//   every selection and on close.
// - An index out of range raises ArgumentError. Main thread only, like every window.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/button.hpp"
#include "platform/window.hpp"

namespace platform {

inline constexpr const char* preferences_frame_key = "PreferencesWindow.frame";
inline constexpr const char* preferences_pane_key = "PreferencesWindow.selectedPane";

inline constexpr double preferences_toolbar_height = 56;

struct PreferencesToolbarItem {
  std::string identifier;
  std::string label;
  rt::Value image;
};

// A button of the toolbar: its image over its label, marked while its pane is selected.
class ToolbarItemButton : public Button {
 public:
  using Button::Button;
  const rt::Value& image() const { return image_; }
  void set_image(rt::Value image) { image_ = std::move(image); }
  void draw(cairo_t* context, rt::Rect dirty_rect) override;  // drawing.cpp

 private:
  rt::Value image_;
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
  // The toolbar's buttons, made with the window.
  std::shared_ptr<View> make_toolbar();
  void mark_selected_button();

  std::vector<rt::ObjectRef> panes_;
  std::vector<PreferencesToolbarItem> items_;
  std::optional<std::size_t> selected_;
  std::vector<std::shared_ptr<ToolbarItemButton>> buttons_;
};

// Registers the class as "PreferencesWindowControllerBase" and the toolbar's views (after
// NSWindowController, NSButton and the user defaults).
void init_preferences_window();

}  // namespace platform
