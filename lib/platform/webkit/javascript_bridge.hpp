// A JavaScript bridge between a web view's pages and the application (WebViewJavascriptBridge):
// pages send data to the application's message handler and get its replies; the application
// sends data to the page and gets the page's replies.
//
// Contract:
// - Main thread only, as the web views are.
// - bridgeForWebView:webViewDelegate:handler: (class level) makes a bridge and makes it the web
//   view's frame-load, resource-load, policy and UI delegate; on a web view that still has a live
//   bridge in one of those slots it raises RuntimeError. The bridge itself answers only
//   webView:didClearWindowObject:forFrame: (where it gives the frame's page its script side),
//   webView:didFinishLoadForFrame:, webView:didFailLoadWithError:forFrame: and
//   webView:decidePolicyForNavigationAction:request:frame:decisionListener:, and hands each of them
//   on to the web-view delegate it was given when that one answers it (a navigation it does not
//   answer is used). Other callbacks reach the bridge only when its class is given operations for
//   them. The given delegate is not retained, as the web view's delegates are not; nor is the
//   bridge: whoever makes it keeps it.
// - The page side: each page of the web view with scripts enabled has a read-only
//   `window.WebViewJavascriptBridge` before its own scripts run, with send(data, responseCallback)
//   and init(handler), handler(data, responseCallback) receiving what the application sends
//   (messages sent before init wait for it). Messages carry JSON values only: they are written
//   with JSON.stringify and read with the platform's JSON reader, and what reaches the page goes
//   through JSON.parse, so no message is ever run as script. A message longer than 16 MiB of JSON
//   is refused: send throws in the page.
// - The handler is called from the main queue, never inside the page's script, with the data and
//   a reply callable (nil when the page gave no response callback). A reply reaches only the page
//   that sent the message, and nobody once that page has gone; the same holds for the page's
//   replies to what the application sent. send: and send:responseCallback: go to the page the
//   main frame shows at the call (nothing when there is none).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "runtime/object.hpp"

namespace platform {

class Page;
class WebView;
class JavascriptBridgePort;

class WebViewJavascriptBridge : public rt::Object {
 public:
  WebViewJavascriptBridge(const std::shared_ptr<WebView>& view, const rt::Value& delegate, rt::CallableRef handler);

  // Makes the bridge and puts it in the web view's delegate slots.
  static std::shared_ptr<WebViewJavascriptBridge> make(const std::shared_ptr<WebView>& view, const rt::Value& delegate,
                                                       rt::CallableRef handler);

  std::shared_ptr<WebView> web_view() const { return view_.lock(); }
  // The delegate given at construction, or nil once it is gone.
  rt::Value given_delegate() const;
  void send(const rt::Value& data, const rt::Value& response_callback);

  // From the page's port: a message of the page's scripts, already read.
  void received(const std::shared_ptr<JavascriptBridgePort>& port, const rt::Value& message);
  // Gives a newly made page its script side.
  void attach(const std::shared_ptr<Page>& page);
  // The delegate's answer when it answers the selector; nullopt otherwise.
  std::optional<rt::Value> hand_on(rt::Symbol selector, rt::Args args) const;

 private:
  std::weak_ptr<WebView> view_;
  std::weak_ptr<rt::Object> delegate_;
  rt::CallableRef handler_;
  std::vector<std::weak_ptr<JavascriptBridgePort>> ports_;
};

// Registers WebViewJavascriptBridge and its page port. Calls init_webkit first.
void init_javascript_bridge();

}  // namespace platform
