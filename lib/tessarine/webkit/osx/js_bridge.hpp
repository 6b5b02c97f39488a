// The kit's operations on the JavaScript bridge's class (WebViewJavascriptBridge): the web view's
// callbacks that reach a bridge go on to its `web_view_delegate`, the kit's web-view delegate.
//
// Contract:
// - Eleven callbacks are forwarded by name, with the same arguments, answering what the delegate
//   answers; they catch nothing and need `web_view_delegate` set.
// - Every other message the bridge does not handle and the delegate answers goes to the delegate
//   through delegation (`Delegating`, key path `web_view_delegate`), with its info line and its
//   failures reported.
// - The callbacks the bridge library handles itself go to the delegate the bridge was made with.
#pragma once

namespace tessarine {

// Adds the forwarding to WebViewJavascriptBridge; needs the Delegating module. Called by the
// web-view controller's module, which brings the bridge in.
void init_js_bridge();

}  // namespace tessarine
