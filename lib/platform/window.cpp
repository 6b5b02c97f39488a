/*
 * Keeps a process-wide list of live windows and the key window, guarded by one mutex, and builds
 * each window's view tree: a frame view at the root holding the content view and an optional
 * toolbar. A window joins the list when constructed and leaves it when closed or destroyed. Frame
 * and content rects differ by the title bar (only when the style mask has NSTitledWindowMask) plus
 * the toolbar's height. The frame view and a default content view are made on first access. Window
 * controllers load their window from an interface file the first time it is asked for, and
 * everything is registered with the runtime under its platform class name.
 */
#include "platform/window.hpp"

#include <algorithm>
#include <mutex>

#include "platform/application.hpp"
#include "platform/desktop.hpp"
#include "platform/drawing.hpp"
#include "platform/interface_file.hpp"
#include "platform/notification.hpp"
#include "runtime/class.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

// The application's window list, and the key window. Entries are removed by close and by the
// window's destructor, so every pointer in the list is to a live window.
struct WindowList {
  std::mutex mutex;
  std::vector<AppWindow*> windows;
  // Numbers count up from first_window_number and are never reused, even after a window closes.
  int next_number = first_window_number;
  // Weak, so being key does not keep a window alive; a released key window reads as none.
  std::weak_ptr<AppWindow> key;
};

WindowList& window_list() {
  // Allocated once and never destroyed, so a window destructor that runs late at exit still finds
  // the list.
  static auto* list = new WindowList;
  return *list;
}

void leave_list(AppWindow* window) {
  auto& list = window_list();
  std::lock_guard lock(list.mutex);
  std::erase(list.windows, window);
  // Clears the key when it is this window, or when it has already expired, as it has while this
  // window's destructor runs.
  if (const auto key = list.key.lock(); !key || key.get() == window) list.key.reset();
}

// The root of a window's view tree.
class FrameView : public View {
 public:
  FrameView(rt::Rect frame, std::weak_ptr<AppWindow> window) : View(frame), window_(std::move(window)) {}

  // _titleControlRect, in the frame view's coordinates.
  rt::Rect title_control_rect() const {
    const auto window = window_.lock();
    // Empty when the window is gone or untitled, so draw then paints nothing.
    if (!window || !(window->style_mask() & NSTitledWindowMask)) return {};
    const rt::Size size = frame().size;
    // A strip across the top, with the origin at the bottom: for a 300-high frame and a bar of
    // height T it starts at y = 300 - T.
    return {{0, size.height - title_bar_height}, {size.width, title_bar_height}};
  }

  void draw(cairo_t* context, rt::Rect) override {
    const auto window = window_.lock();
    const rt::Rect bar = title_control_rect();
    if (window && bar.size.height > 0) draw_title_bar(context, *window, bar);
  }

 protected:
  // Views under this root find their window through it.
  std::shared_ptr<AppWindow> window_of_root() const override { return window_.lock(); }

 private:
  std::weak_ptr<AppWindow> window_;
};

// A window in an interface file: "frame" (as a view's), "styleMask", "title", "contentView".
void decode_window(rt::Object& object, InterfaceAttributes& attributes) {
  auto& window = dynamic_cast<AppWindow&>(object);
  if (const auto mask = attributes.take("styleMask")) window.set_style_mask(static_cast<std::uint64_t>(mask->as_int()));
  // The frame is stored as the window's frame rect as given, not derived from a content rect.
  if (const auto frame = attributes.take("frame")) window.set_frame(interface_rect(*frame));
}

}  // namespace

// An empty content rect and style mask 0: untitled, so the frame equals the content rect.
AppWindow::AppWindow() : AppWindow(rt::Rect{}, 0) {}

AppWindow::AppWindow(rt::Rect content_rect, std::uint64_t style_mask) : style_mask_(style_mask) {
  // style_mask_ is already set by the initializer list and there is no toolbar yet, so only the
  // title bar is added: a titled 400x300 content rect gives a frame of height 300 + T.
  frame_ = frame_rect_for_content_rect(content_rect);
  auto& list = window_list();
  std::lock_guard lock(list.mutex);
  // Taken under the lock, so windows made on different threads get distinct numbers.
  number_ = list.next_number++;
  list.windows.push_back(this);
}

AppWindow::~AppWindow() { leave_list(this); }

void AppWindow::set_frame(rt::Rect frame) {
  frame_ = frame;
  // lay_out does nothing until the frame view exists.
  lay_out();
}

void AppWindow::set_style_mask(std::uint64_t mask) {
  style_mask_ = mask;
  lay_out();
}

double AppWindow::top_bar_height() const {
  return ((style_mask_ & NSTitledWindowMask) ? title_bar_height : 0) +
         (toolbar_view_ ? toolbar_view_->frame().size.height : 0);
}

rt::Rect AppWindow::frame_rect_for_content_rect(rt::Rect content) const {
  return {content.origin, {content.size.width, content.size.height + top_bar_height()}};
}

