/*
 * Connects a web view's pages to the application through one JavascriptBridgePort per page. When a
 * frame's window object is cleared, the bridge makes a port, sets it as a window property and runs
 * the page-side script, which keeps the port in a closure and deletes the property. Page messages
 * come in through post:, are read as JSON and handled on a later main-queue turn: a reply goes to
 * the port's waiting callbacks, anything else goes to the bridge's handler. Application sends go
 * to the port of the main frame's page and reach the page through _handleMessageFromApp. Bridge,
 * ports, view, page and delegate point at each other only weakly.
 */
#include "platform/webkit/javascript_bridge.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/dispatch_queue.hpp"
#include "platform/json.hpp"
#include "platform/webkit/page.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {

// A page's way to its bridge: the only object the page's script side holds. The page keeps it
// until the page closes, and nothing else holds it for long, so what is meant for a page that
// has gone finds no port.
class JavascriptBridgePort : public rt::Object {
 public:
  // 16 << 20 bytes is 16 MiB; the error text shifts it back by 20 to print 16.
  static constexpr std::size_t max_message_bytes = std::size_t(16) << 20;

  JavascriptBridgePort(std::weak_ptr<WebViewJavascriptBridge> bridge, std::weak_ptr<Page> page)
      : bridge_(std::move(bridge)), page_(std::move(page)) {}

  std::shared_ptr<Page> page() const { return page_.lock(); }

  // post: from the page's scripts: one message as JSON text.
  void post(const std::string& json) {
    // The size is checked before json_read, so oversized text is never parsed; call_script_method
    // turns this throw into a script exception, which is how the page's send throws.
    if (json.size() > max_message_bytes)
      throw rt::ArgumentError("a bridge message may not be longer than " + std::to_string(max_message_bytes >> 20) +
                              " MiB");
    const rt::Value message = json_read(json);
    // Valid JSON that is not an object, such as an array or a number, is dropped without error.
    if (!message.if_dict()) return;
    const auto port = std::static_pointer_cast<JavascriptBridgePort>(self());
    // Deferring to the main queue keeps the handler from running inside the page's script. The
    // port is captured weakly, so a message whose page closed before this turn is dropped.
    DispatchQueue::main().post([weak_port = std::weak_ptr<JavascriptBridgePort>(port), bridge = bridge_, message] {
      const auto port = weak_port.lock();
      if (!port) return;
      // A responseId marks the page's reply to an application send; anything else is a new message
      // for the handler.
      if (const rt::Value id = message.as_dict()->get("responseId"); !id.is_nil()) {
        port->answered(id, message.as_dict()->get("responseData"));
      } else if (const auto live = bridge.lock()) {
        live->received(port, message);
      }
    });
  }

  // Hands a message to the page's script side.
  void deliver(const rt::DictRef& message) {
    const auto page = page_.lock();
    if (!page) return;
    // json_string makes the JSON text a string literal, so the page reads it with JSON.parse and
    // never runs it as script.
    page->evaluate("WebViewJavascriptBridge._handleMessageFromApp(" + json_string(json_write(message)) + ")");
  }

  // Keeps the application's response callback until the page answers; answers the message's id.
  std::int64_t expect_answer(rt::CallableRef callback) {
    // Ids start at 1 and grow per port, so each entry in answers_ is unique until the page answers
    // it.
    const std::int64_t id = next_id_++;
    answers_[id] = std::move(callback);
    return id;
  }

 private:
  void answered(const rt::Value& id, const rt::Value& data) {
    // Ids that are not integers, are unknown or have already been answered are ignored.
    if (!id.is(rt::Kind::integer)) return;
    const auto it = answers_.find(id.as_int());
    if (it == answers_.end()) return;
    const rt::CallableRef callback = it->second;
    // The entry is erased before the call, so a second reply with the same id finds nothing, and a
    // callback that sends again does not touch a live iterator.
    answers_.erase(it);
    callback->call({&data, 1});
  }

  std::weak_ptr<WebViewJavascriptBridge> bridge_;
  std::weak_ptr<Page> page_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, rt::CallableRef> answers_;
};

