/*
 * Routes the web-view callbacks a bridge receives on to the object in its web_view_delegate field.
 * It mixes Delegating into the bridge class's metaclass and registers web_view_delegate as the
 * delegator key. It then defines a getter and setter over that field and one forwarding method per
 * selector in the table. Each forwarder passes the stored delegate, its own selector and the
 * unchanged arguments to forward_guarded, and answers what that answers.
 */
#include "tessarine/webkit/osx/js_bridge.hpp"

#include "platform/webkit/javascript_bridge.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/delegating.hpp"

namespace tessarine {
namespace {

const rt::Symbol web_view_delegate_key("web_view_delegate");

// In the order they are defined.
constexpr const char* forwarded[] = {
    "webView:didStartProvisionalLoadForFrame:",
    "webView:didFailProvisionalLoadWithError:forFrame:",
    "webView:didReceiveTitle:forFrame:",
    "webView:decidePolicyForMIMEType:request:frame:decisionListener:",
    "webView:willPerformClientRedirectToURL:delay:fireDate:forFrame:",
    "webView:didCancelClientRedirectForFrame:",
    "webView:didReceiveServerRedirectForProvisionalLoadForFrame:",
    "webView:createWebViewWithRequest:",
    "webViewShow:",
    "webView:decidePolicyForNewWindowAction:request:newFrameName:decisionListener:",
    "webView:unableToImplementPolicyWithError:frame:",
};

}  // namespace

void init_js_bridge() {
  platform::init_javascript_bridge();
  rt::Class& cls = rt::class_named("WebViewJavascriptBridge");
  cls.metaclass().include(*rt::find_module("Delegating"));
  cls.send("def_delegator", web_view_delegate_key);
  cls.def(web_view_delegate_key, [](rt::Object& self) { return self.field(web_view_delegate_key); });
  cls.def("web_view_delegate=",
          [](rt::Object& self, const rt::Value& delegate) { self.set_attribute(web_view_delegate_key, delegate); });
  for (const char* name : forwarded) {
    const rt::Symbol selector(name);
    // The selector is captured by value: the local Symbol ends with each loop pass, while the
    // method keeps forwarding under that one name.
    cls.define_method(selector, [selector](rt::Object& self, rt::Args args, const rt::Value&) {
      return forward_guarded(self, self.field(web_view_delegate_key), selector, args);
    });
  }
}

}  // namespace tessarine
