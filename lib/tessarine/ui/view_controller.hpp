// The kit's base view controllers: CorvelViewController loads the interface file named after its
// class and places its view into its frame view; VellumViewController and PEViewController
// build on it.
//
// Contract:
// - The nib name by default is the class name without a trailing "Controller" (only at the very
//   end, once): GeneralPrefPaneController loads "GeneralPrefPane"; the bundle is the main one.
// - `frame_view` is an outlet: read and written like an attribute (its observers hear it), nil
//   until an interface file or the owner connects it.
// - Both initialisers log "inited <controller> with nibName:<name>" and then send `init_state`
//   when the controller answers it.
// - awakeFromNib adds the view to the frame view without fitting; setup adds it again and fits it
//   to the frame view's bounds. hide, show and visible act on the frame view, which they need.
// - Main thread only, like every view controller.
#pragma once

#include <optional>
#include <string>

#include "platform/view_controller.hpp"

namespace tessarine {

// Texts of the system.
inline constexpr const char* nil_frame_view_text = " has nil frame_view, skipping view setup.";
inline constexpr const char* no_frame_view_text = "no frame view set up for for ";
inline constexpr const char* awoke_from_nib_text = " awoke from nib.";

// The nib name rule: the class name without a trailing "Controller".
std::string default_nib_name(const std::string& class_name);

class CorvelViewController : public platform::ViewController {
 public:
  std::shared_ptr<platform::View> frame_view() const;
  void set_frame_view(const rt::Value& view);

  std::optional<rt::Rect> setup();
  std::optional<rt::Rect> add_view_to_frame();
  bool hide();
  bool show();
  bool visible();
  std::vector<std::shared_ptr<platform::View>> clear_all();
  // `init`: initWithNibName:bundle: (sent, so subclasses' initialisers run) with the name, or the
  // default name, and nil.
  rt::Value init(const std::optional<std::string>& nib_name);
  // The platform's initialisers, then the log line and init_state.
  void after_init();
  void awake_from_nib();

 private:
  // The frame view, or NilReceiverError for the selector sent to it.
  platform::View& required_frame_view(const char* selector) const;
};

// Defines CorvelViewController, VellumViewController and PEViewController.
void init_view_controller();

}  // namespace tessarine
