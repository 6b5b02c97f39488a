// The mix-in `GetUrlHandler`: makes its includer (the application delegate) the receiver of the
// Get-URL Apple Event, and hands each requested URL, by way of the main queue, to the object that
// the includer answers to `url_dispatcher`. Also `url_string` on NSAppleEventDescriptor.
//
// Contract:
// - Including GetUrlHandler also includes GetUrlHandler::InstanceMethods, which adds the
//   application-delegate callback applicationWillFinishLaunching: (it calls register_url_handling).
// - register_url_handling registers the main bundle with Launch Services, logs the result code as a
//   warning and installs the includer as the handler of ('GURL', 'GURL') whatever the code.
// - For each event, getUrl:withReplyEvent: builds one request record, a dictionary with the symbol
//   keys url_event, url and reply_event in this order, logs it, stores its URL in `requested_url`
//   and queues the dispatch step with on_main_async. An event whose direct object is missing or has
//   no string value raises "error extracting url from <event>" before any of that happens. The
//   reply event is carried along untouched.
// - The dispatch step asks `url_dispatcher`; with an answer it queues `on_get_url:` to it with the
//   record (a second main-queue job); without one it logs and queues itself again, without limit.
//   Any exception of those steps is reported with "dispatching <record>" and the request dropped.
// - Main thread only, as the Apple Event manager delivers; nothing is locked.
#pragma once

#include <string>

#include "platform/apple_event.hpp"
#include "runtime/object.hpp"

namespace tessarine::get_url_handler {

void register_url_handling(rt::Object& self);
void get_url(rt::Object& self, const rt::Value& event, const rt::Value& reply_event);
// The text of the direct-object parameter, unchanged (neither trimmed, validated nor decoded).
std::string url_string(const platform::AppleEventDescriptor& event);

}  // namespace tessarine::get_url_handler

namespace tessarine {

// Defines GetUrlHandler and GetUrlHandler::InstanceMethods, and url_string on
// NSAppleEventDescriptor.
void init_get_url_handler();

}  // namespace tessarine
