// The window layer, as far as the kit's Spaces scheme and diagnostics need it: windows (NSWindow)
// with a title, a visibility and the Space they are shown on, window controllers
// (NSWindowController), and the application's window list (NSApp windows, keyWindow, mainWindow).
//
// Contract:
// - A window is in the application's window list from its construction until it is closed or
//   destroyed, in the order of construction. The list holds windows weakly: a window lives as
//   long as its owner (its controller, whoever made it) holds it.
// - A window that is shown (orderFrontRegardless, makeKeyAndOrderFront:) is put on the desktop's
//   current Space and stays on that Space when the user moves to another. isOnActiveSpace answers
//   as the platform documents it: for a visible window, whether it is on the current Space; for a
//   window not on screen, whether showing it would put it there, which here it always would.
// - windowNumber is fixed for the window's life. This process's windows are numbered from
//   first_window_number up, apart from the numbers of the simulated desktop's windows.
// - close posts window_will_close_notification (the first time only), then takes the window off
//   the screen and out of the list for good; it is no longer the key or main window and is not
//   shown again.
// - A window controller makes its window on first use (window, showWindow:) and becomes the
//   window's windowController: load_window() is what a subclass overrides. The base loads the
//   interface file given to initWithWindowNibName: (from the main bundle), with the controller as
//   its owner, whose "window" outlet it must connect, and then sends the owner awakeFromNib, as
//   the platform does for a file's owner; without a nib name its window is nil. A missing file
//   raises the loader's error, which names the file.
// - The frame view answers _titleControlRect: the title bar across the top of a titled window
//   (title_bar_height high), the zero rectangle for a window without a title bar. It draws the
//   title bar: the title centred, the close, minimise and zoom buttons at the left (coloured when
//   the style mask has closable, miniaturizable, resizable, grey else).
// - initWithContentRect:styleMask: makes a window whose content area is the rectangle: the frame
//   adds the title bar above it (frameRectForContentRect:). A toolbar view (set_toolbar_view, the
//   platform's toolbar as this layer shows it) lies across the window under the title bar, as
//   high as its frame; contentRectForFrameRect: takes off both.
// - A window's views hang from its frame view, the root of its view tree, whose frame is the
//   window's frame at (0, 0); the frame view's coordinates are the window's. The content view (a
//   plain view until setContentView: gives another) is the frame view's subview and fills the
//   content area, from the bottom edge to the title bar or toolbar; it is laid out again when the
//   window's frame or toolbar changes (setFrame:display:). Both are made on first use.
// - A child window (addChildWindow:ordered:) is held by its parent, which it names weakly as its
//   parentWindow, until removed (removeChildWindow:) or either is closed.
// - sendEvent: delivers an event of the window (event.hpp) as the platform does: a left or right
//   mouse-down and a scroll to the view its location hits (hitTest: of the frame view, in window
//   coordinates), becoming first responder when it accepts; left mouse-up and dragged events to the
//   view that took the mouse-down (else the one hit); a key-down first to the view tree as a key
//   equivalent (performKeyEquivalent:), then, when no view took it, to the first responder; other
//   keys to the first responder; mouse-moved
//   events to the first responder only while acceptsMouseMovedEvents is on (off at first). Every
//   mouse event moves the window's mouse location (mouseLocationOutsideOfEventStream) and, when
//   the pointer moved, sends mouseEntered:/mouseExited: (and mouseMoved: for areas asking it) to
//   the owners of the tracking areas it entered or left. The first responder is the window itself
//   until makeFirstResponder: names a view of it.
// - Windows and controllers are used on the main thread, as the platform's are. The window list is
//   guarded all the same, since a window is destroyed wherever its last owner lets it go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/view.hpp"
#include "runtime/object.hpp"

namespace platform {

inline constexpr int first_window_number = 100000;
// Posted on the default centre, with the window as its object, when a window is about to close.
inline constexpr const char* window_will_close_notification = "NSWindowWillCloseNotification";
inline constexpr double title_bar_height = 22;

// The window style masks, at the platform's values.
enum WindowStyleMask : std::uint64_t {
  NSTitledWindowMask = 1 << 0,
  NSClosableWindowMask = 1 << 1,
  NSMiniaturizableWindowMask = 1 << 2,
  NSResizableWindowMask = 1 << 3,
};

class Event;

class AppWindow : public Responder {
 public:
  AppWindow();
  // initWithContentRect:styleMask:backing:defer:
  AppWindow(rt::Rect content_rect, std::uint64_t style_mask);
  ~AppWindow() override;