rt::Rect AppWindow::content_rect_for_frame_rect(rt::Rect frame) const {
  // Clamped at 0, so a frame shorter than the bars yields an empty content rect instead of a
  // negative height.
  return {frame.origin, {frame.size.width, std::max(frame.size.height - top_bar_height(), 0.0)}};
}

void AppWindow::set_toolbar_view(const std::shared_ptr<View>& view) {
  // Fetched first so the root, and the default content view, exist before the toolbar is added to
  // it.
  const auto root = frame_view();
  if (toolbar_view_ == view) return;
  if (toolbar_view_) toolbar_view_->remove_from_superview();
  toolbar_view_ = view;
  // Added with no position, so it sits above the content view, which is placed below.
  if (view) root->add_subview(view);
  lay_out();
}

void AppWindow::lay_out() {
  if (!frame_view_) return;
  frame_view_->set_frame({{}, frame_.size});
  // From the bottom: content, toolbar, title bar. For a titled 400x300 frame and a 40-high
  // toolbar, content height is 260 - T, the toolbar starts at y = 260 - T, and the title bar at
  // 300 - T.
  const rt::Size content = content_rect_for_frame_rect(frame_).size;
  if (toolbar_view_)
    toolbar_view_->set_frame({{0, content.height}, {frame_.size.width, toolbar_view_->frame().size.height}});
  if (content_view_) content_view_->set_frame({{}, content});
}

std::shared_ptr<View> AppWindow::frame_view() {
  if (!frame_view_) {
    // Assigned before set_content_view, whose own call to frame_view then returns at once. If the
    // window is not owned by a shared pointer, the frame view gets no window and draws no title
    // bar.
    frame_view_ =
        rt::make<FrameView>(rt::Rect{{}, frame_.size}, std::static_pointer_cast<AppWindow>(weak_from_this().lock()));
    set_content_view(rt::make<View>());
  }
  return frame_view_;
}

std::shared_ptr<View> AppWindow::content_view() {
  // Called for its effect: it makes the default content view on first access.
  frame_view();
  return content_view_;
}

void AppWindow::set_content_view(const std::shared_ptr<View>& view) {
  const auto root = frame_view();
  // On a fresh window the call above has just made the default content view, which this call then
  // replaces.
  if (content_view_ == view) return;
  if (content_view_) content_view_->remove_from_superview();
  content_view_ = view;
  // Nil leaves the window with no content view and skips layout.
  if (!view) return;
  root->add_subview(view, NSWindowBelow, nullptr);  // under the toolbar and whatever the kit adds
  lay_out();
}

// A hidden window counts as on the active space; a visible one only when its space is the
// desktop's current one.
bool AppWindow::is_on_active_space() const { return !visible_ || space_ == current_desktop().current_space(); }

void AppWindow::add_child_window(const std::shared_ptr<AppWindow>& child) {
  if (!child || child.get() == this) return;
  // A child has at most one parent: adding it here takes it away from its former one.
  if (const auto former = child->parent_window()) former->remove_child_window(child);
  children_.push_back(child);
  child->parent_ = std::static_pointer_cast<AppWindow>(self());
}

void AppWindow::remove_child_window(const std::shared_ptr<AppWindow>& child) {
  if (!child) return;
  // The child's parent is cleared only when it really was a child of this window.
  if (std::erase(children_, child) > 0) child->parent_.reset();
}

void AppWindow::order_front_regardless() {
  // A closed window is never shown again.
  if (closed_) return;
  visible_ = true;
  // Each order front moves the window onto the current space.
  space_ = current_desktop().current_space();
}

void AppWindow::make_key_and_order_front(const rt::Value&) {
  order_front_regardless();
  // Keeps a closed window from becoming key.
  if (closed_) return;
  auto& list = window_list();
  std::lock_guard lock(list.mutex);
  list.key = std::static_pointer_cast<AppWindow>(self());
}

void AppWindow::order_out(const rt::Value&) {
  // Hiding the key window leaves no key window; no other one is chosen.
  visible_ = false;
  auto& list = window_list();
  std::lock_guard lock(list.mutex);
  if (list.key.lock().get() == this) list.key.reset();
}

void AppWindow::close() {
  // Close runs its steps once; a second call does nothing.
  if (closed_) return;
  closed_ = true;
  // Observers may let go of the window's last owner.
  const rt::ObjectRef keep = self();
  // Posted before any state changes, so observers still see the window visible, in the list and
  // linked to its parent and children.
  NotificationCenter::default_center()->post(window_will_close_notification, self_value());
  visible_ = false;
  if (const auto parent = parent_window()) parent->remove_child_window(std::static_pointer_cast<AppWindow>(self()));
  // Children are unlinked both ways: they keep existing but have no parent.
  for (const auto& child : children_) child->parent_.reset();
  children_.clear();
  // From here on the window is neither listed by application_windows nor key.
  leave_list(this);
}