namespace {

// These are the delegate selectors the bridge answers. post_selector is the one selector of the
// port left visible to scripts.
const rt::Symbol did_clear_window_object("webView:didClearWindowObject:forFrame:");
const rt::Symbol did_finish("webView:didFinishLoadForFrame:");
const rt::Symbol did_fail("webView:didFailLoadWithError:forFrame:");
const rt::Symbol decide_navigation("webView:decidePolicyForNavigationAction:request:frame:decisionListener:");
const rt::Symbol post_selector("post:");

// The window property the port is handed over in; the script side takes it and removes it before
// any of the page's own scripts run.
constexpr const char* port_property = "__webViewJavascriptBridgePort";

// The page's script side. Page scripts see only `send`, `init` and the receiving end the
// application calls; the port stays inside the closure.
constexpr const char* page_side = R"JS((function (port) {
  'use strict';
  var handler = null, waiting = [], callbacks = {}, nextId = 1;
  function post(message) { port.post(JSON.stringify(message)); }
  function deliver(message) {
    var reply;
    if (message.callbackId !== undefined) {
      reply = function (data) {
        post({ responseId: message.callbackId, responseData: data === undefined ? null : data });
      };
    }
    handler(message.data, reply);
  }
  var bridge = {
    send: function (data, responseCallback) {
      var message = { data: data === undefined ? null : data };
      if (typeof responseCallback === 'function') {
        message.callbackId = nextId++;
        callbacks[message.callbackId] = responseCallback;
      }
      post(message);
    },
    init: function (messageHandler) {
      if (typeof messageHandler !== 'function') return;
      handler = messageHandler;
      var queued = waiting;
      waiting = [];
      queued.forEach(deliver);
    }
  };
  Object.defineProperty(bridge, '_handleMessageFromApp', { value: function (json) {
    var message = JSON.parse(json);
    if (message.responseId !== undefined) {
      var callback = callbacks[message.responseId];
      delete callbacks[message.responseId];
      if (callback) callback(message.responseData);
    } else if (handler) {
      deliver(message);
    } else {
      waiting.push(message);
    }
  } });
  Object.freeze(bridge);
  Object.defineProperty(window, 'WebViewJavascriptBridge', { value: bridge, enumerable: true });
})(window.__webViewJavascriptBridgePort);
delete window.__webViewJavascriptBridgePort;)JS";

// Nil or a value that is not a WebView gives nullptr; make then touches no delegate slots.
std::shared_ptr<WebView> web_view_of(const rt::Value& value) {
  const auto* view = value.if_a<WebView>();
  return view ? std::static_pointer_cast<WebView>(const_cast<WebView*>(view)->self()) : nullptr;
}

// A bridge callback: the bridge's own part, then the given delegate's answer.
template <class Own>
void define_callback(rt::Class& cls, rt::Symbol selector, Own own) {
  // The bridge's own part runs before the given delegate hears the callback, so on
  // didClearWindowObject the page has its script side first. A selector the delegate does not
  // answer returns nil.
  cls.define_method(selector, [selector, own](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
    auto& bridge = rt::receiver<WebViewJavascriptBridge>(self);
    own(bridge, args);
    return bridge.hand_on(selector, args).value_or(rt::Value());
  });
}

}  // namespace

WebViewJavascriptBridge::WebViewJavascriptBridge(const std::shared_ptr<WebView>& view, const rt::Value& delegate,
                                                 rt::CallableRef handler)
    : view_(view), handler_(std::move(handler)) {
  // Only an object delegate is kept, and only weakly. Any other value leaves given_delegate nil.
  if (const rt::ObjectRef* object = delegate.if_object()) delegate_ = *object;
}

std::shared_ptr<WebViewJavascriptBridge> WebViewJavascriptBridge::make(const std::shared_ptr<WebView>& view,
                                                                       const rt::Value& delegate,
                                                                       rt::CallableRef handler) {
  // All four slots are checked before any is set, so a refused second bridge leaves the view's
  // delegates unchanged.
  constexpr WebView::Delegate slots[] = {WebView::Delegate::frame_load, WebView::Delegate::resource_load,
                                         WebView::Delegate::policy, WebView::Delegate::ui};
  // A second bridge would hand the page a second port beside the first one's.
  if (view)
    for (const auto slot : slots)
      if (const rt::Value current = view->delegate(slot); current.if_a<WebViewJavascriptBridge>())
        throw rt::RuntimeError("the web view already has a JavaScript bridge");
  auto bridge = rt::make<WebViewJavascriptBridge>(view, delegate, std::move(handler));
  if (view)
    for (const auto slot : slots) view->set_delegate(slot, rt::Value(bridge));
  return bridge;
}

rt::Value WebViewJavascriptBridge::given_delegate() const {
  const auto object = delegate_.lock();
  return object ? rt::Value(object) : rt::Value();
}

std::optional<rt::Value> WebViewJavascriptBridge::hand_on(rt::Symbol selector, rt::Args args) const {
  const rt::Value target = given_delegate();
  // Returns nullopt both when the delegate has gone and when it does not respond, so callers fall
  // back to their own default.
  if (target.is_nil() || !rt::responds_to(target, selector)) return std::nullopt;
  return rt::send_args(target, selector, args);
}

void WebViewJavascriptBridge::attach(const std::shared_ptr<Page>& page) {
  const auto view = view_.lock();
  // With scripts disabled the page gets no port and no window.WebViewJavascriptBridge.
  if (!page || !view || !view->preferences()->java_script_enabled()) return;
  // Expired ports are pruned here, so ports_ grows only with pages still open.
  std::erase_if(ports_, [](const auto& weak) { return weak.expired(); });
  const auto port =
      rt::make<JavascriptBridgePort>(std::static_pointer_cast<WebViewJavascriptBridge>(self()), std::weak_ptr(page));
  ports_.push_back(port);
  // The property must be set before page_side runs, because that script reads it and then deletes
  // it. to_js keeps the port in the page's script objects, and the page owns it from then on.
  page->set_window_property(port_property, rt::Value(port));
  page->evaluate(page_side);
}

