// WebViewController: a component driving one web view. It loads a URL or the first of a list of
// candidates, goes on with the next candidate when a load fails and shows a placeholder address
// when none is left, runs the caller's success and failure handlers, switches the developer
// extras, gives the web view a download delegate and puts a JavaScript bridge in front of the web
// view's delegate.
//
// Contract:
// - Made with a client and a collaborators dictionary (both required) giving `web_view`, whose
//   frame-load delegate (`delegate`) must be the kit's web-view delegate, or a bridge in front of
//   it. Main thread, as its web view.
// - load_url: skips the nothing entries of a candidate list. It stops the load under way before it
//   hands over its handlers, with the handlers of that load taken away first, so that the stopped
//   load runs neither its own handlers nor the new ones; that stop is on purpose, so it leaves no
//   "no fail handler" warning.
// - A failed load's fallback (the next candidate, queued, or the placeholder) does nothing when
//   a load_url: was sent after the failure, from the caller's fail handler or later: the caller's
//   own load is never replaced by an earlier load's fallback.
// - The callables it hands out hold it weakly; once it is gone they do nothing.
// - `log_level` is :warn, so its info lines are not written.
#pragma once

namespace tessarine {

// The address shown when no candidate could be loaded: the reserved ".invalid" domain names no
// host (RFC 6761).
inline constexpr const char* web_view_placeholder_address = "http://placeholder.invalid/";

// Defines WebViewController, and the JavaScript bridge's forwarding it brings in.
void init_webview_controller();

}  // namespace tessarine
