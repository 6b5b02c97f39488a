/*
 * Implements a preferences window that shows one pane (a view controller) at a time, switched by a
 * row of toolbar buttons, and registers it with the runtime. init_with_view_controllers records
 * the panes and builds one toolbar item per pane. load_window builds the window and toolbar and
 * restores the kept frame. On the first show, show_window selects the last-chosen pane.
 * select_controller_at_index swaps the content view, resizes the window while keeping its top edge
 * fixed, and stores the pane's identifier and the frame in user defaults. Each button's tag is its
 * pane's index, which the toolbar action uses to select that pane.
 */
#include "platform/preferences_window.hpp"

#include "platform/drawing.hpp"
#include "platform/user_defaults.hpp"
#include "runtime/class.hpp"
#include "runtime/convert.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// This content rect is used only when no kept frame can be read.
constexpr rt::Rect initial_content_rect{{200, 200}, {480, 300}};
// The toolbar's buttons: their width and the space around them.
constexpr double toolbar_item_width = 72;
constexpr double toolbar_item_gap = 4;
// The toolbar buttons send this action. The class registers it below, so a click reaches
// select_controller_at_index.
const rt::Symbol select_from_toolbar_selector("_selectPaneFromToolbarItem:");

// The band of the toolbar under the title bar; its buttons draw themselves.
class ToolbarView : public View {
 public:
  using View::View;
  void draw(cairo_t* context, rt::Rect) override { draw_toolbar_band(context, bounds()); }
};

// A null pane, or one that does not respond to the selector, gives nil, so a pane may omit its
// identifier, label or image.
rt::Value ask(const rt::ObjectRef& pane, const char* selector) {
  return pane && pane->responds_to(selector) ? pane->send(selector) : rt::Value();
}

// The kept frame is four numbers (x, y, width, height), as keep_frame writes them. A missing
// value, a wrong length or a non-number gives no frame.
std::optional<rt::Rect> kept_frame() {
  const rt::Value kept = UserDefaults::standard()->object_for_key(rt::Value(preferences_frame_key));
  const rt::ListRef* numbers = kept.if_list();
  if (!numbers || (*numbers)->size() != 4) return std::nullopt;
  const auto& n = **numbers;
  if (!n[0].is_number() || !n[1].is_number() || !n[2].is_number() || !n[3].is_number()) return std::nullopt;
  return rt::Rect{{n[0].as_real(), n[1].as_real()}, {n[2].as_real(), n[3].as_real()}};
}

}  // namespace

void PreferencesWindowControllerBase::init_with_view_controllers(std::vector<rt::ObjectRef> panes) {
  panes_ = std::move(panes);
  // Items are rebuilt in pane order, so item i always describes pane i.
  items_.clear();
  for (const auto& pane : panes_) {
    items_.push_back(
        {ask(pane, "identifier").to_text(), ask(pane, "toolbarItemLabel").to_text(), ask(pane, "toolbarItemImage")});
  }
}

rt::ObjectRef PreferencesWindowControllerBase::selected_view_controller() const {
  // The result is null until a pane has been selected.
  return selected_ ? panes_[*selected_] : nullptr;
}

std::shared_ptr<AppWindow> PreferencesWindowControllerBase::load_window() {
  auto window = rt::make<AppWindow>(rt::Rect{}, NSTitledWindowMask | NSClosableWindowMask);
  window->set_toolbar_view(make_toolbar());
  window->set_frame(kept_frame().value_or(window->frame_rect_for_content_rect(initial_content_rect)));
  return window;
}

std::shared_ptr<View> PreferencesWindowControllerBase::make_toolbar() {
  auto toolbar = rt::make<ToolbarView>(rt::Rect{{}, {0, preferences_toolbar_height}});
  buttons_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // Button i sits at x = 4 + 72i, y = 4, with width 72 and height equal to the toolbar height
    // minus 8. For example, i = 2 gives x = 148.
    auto button = rt::make<ToolbarItemButton>(
        rt::Rect{{toolbar_item_gap + static_cast<double>(i) * toolbar_item_width, toolbar_item_gap},
                 {toolbar_item_width, preferences_toolbar_height - 2 * toolbar_item_gap}});
    button->set_title(items_[i].label);
    button->set_image(items_[i].image);
    // The tag holds the pane index that the toolbar action reads back.
    button->set_tag(static_cast<std::int64_t>(i));
    button->set_target(self());
    button->set_action(select_from_toolbar_selector);
    toolbar->add_subview(button);
    buttons_.push_back(button);
  }
  return toolbar;
}

