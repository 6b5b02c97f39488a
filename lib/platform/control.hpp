// Controls as far as the view tree shows them: the control base (NSControl), text fields
// (NSTextField) and image views (NSImageView).
//
// Contract:
// - A control's tag is settable and starts at 0, as the platform's do; a plain view's is -1.
// - A control keeps its value as text (stringValue, the empty text at first); a text field shows
//   it, left, right or centred in its bounds as its alignment says (left at first), and is
//   editable at first. An image view shows its image (an NSImage, or nil).
// - A control is enabled at first. Its target is held weakly, as the platform's are, and its action
//   is a selector or none (menu.hpp's action_from). sendAction:to: sends the action as
//   NSApp sendAction:to:from: does, with the control as sender; a control without an action, or
//   disabled, sends nothing.
// - Main thread only, like every view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/view.hpp"

namespace platform {

class Control : public View {
 public:
  Control() { tag_ = 0; }
  explicit Control(rt::Rect frame) : View(frame) { tag_ = 0; }

  const std::string& string_value() const { return string_value_; }               // stringValue
  void set_string_value(std::string value) { string_value_ = std::move(value); }  // setStringValue:

  bool is_enabled() const { return enabled_; }            // isEnabled
  void set_enabled(bool enabled) { enabled_ = enabled; }  // setEnabled:
  rt::ObjectRef target() const { return target_.lock(); }
  void set_target(const rt::ObjectRef& target) { target_ = target; }  // setTarget:
  const std::optional<rt::Symbol>& action() const { return action_; }
  void set_action(std::optional<rt::Symbol> action) { action_ = action; }  // setAction:
  // sendAction:to:; answers whether the action was sent.
  bool send_action(const std::optional<rt::Symbol>& action, const rt::ObjectRef& target);

 protected:
  std::string description_details() const override;

 private:
  std::string string_value_;
  bool enabled_ = true;
  std::weak_ptr<rt::Object> target_;
  std::optional<rt::Symbol> action_;
};

// Text alignments, at the platform's values.
enum TextAlignment : std::int64_t { NSLeftTextAlignment = 0, NSRightTextAlignment = 1, NSCenterTextAlignment = 2 };

class TextField : public Control {
 public:
  using Control::Control;
  bool is_editable() const { return editable_; }
  void set_editable(bool editable) { editable_ = editable; }  // setEditable:
  std::int64_t alignment() const { return alignment_; }
  void set_alignment(std::int64_t alignment) { alignment_ = alignment; }  // setAlignment:
  void draw(cairo_t* context, rt::Rect dirty_rect) override;              // drawing.cpp

 private:
  bool editable_ = true;
  std::int64_t alignment_ = NSLeftTextAlignment;
};

class ImageView : public Control {
 public:
  using Control::Control;

  const rt::ObjectRef& image() const { return image_; }
  void set_image(rt::ObjectRef image) { image_ = std::move(image); }
  void draw(cairo_t* context, rt::Rect dirty_rect) override;  // drawing.cpp

 private:
  rt::ObjectRef image_;
};

// Registers NSControl, NSTextField and NSImageView; NSView must be registered.
void init_control();

}  // namespace platform