  int number() const { return number_; }  // windowNumber
  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }  // setTitle:
  rt::Rect frame() const { return frame_; }
  void set_frame(rt::Rect frame);  // setFrame:display:
  std::shared_ptr<View> frame_view();
  std::shared_ptr<View> content_view();                      // contentView
  void set_content_view(const std::shared_ptr<View>& view);  // setContentView:
  std::uint64_t style_mask() const { return style_mask_; }   // styleMask
  void set_style_mask(std::uint64_t mask);                   // setStyleMask:
  // The view across the window under its title bar, or nullptr; the window's frame keeps its size.
  const std::shared_ptr<View>& toolbar_view() const { return toolbar_view_; }
  void set_toolbar_view(const std::shared_ptr<View>& view);
  rt::Rect frame_rect_for_content_rect(rt::Rect content) const;  // frameRectForContentRect:
  rt::Rect content_rect_for_frame_rect(rt::Rect frame) const;    // contentRectForFrameRect:
  // The height of the title bar and the toolbar together: how far the content area's top lies
  // under the frame's.
  double top_bar_height() const;
  bool is_visible() const { return visible_; }                            // isVisible
  bool is_on_active_space() const;                                        // isOnActiveSpace
  rt::ObjectRef window_controller() const { return controller_.lock(); }  // windowController
  void set_window_controller(const rt::ObjectRef& controller) { controller_ = controller; }

  std::shared_ptr<AppWindow> parent_window() const { return parent_.lock(); }                 // parentWindow
  const std::vector<std::shared_ptr<AppWindow>>& child_windows() const { return children_; }  // childWindows
  // addChildWindow:ordered: (the order among siblings is not kept); a window that has another
  // parent is moved from it.
  void add_child_window(const std::shared_ptr<AppWindow>& child);
  void remove_child_window(const std::shared_ptr<AppWindow>& child);  // removeChildWindow:

  void order_front_regardless();                           // orderFrontRegardless
  void make_key_and_order_front(const rt::Value& sender);  // makeKeyAndOrderFront:
  void order_out(const rt::Value& sender);                 // orderOut:
  void close();

  void send_event(const std::shared_ptr<Event>& event);  // sendEvent:
  bool accepts_mouse_moved_events() const { return accepts_mouse_moved_; }
  void set_accepts_mouse_moved_events(bool on) { accepts_mouse_moved_ = on; }
  std::shared_ptr<Responder> first_responder();                            // firstResponder
  bool make_first_responder(const std::shared_ptr<Responder>& responder);  // makeFirstResponder:
  rt::Point mouse_location_outside_of_event_stream() const { return mouse_location_; }

 private:
  // Tells the owners of the tracking areas the pointer entered or left (or moved in).
  void update_tracking(const std::shared_ptr<Event>& event);
  // Places the frame view, the toolbar view and the content view for the current frame.
  void lay_out();

  int number_;
  std::string title_;
  rt::Rect frame_;
  std::uint64_t style_mask_ = 0;
  bool visible_ = false;
  bool closed_ = false;
  std::optional<int> space_;  // where it was last shown
  std::weak_ptr<rt::Object> controller_;
  std::shared_ptr<View> frame_view_;
  std::shared_ptr<View> content_view_;
  std::shared_ptr<View> toolbar_view_;
  std::weak_ptr<AppWindow> parent_;
  std::vector<std::shared_ptr<AppWindow>> children_;
  bool accepts_mouse_moved_ = false;
  std::weak_ptr<Responder> first_responder_;
  std::weak_ptr<View> mouse_down_view_;
  rt::Point mouse_location_;
  std::vector<std::weak_ptr<TrackingArea>> areas_inside_;
};

// The application's windows (NSApp windows), in the order they were made.
std::vector<std::shared_ptr<AppWindow>> application_windows();
// NSApp keyWindow and mainWindow: the window last made key, while it is on screen; nullptr else.
std::shared_ptr<AppWindow> key_window();
std::shared_ptr<AppWindow> main_window();

class WindowController : public rt::Object {
 public:
  // initWithWindowNibName:
  void init_with_window_nib_name(std::string name) { window_nib_name_ = std::move(name); }
  const std::optional<std::string>& window_nib_name() const { return window_nib_name_; }  // windowNibName
  std::shared_ptr<AppWindow> window();                                                    // window: made on first use
  void set_window(const std::shared_ptr<AppWindow>& window);  // setWindow:, the interface file's outlet
  virtual void show_window(const rt::Value& sender);          // showWindow:: makes it key and shows it
  virtual void close();                                       // closes the window when it was made

 protected:
  // The controller's window; the base loads its interface file (see the contract).
  virtual std::shared_ptr<AppWindow> load_window();

 private:
  std::optional<std::string> window_nib_name_;
  std::shared_ptr<AppWindow> window_;
  bool loaded_ = false;
};

// Registers NSWindow, NSStatusBarWindow (the status bar's windows, made by its status items),
// MaskingWindow (a window class of the kit's diagnostics, with nothing of its own), the frame
// view's class (NSThemeFrame), NSWindowController, and windows, keyWindow and mainWindow on
// NSApplication (NSApplication and NSView must be registered first).
void init_window();

}  // namespace platform