void PreferencesWindowControllerBase::mark_selected_button() {
  // An unset selected_ compares unequal to every index, so all buttons are turned off.
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->set_state(selected_ == i ? NSOnState : NSOffState);
}

void PreferencesWindowControllerBase::select_controller_at_index(std::size_t index) {
  if (index >= panes_.size())
    throw rt::ArgumentError("no preference pane at index " + std::to_string(index) + " of " +
                            std::to_string(panes_.size()));
  const rt::ObjectRef& pane = panes_[index];
  // viewWillAppear is sent only to panes that implement it.
  if (pane->responds_to("viewWillAppear")) pane->send("viewWillAppear");
  // If the pane's view is not a View, the pointer is null and the window sizes itself for an empty
  // content area.
  const auto view = pane->send("view").as<View>();
  const auto shown = window();
  const rt::Rect frame = shown->frame();
  const rt::Size size = shown->frame_rect_for_content_rect({{}, view ? view->frame().size : rt::Size{}}).size;
  // The new y keeps y + height unchanged. From y = 200 and height 400, a new height of 300 gives y
  // = 300, so the edge stays at 600.
  shown->set_frame({{frame.origin.x, frame.origin.y + frame.size.height - size.height}, size});
  shown->set_content_view(view);
  shown->set_title(items_[index].label);
  // selected_ is set before mark_selected_button, which reads it.
  selected_ = index;
  mark_selected_button();
  // The identifier is stored so that the next first show_window reopens this pane.
  UserDefaults::standard()->set_object(rt::Value(items_[index].identifier), rt::Value(preferences_pane_key));
  // The frame is kept after the resize, so it records the new size.
  keep_frame();
}

void PreferencesWindowControllerBase::show_window(const rt::Value& sender) {
  // A pane is picked only when none is selected yet. Index 0 is used when the kept identifier is
  // missing, is not text, or matches no pane.
  if (!selected_ && !panes_.empty()) {
    const rt::Value kept = UserDefaults::standard()->object_for_key(rt::Value(preferences_pane_key));
    std::size_t index = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (kept.if_text() && items_[i].identifier == *kept.if_text()) {
        index = i;
        break;
      }
    }
    select_controller_at_index(index);
  }
  // With no panes, the window is shown without any content pane.
  WindowController::show_window(sender);
}

void PreferencesWindowControllerBase::keep_frame() {
  const rt::Rect frame = window()->frame();
  UserDefaults::standard()->set_object(
      rt::to_value(std::vector<double>{frame.origin.x, frame.origin.y, frame.size.width, frame.size.height}),
      rt::Value(preferences_frame_key));
}

void PreferencesWindowControllerBase::close() {
  // The frame is not kept when no pane was ever selected.
  if (selected_) keep_frame();
  WindowController::close();
}

void init_preferences_window() {
  define_view_class<ToolbarView>("NSToolbarView", rt::class_named("NSView"));
  define_view_class<ToolbarItemButton>("NSToolbarItemButton", rt::class_named("NSButton"));
  rt::Class& cls = rt::define_class<PreferencesWindowControllerBase>("PreferencesWindowControllerBase",
                                                                     &rt::class_named("NSWindowController"));
  cls.def("initWithViewControllers:", [](PreferencesWindowControllerBase& self, const rt::ListRef& list) {
    std::vector<rt::ObjectRef> panes;
    // A null list gives no panes.
    if (list)
      for (const rt::Value& pane : *list) panes.push_back(pane.as_object());
    self.init_with_view_controllers(std::move(panes));
    // Returns the controller itself, as an init method does.
    return self.self();
  });
  cls.def("viewControllers", &PreferencesWindowControllerBase::view_controllers);
  cls.def(select_from_toolbar_selector, [](PreferencesWindowControllerBase& self, const std::shared_ptr<View>& sender) {
    self.select_controller_at_index(static_cast<std::size_t>(sender->tag()));
  });
  cls.def("selectedViewController", &PreferencesWindowControllerBase::selected_view_controller);
  cls.def("selectControllerAtIndex:", [](PreferencesWindowControllerBase& self, std::int64_t index) {
    // Negative values are rejected before the cast, which would turn -1 into a huge unsigned index
    // in the error message.
    if (index < 0) throw rt::ArgumentError("no preference pane at index " + std::to_string(index));
    self.select_controller_at_index(static_cast<std::size_t>(index));
  });
  cls.def("toolbarItemIdentifiers", [](PreferencesWindowControllerBase& self) {
    std::vector<std::string> identifiers;
    for (const auto& item : self.toolbar_items()) identifiers.push_back(item.identifier);
    return identifiers;
  });
}

}  // namespace platform
