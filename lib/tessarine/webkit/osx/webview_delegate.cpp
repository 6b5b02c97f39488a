/*
 * Defines a Regexp class backed by RE2 and the QLFWebViewDelegate class, which turns WebKit
 * frame-load, resource and policy callbacks into named events. Each callback calls push_event,
 * which first records the event and then acts on it. Recording updates url from a new_url entry
 * and appends the event to the events list. Acting updates state, title and history item under
 * key-value change notification, posts notifications, runs the success or fail handler, and may
 * start a fresh event list through prep_load:. Navigation decisions go through apply_policy:,
 * where the first matching pattern in policies_by_pattern decides use or ignore. Errors raised
 * while acting are reported and logged, not passed back to WebKit.
 */
#include "tessarine/webkit/osx/webview_delegate.hpp"

#include <re2/re2.h>

#include "platform/webkit/url_loading.hpp"
#include "platform/webkit/web_policy.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvo.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/main_thread.hpp"

namespace tessarine {
namespace {

using rt::Args;
using rt::Symbol;
using rt::Value;

const Symbol events_key("events"), redirections_key("redirections"), state_key("state"), url_key("url"),
    title_key("title"), history_item_key("history_item"), web_view_key("web_view"),
    success_handler_key("success_handler"), fail_handler_key("fail_handler"), policies_key("policies_by_pattern");
const Symbol loading("loading"), loaded("loaded"), failed("failed");
const Symbol name_key("name"), data_key("data"), new_url_key("new_url"), from_url_key("from_url"), to_url_key("to_url"),
    action_info_key("action_info"), request_key("request");
const Symbol prep_load_selector("prep_load:"), add_redirect_selector("add_redirect"),
    apply_policy_selector("apply_policy:");

// A nil URL gives an empty string rather than sending absoluteString to nothing.
std::string absolute(const Value& url) {
  return url.is_nil() ? std::string() : rt::send(url, "absoluteString").to_text();
}
std::string request_url(const Value& request) { return absolute(rt::send(request, "URL")); }

// Most state lives in runtime attributes (events, redirections, state, url, title, history item,
// handlers, policy table), read through the accessors defined in init_webview_delegate. Only the
// previous lists and the policy error handler are C++ members.
class WebViewDelegate : public rt::Object {
 public:
  Value self_value() { return Value(self()); }

  void setup(std::optional<rt::DictRef> given) {
    // The options may be absent or null; both cases are treated as an empty dictionary.
    const rt::DictRef options = given && *given ? *given : rt::dict();
    set_attribute(events_key, rt::list());
    // The redirect list exists from the start, so a redirect is never lost for want of it.
    set_attribute(redirections_key, rt::list());
    const Value handler = options->get(Symbol("on_policy_error"));
    // Only a callable on_policy_error is kept; any other value leaves the member null, so a
    // policyImplError event then does nothing.
    policy_error_handler_ = handler.if_callable() ? *handler.if_callable() : nullptr;
  }

  // kvo_change with a value: set the attribute, observers told.
  void kvo_change(Symbol key, const Value& value) { set_attribute(key, value); }
  // kvo_change with a change: run it between the will-change and did-change of the key.
  template <class F>
  void kvo_change_by(Symbol key, F&& change) {
    rt::change(*this, key, std::forward<F>(change));
  }

  void push_event(const std::string& name, std::optional<rt::DictRef> given) {
    const rt::DictRef data = given && *given ? *given : rt::dict();
    const Value self = self_value();
    // The record is made before acting, so the event is kept even when act throws, and act already
    // sees it as the last event.
    const rt::DictRef record = record_event(name, data);
    try {
      // Any exception from act, including one from a caller's success or fail handler, stops here:
      // it is reported together with this event's record and goes no further.
      act(name, data);
    } catch (const std::exception& e) {
      pe_report(self, exception_value(e), "while handling WebView events.");
      pe_log(self, "event log: " + Value(record).inspect());
    }
  }

  // Records the event without acting on it; answers the record.
  rt::DictRef record_event(const std::string& name, const rt::DictRef& data) {
    if (const Value new_url = data->get(new_url_key); new_url.truthy()) kvo_change(url_key, new_url);
    auto record = rt::dict({{url_key, field(url_key)}, {name_key, name}, {data_key, data}});
    pe_debug(self_value(), "webview event: " + Value(record).inspect());
    field(events_key).as_list()->push(record);
    return record;
  }