void WebViewJavascriptBridge::received(const std::shared_ptr<JavascriptBridgePort>& port, const rt::Value& message) {
  // Without a handler, page messages are dropped and no reply is ever sent.
  if (!handler_) return;
  const rt::DictRef& fields = message.as_dict();
  rt::Value reply;
  if (const rt::Value id = fields->get("callbackId"); !id.is_nil()) {
    // The reply holds the port weakly and does nothing once the page has gone. Called with no
    // argument, it sends nil as responseData.
    reply = rt::callable([weak = std::weak_ptr(port), id](rt::Args args) {
      if (const auto port = weak.lock())
        port->deliver(rt::dict({{"responseId", id}, {"responseData", args.empty() ? rt::Value() : args[0]}}));
    });
  }
  const rt::Value call_args[] = {fields->get("data"), reply};
  handler_->call(call_args);
}

void WebViewJavascriptBridge::send(const rt::Value& data, const rt::Value& response_callback) {
  const auto view = view_.lock();
  // Only the main frame's current page can receive; other frames' pages get nothing from send.
  const auto page = view ? view->main_frame()->page() : nullptr;
  if (!page) return;
  // Finds no port when scripts were disabled or attach has not yet run for this page; the send is
  // then dropped.
  const auto it = std::find_if(ports_.begin(), ports_.end(), [&](const auto& weak) {
    const auto port = weak.lock();
    return port && port->page() == page;
  });
  if (it == ports_.end()) return;
  const auto port = it->lock();
  const rt::DictRef message = rt::dict({{"data", data}});
  // A response callback that is not callable adds no callbackId, so the page's handler gets no
  // reply function.
  if (const rt::CallableRef* callback = response_callback.if_callable())
    message->set("callbackId", port->expect_answer(*callback));
  port->deliver(message);
}

void init_javascript_bridge() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_webkit();

    rt::Class& port = rt::define_class<JavascriptBridgePort>("WebViewJavascriptBridgePort");
    port.def("post:", &JavascriptBridgePort::post);
    // Every selector except post: is excluded, so scripts see only post.
    port.def_class("isSelectorExcludedFromWebScript:",
                   [](rt::Object&, const rt::Value& selector) { return rt::to_selector(selector) != post_selector; });
    // Every selector is named "post", but only post: passes the exclusion above.
    port.def_class("webScriptNameForSelector:", [](rt::Object&, const rt::Value&) { return rt::Value("post"); });

    rt::Class& cls = rt::define_class<WebViewJavascriptBridge>("WebViewJavascriptBridge");
    cls.def_class("bridgeForWebView:webViewDelegate:handler:", [](rt::Object&, const rt::Value& view,
                                                                  const rt::Value& delegate, const rt::Value& handler) {
      const rt::CallableRef* callable = handler.if_callable();
      // A non-callable handler becomes an empty CallableRef, and received then drops every page
      // message.
      return WebViewJavascriptBridge::make(web_view_of(view), delegate, callable ? *callable : rt::CallableRef());
    });
    cls.def("webView", &WebViewJavascriptBridge::web_view);
    // Sending nil as the response callback means no callbackId is attached.
    cls.def("send:", [](WebViewJavascriptBridge& self, const rt::Value& data) { self.send(data, rt::Value()); });
    cls.def("send:responseCallback:", &WebViewJavascriptBridge::send);

    define_callback(cls, did_clear_window_object, [](WebViewJavascriptBridge& self, rt::Args args) {
      // args[2] is the frame; a frame that is not a WebFrame gets no port.
      if (const auto* frame = args[2].if_a<WebFrame>()) self.attach(frame->page());
    });
    // These have no own part; defining them makes the bridge answer these selectors so it can hand
    // them on.
    define_callback(cls, did_finish, [](WebViewJavascriptBridge&, rt::Args) {});
    define_callback(cls, did_fail, [](WebViewJavascriptBridge&, rt::Args) {});
    // Defined directly, not through define_callback, because an unanswered navigation must still
    // get a decision.
    cls.define_method(decide_navigation, [](rt::Object& self, rt::Args args, const rt::Value&) -> rt::Value {
      // A navigation nobody decides would never load: undecided by the delegate, it is used.
      if (const auto answer = rt::receiver<WebViewJavascriptBridge>(self).hand_on(decide_navigation, args))
        return *answer;
      // args[4] is the decision listener; telling it "use" lets the load go on.
      rt::send(args[4], "use");
      return {};
    });
  });
}

}  // namespace platform
