// The mix-in `ScrollTracking`: an object extended with it gains a key-value observable
// `scroll_event` attribute, which the scroll view inside it sets to every scroll-wheel event it
// gets.
//
// Contract:
// - `extend_object:` (a message to the mix-in) gives the object `scroll_event` and `scroll_event=`,
//   finds the object itself when it is a scroll view, else the first scroll view of its subtree
//   (depth first, in subview order), and gives that scroll view alone a `scrollWheel:` that sets
//   the owner's `scroll_event` through kvc_set (observers hear it) and then scrolls as before. It
//   logs at info level "scroll tracking added to " followed by the object's description. An object
//   without a scroll view gains the attribute all the same, which then stays nil.
// - The scroll view names its owner in `scroll_tracking_owner`, weakly: the owner usually holds
//   the scroll view in its subtree, and a strong reference back would keep both alive for ever.
// - Main thread only, as scroll-wheel events are.
#pragma once

#include "platform/view.hpp"
#include "runtime/object.hpp"

namespace tessarine {

inline constexpr const char* scroll_tracking_log_prefix = "scroll tracking added to ";

// `ScrollTracking extend_object:`; answers the scroll view fed, nullptr when there is none.
std::shared_ptr<platform::View> extend_with_scroll_tracking(const rt::ObjectRef& object);

// Defines `ScrollTracking`.
void init_event_tracking();

}  // namespace tessarine