  // The argument is ignored. The outgoing lists are kept so that redirect_info can still show the
  // last load's redirects.
  void prep_load(const Value&) {
    pe_trace(self_value());
    previous_events_ = field(events_key);
    previous_redirections_ = field(redirections_key);
    // With the debug switch on, the lists are not replaced, and events accumulate across loads.
    if (debug_switch()) return;
    kvo_change(events_key, rt::list());
    kvo_change(redirections_key, rt::list());
  }

  void add_redirect() {
    // Nothing recorded yet, or a last event without a source: no redirect to add.
    const rt::ListRef events = field(events_key).as_list();
    if (events->items.empty()) return;
    // The redirect event is recorded before act runs, so the last event is the redirect itself,
    // and its from_url is what gets added.
    const rt::DictRef* last = events->items.back().if_dict();
    const Value event_data = last ? (*last)->get(data_key) : Value();
    const Value from = event_data.if_dict() ? event_data.as_dict()->get(from_url_key) : Value();
    if (!from.truthy()) return;
    kvo_change_by(redirections_key, [&] { field(redirections_key).as_list()->push(from); });
  }

  std::string redirect_info() const {
    // Uses the redirections saved by the latest prep_load:, not the current list; before any
    // prep_load: that part is empty.
    return field(url_key).to_text() + ": " + (previous_redirections_.is_nil() ? "" : previous_redirections_.inspect());
  }

  void apply_policy(const std::string& url, const Value& listener) {
    const Value self = self_value();
    const Value policies = field(policies_key);
    if (const rt::DictRef* table = policies.if_dict()) {
      // The first pattern in the table's iteration order that matches decides, and the loop
      // returns after it.
      for (const auto& [pattern, policy] : **table) {
        if (!url_pattern_matches(pattern, url)) continue;
        // A callable policy gets the URL and the listener and must answer the listener itself. If
        // it raises, the navigation is ignored.
        if (const rt::CallableRef* fn = policy.if_callable()) {
          try {
            (*fn)->call(std::array<Value, 2>{url, listener});
          } catch (const std::exception& e) {
            pe_report(self, exception_value(e), "policy for " + url + " raised; ignoring the navigation.");
            rt::send(listener, "ignore");
          }
        } else if (policy == Value(Symbol("load"))) {
          rt::send(listener, "use");
        } else if (policy == Value(Symbol("ignore"))) {
          pe_log(self, "policy for " + url + ": ignore");
          rt::send(listener, "ignore");
        } else {
          pe_report(self, rt::RuntimeError("unknown policy " + policy.inspect() + " for " + url).to_value(),
                    "ignoring the navigation.");
          rt::send(listener, "ignore");
        }
        return;
      }
    }
    // With no table, or no matching pattern, the navigation goes ahead.
    pe_log(self, "no matching policy for " + url + ", using default policy");
    rt::send(listener, "use");
  }

 private:
  void notify(const char* name, const Value& user_info) {
    // Posted by sending send_notification to the delegate itself, with the name as a string.
    rt::send(self_value(), "send_notification", std::string(name), user_info);
  }
  void set_state(Symbol state) {
    kvo_change_by(state_key, [&] { set_field(state_key, state); });
  }
  void run_handler(Symbol key, const Value& url) {
    // Cleared before the call: a handler runs at most once per setting, even when it re-enters
    // the delegate (by stopping the load) or raises, and the handlers it sets stay.
    const Value handler = field(key);
    // Both handlers are cleared whichever one runs. After a success, a later failure of the same
    // load finds no fail handler and is warned about.
    set_attribute(success_handler_key, Value());
    set_attribute(fail_handler_key, Value());
    if (const rt::CallableRef* fn = handler.if_callable()) (*fn)->call(std::array<Value, 1>{url});
  }

