// The notification helpers on every object: `watch_notification`, `watch_workspace_notification`
// and `send_notification`.
//
// Contract:
// - A notification named N is handled by the observer's operation "handle_" + N + ":". Given a
//   callable, watch_notification (re)makes that operation on the observer alone to call it with
//   the notification; without one, an observer that lacks the operation gets one that, at each
//   delivery, sends "on_" + N + ":" when the observer answers it and else logs the notification
//   at info level; an observer that has it keeps it.
// - Registrations go to the platform's centres (platform/notification.hpp), which hold observers
//   weakly: registering does not keep an observer alive, and a freed one is never called. The
//   operations made here hold their observer only weakly too. Nothing here removes a registration.
// - Notifications are delivered on the posting thread; the helpers keep no state of their own.
#pragma once

#include <memory>
#include <string>

#include "runtime/object.hpp"

namespace platform {
class NotificationCenter;
}

namespace tessarine {

// Answers the observer. A null centre means the default centre.
rt::Value watch_notification(rt::Object& observer, const rt::Value& name, const rt::Value& sender = {},
                             std::shared_ptr<platform::NotificationCenter> center = nullptr,
                             const rt::CallableRef& callable = nullptr);
rt::Value watch_workspace_notification(rt::Object& observer, const rt::Value& name, const rt::Value& sender = {});
// Posts on the default centre; the sender defaults to the poster.
void send_notification(const rt::Value& poster, const rt::Value& name, const rt::Value& user_info,
                       const rt::Value& sender);

// Defines the helpers on every object.
void init_notification_center();

}  // namespace tessarine
