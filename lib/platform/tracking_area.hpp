// Tracking areas (NSTrackingArea): a rectangle of a view whose owner is told when the pointer
// enters or leaves it (mouseEntered:, mouseExited:) and, with NSTrackingMouseMoved, moves in it.
//
// Contract:
// - The rectangle is in the view's own coordinates; options, owner and user info are fixed once
//   made. Containment is NSMouseInRect's.
// - The area holds its owner strongly: an owner made only for the area (a handler object) lives
//   as long as the area is installed. (The platform does not retain it; an owner that is gone
//   while its area is installed is a fault there.)
// - The application is always active here, so the activity options change nothing.
// - Main thread only, like every view.
#pragma once

#include <cstdint>

#include "runtime/object.hpp"

namespace platform {

enum TrackingAreaOptions : std::uint64_t {
  NSTrackingMouseEnteredAndExited = 0x01,
  NSTrackingMouseMoved = 0x02,
  NSTrackingCursorUpdate = 0x04,
  NSTrackingActiveWhenFirstResponder = 0x10,
  NSTrackingActiveInKeyWindow = 0x20,
  NSTrackingActiveInActiveApp = 0x40,
  NSTrackingActiveAlways = 0x80,
};

class TrackingArea : public rt::Object {
 public:
  TrackingArea() = default;
  // initWithRect:options:owner:userInfo:
  TrackingArea(rt::Rect rect, std::uint64_t options, rt::ObjectRef owner, rt::Value user_info)
      : rect_(rect), options_(options), owner_(std::move(owner)), user_info_(std::move(user_info)) {}

  rt::Rect rect() const { return rect_; }
  std::uint64_t options() const { return options_; }
  const rt::ObjectRef& owner() const { return owner_; }
  const rt::Value& user_info() const { return user_info_; }  // userInfo

 private:
  rt::Rect rect_;
  std::uint64_t options_ = 0;
  rt::ObjectRef owner_;
  rt::Value user_info_;
};

// Registers NSTrackingArea and the tracking-area messages of NSView (after NSView).
void init_tracking_area();

}  // namespace platform