  void act(const std::string& name, const rt::DictRef& data) {
    const Value self = self_value();
    const Value url = field(url_key);
    // Event names not handled here, such as didCommitLoad or the resource events, are only
    // recorded.
    if (name == "decidePolicyForNavigation") {
      const Value info = data->get(action_info_key);
      const Value type =
          info.if_dict() ? info.as_dict()->get(std::string(platform::WebActionNavigationTypeKey)) : Value();
      pe_debug(self, "decidePolicyForNavigation " + Value(data).inspect() + " : action is " + type.to_text() + ".");
      // The navigation type from the action info is compared as an integer with WebKit's
      // link-clicked constant.
      if (type == Value(static_cast<int>(platform::WebNavigationTypeLinkClicked))) {
        pe_debug(self, "link nav.");
        rt::send(self, "debug:", rt::dict({{Symbol("msg"), "link nav"}, {Symbol("data"), data}}));
        notify(Link_navigation_notification, data->get(new_url_key));
      }
      // Sent, so that an operation redefined on the delegate or its subclass takes effect.
      if (field(state_key) != Value(loading)) rt::send(self, prep_load_selector, url);
      const Value web_view = field(web_view_key);
      const Value item = web_view.is_nil() ? Value() : rt::send(rt::send(web_view, "backForwardList"), "currentItem");
      // The history item is set only when it differs, so observers are not notified of unchanged
      // items.
      if (item != field(history_item_key)) kvo_change(history_item_key, item);
    } else if (name == "willSendRequestForRedirectResponse" || name == "willPerformClientRedirect") {
      rt::send(self, add_redirect_selector);
    } else if (name == "didStartProvisionalLoad") {
      // Entering loading here is what makes later navigation decisions skip prep_load:. Redirects
      // within one load therefore accumulate in the same lists until the load ends as loaded or
      // failed.
      if (field(state_key) != Value(loading)) kvo_change(state_key, loading);
      pe_log(self, url.to_text() + " started provisional load");
      notify(Load_request_notification, url);
    } else if (name == "didReceiveTitle") {
      const Value title = data->get(title_key);
      kvo_change_by(title_key, [&] { set_field(title_key, title); });
      notify(Title_received_notification, rt::dict({{url_key, url}, {title_key, title}}));
    } else if (name == "didFinishLoadMainFrame") {
      // The state change and notification come before the success handler, so the handler already
      // sees the loaded state.
      set_state(loaded);
      notify(Url_load_finished_notification, url);
      run_handler(success_handler_key, url);
      if (debug_switch())
        pe_warn(self, "finished loading " + url.to_text() + ". events: " + field(events_key).inspect());
    } else if (name == "provisionalLoadFailed" || name == "loadFailed") {
      set_state(failed);
      // The failure event was just recorded, so the events list is not empty here.
      pe_log(self, field(events_key).as_list()->items.back().inspect());
      // A callable that does nothing, set as the fail handler, is enough to keep this warning
      // away.
      if (!field(fail_handler_key).is(rt::Kind::callable)) pe_warn(self, "no fail handler set for " + url.to_text());
      run_handler(fail_handler_key, url);
    } else if (name == "policyImplError") {
      // The handler gets the delegate's url attribute.
      if (policy_error_handler_) policy_error_handler_->call(std::array<Value, 1>{url});
    }
  }