std::vector<std::shared_ptr<AppWindow>> application_windows() {
  auto& list = window_list();
  std::lock_guard lock(list.mutex);
  std::vector<std::shared_ptr<AppWindow>> windows;
  for (AppWindow* window : list.windows)
    // Empty while the window is being destroyed, or when it is not owned by reference count.
    if (auto owned = std::static_pointer_cast<AppWindow>(window->weak_from_this().lock())) windows.push_back(owned);
  return windows;
}

std::shared_ptr<AppWindow> key_window() {
  auto& list = window_list();
  std::lock_guard lock(list.mutex);
  // Null when no window is key or the key window was released.
  return list.key.lock();
}

// A window is main when it is key: no window here refuses to be main.
std::shared_ptr<AppWindow> main_window() { return key_window(); }

std::shared_ptr<AppWindow> WindowController::window() {
  if (!loaded_) {
    loaded_ = true;  // before the load, whose outlet may set the window itself
    // set_window also marks the controller loaded and points the window back at it.
    set_window(load_window());
  }
  return window_;
}

void WindowController::set_window(const std::shared_ptr<AppWindow>& window) {
  loaded_ = true;
  window_ = window;
  if (window_) window_->set_window_controller(self());
}

std::shared_ptr<AppWindow> WindowController::load_window() {
  // Without a nib name there is no window, and as loaded_ is already set, no later call tries
  // again.
  if (!window_nib_name_) return nullptr;
  // Loads the named interface file from the main bundle with this controller as its owner; window_
  // is then whatever the load set, nil if nothing.
  load_owned_interface(*Bundle::main(), *window_nib_name_, *this, "window", [&] { return window_ != nullptr; });
  return window_;
}

void WindowController::show_window(const rt::Value& sender) {
  // Asking for the window loads it when needed, so showing it may first read its interface file.
  if (const auto shown = window()) shown->make_key_and_order_front(sender);
}

void WindowController::close() {
  if (window_) window_->close();
}

void init_window() {
  rt::Class& window = rt::define_class<AppWindow>("NSWindow", &rt::class_named("NSResponder"));
  rt::Class& frame_view = rt::define_class<FrameView>("NSThemeFrame", &rt::class_named("NSView"));
  frame_view.def("_titleControlRect", &FrameView::title_control_rect);
  register_interface_coding("NSWindow", {.make = {}, .decode = &decode_window});
  window.def("windowNumber", &AppWindow::number);
  window.def("title", &AppWindow::title);
  window.def("setTitle:", &AppWindow::set_title);
  window.def("frame", &AppWindow::frame);
  // The display flag is ignored.
  window.def("setFrame:display:", [](AppWindow& self, rt::Rect frame, bool) { self.set_frame(frame); });
  window.def("contentView", &AppWindow::content_view);
  window.def("setContentView:", rt::nil_allowed(&AppWindow::set_content_view));
  window.def("styleMask", &AppWindow::style_mask);
  window.def("setStyleMask:", &AppWindow::set_style_mask);
  window.def("frameRectForContentRect:", &AppWindow::frame_rect_for_content_rect);
  window.def("contentRectForFrameRect:", &AppWindow::content_rect_for_frame_rect);
  window.def("isVisible", &AppWindow::is_visible);
  window.def("isOnActiveSpace", &AppWindow::is_on_active_space);
  window.def("windowController", &AppWindow::window_controller);
  window.def("orderFrontRegardless", &AppWindow::order_front_regardless);
  window.def("makeKeyAndOrderFront:", &AppWindow::make_key_and_order_front);
  window.def("orderOut:", &AppWindow::order_out);
  window.def("close", &AppWindow::close);
  window.def("parentWindow", &AppWindow::parent_window);
  window.def("childWindows", &AppWindow::child_windows);
  // The ordering argument is ignored; the child is only linked.
  window.def("addChildWindow:ordered:",
             [](AppWindow& self, std::shared_ptr<AppWindow> child, std::int64_t) { self.add_child_window(child); });
  window.def("removeChildWindow:", &AppWindow::remove_child_window);
  // Both are plain subclasses with no behavior of their own.
  rt::define_class("NSStatusBarWindow", &window);
  rt::define_class("MaskingWindow", &window);

  rt::Class& controller = rt::define_class<WindowController>("NSWindowController");
  controller.def("window", &WindowController::window);
  controller.def("initWithWindowNibName:", [](WindowController& self, std::string name) {
    self.init_with_window_nib_name(std::move(name));
    // Answers the receiver, as an initializer does.
    return self.self();
  });
  controller.def("windowNibName", &WindowController::window_nib_name);
  controller.def("setWindow:", rt::nil_allowed(&WindowController::set_window));
  controller.def("showWindow:", &WindowController::show_window);
  controller.def("close", &WindowController::close);

  rt::Class& application = rt::class_named("NSApplication");
  // These ignore the application object and read the process-wide window list.
  application.def("windows", [](App&) { return application_windows(); });
  application.def("keyWindow", [](App&) { return key_window(); });
  application.def("mainWindow", [](App&) { return main_window(); });
}

}  // namespace platform
