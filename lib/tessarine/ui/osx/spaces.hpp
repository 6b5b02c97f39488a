// The desktop Space the user is looking at: the window server's list of on-screen windows and
// its entries by owner, the Dashboard test, the application's own windows on the active Space, and
// a scheme that identifies a Space by an anchor window of the application placed on it, with one
// state value kept per Space.
//
// Contract:
// - Every window-list query is a fresh snapshot; nothing is cached.
// - A Space's identifier is the window_id of its anchor window: an AnchorWindow, owned by a
//   SpaceAnchorWindowController, shown on that Space. current_space_id places an anchor when the
//   Space has none, keeps one when it has several, and records the identifier it answers (nil on
//   the Dashboard) as the one that save_space_state: and current_space_state use.
// - The anchor classes are found by name ("AnchorWindow", "SpaceAnchorWindowController"), as
//   classes the application supplies; this module supplies the two.
// - Main thread only, where the application's windows live; nothing is locked.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/window.hpp"
#include "runtime/object.hpp"

namespace tessarine {

inline constexpr const char* anchor_window_title = "AnchorWindow";

// A window of the application that marks the Space it is shown on; titled "AnchorWindow" so that
// lists of the application's visible windows can leave it out.
class AnchorWindow : public platform::AppWindow {
 public:
  AnchorWindow();

  // The Space's identifier: the window's number, fixed for its life.
  int window_id() const { return number(); }
};

// Makes an AnchorWindow on first use; showWindow: puts it on the active Space without making it key
// (an anchor takes no focus), close takes it away.
class SpaceAnchorWindowController : public platform::WindowController {
 public:
  void show_window(const rt::Value& sender) override;

 protected:
  std::shared_ptr<platform::AppWindow> load_window() override;
};

class SpacesManager : public rt::Object {
 public:
  SpacesManager();

  // The attribute anchor_delay, 0.5 at first; nothing here reads it.
  rt::Value anchor_delay() const;
  void set_anchor_delay(const rt::Value& delay);

  rt::Value save_space_state(const rt::Value& state);
  rt::Value current_space_state() const;
  // The current Space's identifier (recorded), or nil on the Dashboard. Raises
  // "anchor window unavailable for space!" when no anchor can be placed.
  rt::Value current_space_id();
  // The on-screen windows' entries, desktop elements left out, front to back.
  rt::ListRef space_window_data() const;
  // The entries whose owner name (for a text) or owner pid (for an integer) is `owner`.
  rt::ListRef window_info(const rt::Value& owner) const;
  // The entry behind the application's frontmost entry; nil when there is none, or when the
  // application has no entry.
  rt::Value window_before_me();
  // The application's windows on the active Space; the argument is not consulted.
  std::vector<std::shared_ptr<platform::AppWindow>> windows_in_space(
      const std::optional<rt::Value>& ignored = {}) const;
  // A hook for subclasses; does nothing.
  void space_changed() {}
  std::vector<std::shared_ptr<platform::AppWindow>> find_anchors() const;

  // The fields.
  const rt::DictRef& states() const { return states_; }
  const std::shared_ptr<platform::AppWindow>& current_anchor_window() const { return current_anchor_window_; }
  const rt::ListRef& anchor_cs() const { return anchor_cs_; }

 protected:
  void update_current_anchor_window();
  rt::ObjectRef new_anchor_wc();
  void retire_anchor_wc(const rt::Value& controller);

 private:
  friend void init_spaces();

  bool on_dashboard() const;

  rt::DictRef states_;
  rt::Value recorded_space_id_;
  std::shared_ptr<platform::AppWindow> current_anchor_window_;
  rt::ListRef anchor_cs_;
};

// Registers SpacesManager, AnchorWindow and SpaceAnchorWindowController.
void init_spaces();

}  // namespace tessarine