  // Nil until the first prep_load:.
  Value previous_events_;
  Value previous_redirections_;
  rt::CallableRef policy_error_handler_;
};

using Delegate = WebViewDelegate;

// Compares the frame with the web view's main frame by equality of the values sent back.
bool is_main_frame(const Value& web_view, const Value& frame) { return rt::send(web_view, "mainFrame") == frame; }
std::string web_view_url(const Value& web_view) { return rt::send(web_view, "url").to_text(); }
rt::DictRef data(std::initializer_list<rt::Dict::Entry> entries) { return rt::dict(entries); }

// Defines a callback that records `event` (for the main frame only when `main_only`) with no data.
void define_plain(rt::Class& cls, const char* selector, const char* event, bool main_only) {
  const std::string name = event;
  cls.define_method(Symbol(selector), [name, main_only](rt::Object& self, Args args, const Value&) -> Value {
    if (!main_only || is_main_frame(args[0], args.back())) rt::receiver<Delegate>(self).push_event(name, data({}));
    return {};
  });
}

}  // namespace

// Quiet keeps RE2 from logging. An invalid pattern throws ArgumentError with RE2's message when
// the Regexp is made, not when it is matched.
Regexp::Regexp(const std::string& source) : source_(source), re_(std::make_unique<re2::RE2>(source, re2::RE2::Quiet)) {
  if (!re_->ok()) throw rt::ArgumentError("invalid regular expression /" + source + "/: " + re_->error());
}

Regexp::~Regexp() = default;

// PartialMatch is unanchored: the pattern may match anywhere in the text.
bool Regexp::search(const std::string& text) const { return re2::RE2::PartialMatch(text, *re_); }

bool url_pattern_matches(const rt::Value& pattern, const std::string& url) {
  if (const auto* regexp = pattern.if_a<Regexp>()) return regexp->search(url);
  if (const std::string* text = pattern.if_text()) return url.find(*text) != std::string::npos;
  return false;
}

void init_webview_delegate() {
  rt::Class& regexp = rt::define_class<Regexp>("Regexp");
  regexp.set_factory(rt::factory<Regexp, std::string>());
  regexp.def("source", &Regexp::source);
  regexp.def("match?", [](Regexp& self, std::string text) { return self.search(text); });

  rt::Class& cls = rt::define_class<Delegate>("QLFWebViewDelegate");
  // These keys get getters only; the delegate's own code changes them.
  for (const Symbol key : {events_key, redirections_key, state_key, url_key, title_key, history_item_key})
    cls.def(key, [key](rt::Object& self) { return self.field(key); });
  // These keys also get a setter named key=, which goes through set_attribute.
  for (const Symbol key : {web_view_key, success_handler_key, fail_handler_key, policies_key}) {
    cls.def(key, [key](rt::Object& self) { return self.field(key); });
    cls.def(Symbol(key.name() + "="), [key](rt::Object& self, const Value& value) { self.set_attribute(key, value); });
  }
  cls.def("setup:", &Delegate::setup);
  cls.def("push_event:", &Delegate::push_event);
  cls.def(prep_load_selector, &Delegate::prep_load);
  cls.def(add_redirect_selector, &Delegate::add_redirect);
  cls.def("redirect_info", &Delegate::redirect_info);

  cls.define_method("webView:didStartProvisionalLoadForFrame:", [](rt::Object& self, Args args, const Value&) -> Value {
    if (is_main_frame(args[0], args[1]))
      rt::receiver<Delegate>(self).push_event("didStartProvisionalLoad", data({{url_key, rt::send(args[0], "url")}}));
    return {};
  });
  cls.define_method("webView:identifierForInitialRequest:fromDataSource:",
                    [](rt::Object& self, Args args, const Value&) {
                      pe_debug(self.self_value(),
                               "initial request: " + args[1].to_text() + ", for mainFrameURL " + web_view_url(args[0]));
                      // Answers the identifier unchanged, so WebKit keeps using its own identifier
                      // for the resource.
                      return args[1];
                    });
  cls.define_method("webView:didReceiveTitle:forFrame:", [](rt::Object& self, Args args, const Value&) -> Value {
    pe_debug(self.self_value(), "received title " + args[1].to_text());
    if (is_main_frame(args[0], args[2]))
      rt::receiver<Delegate>(self).push_event("didReceiveTitle", data({{title_key, args[1]}}));
    return {};
  });
  define_plain(cls, "webView:didCommitLoadForFrame:", "didCommitLoad", true);
  define_plain(cls, "webView:didClearWindowObject:forFrame:", "didClearWindowObject", true);
  cls.define_method("webView:resource:didFinishLoadingFromDataSource:", [](rt::Object& self, Args args, const Value&) {
    // Resources of every frame are recorded; act does nothing with them.
    rt::receiver<Delegate>(self).push_event("didFinishLoadingResource", data({{Symbol("resource"), args[1]}}));
    return Value();
  });
  // Only the main frame's finish becomes didFinishLoadMainFrame, which sets loaded and runs the
  // success handler.
  define_plain(cls, "webView:didFinishLoadForFrame:", "didFinishLoadMainFrame", true);
  define_plain(cls, "webView:didChangeLocationWithinPageForFrame:", "didChangeLocationWithinPage", false);
  cls.define_method("webView:resource:willSendRequest:redirectResponse:fromDataSource:",
                    [](rt::Object& self, Args args, const Value&) {
                      // With no redirect response, from is nil and add_redirect: adds nothing.
                      const Value from = args[3].is_nil() ? Value() : Value(absolute(rt::send(args[3], "URL")));
                      const std::string to = request_url(args[2]);
                      // Only requests for the web view's current URL are recorded; all requests
                      // are answered unchanged, so loading goes on.
                      if (to == web_view_url(args[0]))
                        rt::receiver<Delegate>(self).push_event("willSendRequestForRedirectResponse",
                                                                data({{from_url_key, from}, {to_url_key, to}}));
                      return args[2];
                    });
  cls.define_method("webView:willPerformClientRedirectToURL:delay:fireDate:forFrame:", [](rt::Object& self, Args args,
                                                                                          const Value&) {
    rt::receiver<Delegate>(self).push_event(
        "willPerformClientRedirect", data({{from_url_key, rt::send(args[0], "url")}, {to_url_key, absolute(args[1])}}));
    return Value();
  });
  define_plain(cls, "webView:didCancelClientRedirectForFrame:", "didCancelClientRedirect", true);
  define_plain(cls, "webView:didReceiveServerRedirectForProvisionalLoadForFrame:", "didReceiveServerRedirect", true);
  cls.define_method("webView:createWebViewWithRequest:", [](rt::Object& self, Args args, const Value&) {
    rt::receiver<Delegate>(self).push_event("createWebViewWithRequest", data({{Symbol("new_request"), args[1]}}));
    // Answers the web view that asked.
    return args[0];
  });
  define_plain(cls, "webViewShow:", "webViewShow", false);
  // Window callbacks from the page are answered with nothing, and the view is reported as not
  // resizable.
  cls.define_method("webView:setFrame:", [](rt::Object&, Args, const Value&) { return Value(); });
  cls.define_method("webViewClose:", [](rt::Object&, Args, const Value&) { return Value(); });
  cls.define_method("webViewIsResizable:", [](rt::Object&, Args, const Value&) { return Value(false); });
  // Every frame's failure is recorded; only the main frame's ends the load: a page stays loaded
  // when one of its frames (an advertisement, say) fails.
  for (const auto& [selector, event] :
       {std::pair{"webView:didFailProvisionalLoadWithError:forFrame:", "provisionalLoadFailed"},
        std::pair{"webView:didFailLoadWithError:forFrame:", "loadFailed"}}) {
    const std::string name = event;
    cls.define_method(Symbol(selector), [name](rt::Object& self, Args args, const Value&) -> Value {
      auto& delegate = static_cast<Delegate&>(self);
      if (is_main_frame(args[0], args[2]))
        delegate.push_event(name, data({}));
      else
        delegate.record_event(name, data({}));
      return {};
    });
  }

  cls.def(apply_policy_selector, &Delegate::apply_policy);
  cls.define_method(
      "webView:decidePolicyForNavigationAction:request:frame:decisionListener:",
      [](rt::Object& self, Args args, const Value&) {
        auto& delegate = rt::receiver<Delegate>(self);
        // Only main-frame decisions are recorded, but every frame's request goes through the
        // policy table.
        if (is_main_frame(args[0], args[3])) {
          const Value info = args[1];
          const Value original =
              info.if_dict() ? info.as_dict()->get(std::string(platform::WebActionOriginalURLKey)) : Value();
          // When the original URL is missing, this text is truthy, so record_event also sets url
          // to it.
          const Value new_url = original.is_nil() ? Value("no WebActionOriginalURLKey") : Value(absolute(original));
          delegate.push_event("decidePolicyForNavigation",
                              data({{action_info_key, info}, {new_url_key, new_url}, {request_key, args[2]}}));
        }
        // Sent rather than called, so an apply_policy: redefined on the delegate or its subclass
        // takes effect. The request's URL is what is matched.
        rt::send(self.self_value(), apply_policy_selector, request_url(args[2]), args[4]);
        return Value();
      });
  cls.define_method(
      "webView:decidePolicyForNewWindowAction:request:newFrameName:decisionListener:",
      [](rt::Object& self, Args args, const Value&) {
        rt::receiver<Delegate>(self).push_event("decidePolicyForNewWindow", data({{action_info_key, args[1]}}));
        // New-window actions are always allowed once recorded.
        rt::send(args[4], "use");
        return Value();
      });
  cls.define_method(
      "webView:decidePolicyForMIMEType:request:frame:decisionListener:", [](rt::Object& self, Args args, const Value&) {
        if (is_main_frame(args[0], args[3]))
          rt::receiver<Delegate>(self).push_event("policyForMimeType", data({{Symbol("mimeType"), args[1]}}));
        const bool shown = rt::send(Value(rt::class_named("WebView").self()), "canShowMIMEType:", args[1]).truthy();
        // A MIME type that WebView cannot show is downloaded instead of displayed.
        rt::send(args[4], shown ? "use" : "download");
        return Value();
      });
  cls.define_method("webView:unableToImplementPolicyWithError:frame:", [](rt::Object& self, Args args, const Value&) {
    pe_warn(self.self_value(), "unable to implement policy. " + args[1].to_text());
    const Value info = rt::send(args[1], "userInfo");
    // The failing URL string from the error's user info goes into the event's data.
    const Value failing =
        info.if_dict() ? info.as_dict()->get(std::string(platform::NSErrorFailingURLStringKey)) : Value();
    rt::receiver<Delegate>(self).push_event("policyImplError", data({{Symbol("error"), args[1]}, {url_key, failing}}));
    return Value();
  });
}

}  // namespace tessarine
