#include "tessarine/webkit/osx/webview_controller.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/url.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/component/component.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/legacy/string_idioms.hpp"
#include "tessarine/webkit/osx/js_bridge.hpp"

namespace tessarine {
namespace {

using rt::Args;
using rt::Symbol;
using rt::Value;

const Symbol web_view_key("web_view"), download_delegate_key("download_delegate"), bridge_key("bridge"), h2_key("h2"),
    procs_holder_key("procs_holder"), downloads_path_key("downloads_path"), fail_handler_key("fail_handler"),
    success_handler_key("success_handler"), load_count_key("load_count");
const Symbol load_url_selector("load_url:"), default_fail_handler_selector("default_fail_handler:"),
    default_success_handler_selector("default_success_handler"), init_bridge_selector("init_bridge:");

class WebViewController : public Component {
 public:
  using Component::Component;
};

// A callable the controller hands out, holding it weakly (some end up in its own fields). `body`
// gets the controller and the arguments; once the controller is gone the callable does nothing
// and answers nothing: the loads, fallbacks and messages it would have handled are nobody's.
template <class F>
Value weakly(rt::Object& self, F body) {
  return rt::callable([weak = std::weak_ptr<rt::Object>(self.self()), body = std::move(body)](Args args) -> Value {
    const auto controller = weak.lock();
    if (!controller) return {};
    if constexpr (std::is_void_v<std::invoke_result_t<F, rt::Object&, Args>>) {
      body(*controller, args);
      return {};
    } else {
      return body(*controller, args);
    }
  });
}

void call(const Value& callable, const Value& argument) { rt::callable_from(callable)->call({&argument, 1}); }

Value first_argument(Args args) { return args.empty() ? Value() : args[0]; }

Value option(const Value& options, Symbol key) { return options.is_nil() ? Value() : options.as_dict()->get(key); }

// Counts the loads started through load_url:, so that a fallback can tell whether the caller has
// started another load since the failure that queued it.
Value load_count(const rt::Object& self) { return self.field(load_count_key); }

// Stops the load under way on purpose: its failure runs neither its own handlers nor anyone
// else's, and is no "no fail handler" warning, since the delegate is given a handler that takes it.
void stop_loading(rt::Object& self) {
  const Value delegate = rt::send(self.field(web_view_key), "delegate");
  const Value take_the_stop = rt::callable([](Args) {});
  rt::send(delegate, "success_handler=", Value());
  rt::send(delegate, "fail_handler=", take_the_stop);
  rt::send(self.field(web_view_key), "stopLoading:", self.self_value());
  // Nothing was loading: the handler is still there, and goes.
  if (rt::send(delegate, "fail_handler") == take_the_stop) rt::send(delegate, "fail_handler=", Value());
}

Value on_setup(rt::Object& self) {
  self.send(init_bridge_selector, self.field(web_view_key));
  const Value options = rt::dict({{downloads_path_key, self.send("default:", downloads_path_key)}});
  const Value download_delegate = rt::class_named("DownloadDelegate").make_instance(options);
  self.set_attribute(download_delegate_key, download_delegate);
  rt::send(self.field(web_view_key), "setDownloadDelegate:", download_delegate);
  return download_delegate;
}

Value load_url(rt::Object& self, const Value& candidates, std::optional<Value> given) {
  if (!candidates.if_text() && !candidates.if_a<platform::Url>() && !candidates.if_list())
    throw rt::RuntimeError("urls " + candidates.to_text() + " is a bad type");
  const Value options = given && !given->is_nil() ? *given : Value(rt::dict());
  pe_log(self.self_value(), "loading urls " + candidates.to_text() + ", options " + options.to_text());
  const rt::ListRef list = candidates.if_list() ? *candidates.if_list() : rt::list({candidates});
  // A nothing entry is no candidate: skipped wherever it stands.
  std::vector<Value> urls;
  std::copy_if(list->items.begin(), list->items.end(), std::back_inserter(urls),
               [](const Value& u) { return !u.is_nil(); });
  if (urls.empty()) throw rt::RuntimeError("no urls available in " + Value(list).to_text());

  // A load the caller starts from its own fail handler (or later) is left alone by this load's
  // fallback: see default_fail_handler:.
  const Value count = Value(load_count(self).is_nil() ? 1 : load_count(self).as_int() + 1);
  self.set_field(load_count_key, count);
  const Value caller_fail = option(options, fail_handler_key);
  const rt::ListRef rest = rt::list(std::vector<Value>(urls.begin() + 1, urls.end()));
  const Value failure = weakly(self, [caller_fail, rest, count](rt::Object& controller, Args args) {
    const Value url = first_argument(args);
    if (caller_fail.truthy()) call(caller_fail, url);
    if (load_count(controller) != count) return;
    call(controller.send(default_fail_handler_selector, rest), url);
  });
  const Value caller_success = option(options, success_handler_key);
  const Value success = weakly(self, [caller_success](rt::Object& controller, Args args) {
    const Value url = first_argument(args);
    if (caller_success.truthy()) call(caller_success, url);
    call(controller.field(h2_key), url);
  });

  const Value web_view = self.field(web_view_key);
  const Value delegate = rt::send(web_view, "delegate");
  // The load under way is stopped before the new handlers are in place, so its cancellation runs
  // no handler of either load.
  stop_loading(self);
  rt::send(delegate, "fail_handler=", failure);
  self.set_attribute(h2_key, self.send(default_success_handler_selector));
  rt::send(delegate, "success_handler=", success);

  const Value& first = urls.front();
  const std::string text =
      first.if_a<platform::Url>() ? first.as<platform::Url>()->absolute_string() : to_url_string(first.to_text());
  rt::send(web_view, "setMainFrameURL:", text);
  return text;
}

// The fallback of a failed load, made when it failed. It acts only while no load was started
// through load_url: since then, whether it acts at once (the placeholder) or from the main queue
// (the next candidate): the caller's own recovery load wins over it.
Value default_fail_handler(rt::Object& self, std::optional<Value> given) {
  const rt::ListRef rest = given && given->if_list() ? *given->if_list() : rt::list();
  const Value count = load_count(self);
  if (rest->items.empty()) {
    return weakly(self, [count](rt::Object& controller, Args) -> Value {
      if (load_count(controller) != count) return {};
      stop_loading(controller);
      rt::send(controller.field(web_view_key), "setMainFrameURL:", web_view_placeholder_address);
      return web_view_placeholder_address;
    });
  }
  return weakly(self, [rest, count](rt::Object& controller, Args) {
    on_main_async(controller.self_value(), weakly(controller, [rest, count](rt::Object& later, Args) {
                                             if (load_count(later) == count) later.send(load_url_selector, rest);
                                           }).as_callable());
  });
}

Value default_success_handler(rt::Object& self) {
  return weakly(self, [](rt::Object& controller, Args args) {
    pe_log(controller.self_value(), "success loading " + first_argument(args).to_text());
  });
}

Value init_bridge(rt::Object& self, std::optional<Value> given) {
  Value web_view;
  if (given && !given->is_nil()) {
    web_view = *given;
  } else {
    const Value app_delegate = rt::send(rt::class_named("NSApplication").send("sharedApplication"), "delegate");
    web_view = rt::send(rt::send(rt::send(app_delegate, "wc"), "browser_vc"), "web_view");
  }
  const Value delegate = rt::send(web_view, "delegate");
  const Value handler = weakly(self, [](rt::Object& controller, Args args) {
    pe_log(controller.self_value(), "Received message from javascript: " + first_argument(args).to_text());
    if (args.size() > 1 && args[1].truthy()) call(args[1], "Right back atcha");
  });
  const Value bridge = rt::class_named("WebViewJavascriptBridge")
                           .send("bridgeForWebView:webViewDelegate:handler:", web_view, delegate, handler);
  self.set_attribute(bridge_key, bridge);
  rt::send(bridge, "web_view_delegate=", delegate);
  return delegate;
}

Value chain(rt::Object& self, Args args, const Value&) {
  const Value procs = rt::list(std::vector<Value>(args.begin(), args.end()));
  return weakly(self, [procs](rt::Object& controller, Args given) {
    Value holder = controller.field(procs_holder_key);
    if (!holder.if_list()) {
      holder = rt::list();
      controller.set_attribute(procs_holder_key, holder);
    }
    holder.as_list()->items.push_back(procs);
    for (const Value& proc : procs.as_list()->items)
      if (!proc.is_nil()) rt::callable_from(proc)->call(given);
    auto& running = holder.as_list()->items;
    if (const auto it = std::find(running.begin(), running.end(), procs); it != running.end()) running.erase(it);
  });
}

}  // namespace

void init_webview_controller() {
  init_js_bridge();
  rt::Class& cls = rt::define_class_for(
      typeid(WebViewController), "WebViewController", rt::find_class("QLFComponent"), [](rt::Class& cls, Args args) {
        rt::check_arity(args.size(), 2, 2);
        return finish_component(std::make_shared<WebViewController>(args[0]), cls, args);
      });
  cls.include(*rt::find_module("IvarInjection"));
  cls.def("log_level", [](rt::Object&) { return Symbol("warn"); });
  cls.def("on_setup", &on_setup);
  cls.def("dev_extras=", [](rt::Object& self, const Value& flag) {
    rt::send(rt::send(self.field(web_view_key), "preferences"), "setDeveloperExtrasEnabled:", flag.truthy());
    return flag;
  });
  cls.def("load_url:", &load_url);
  cls.def("default_fail_handler:", &default_fail_handler);
  cls.def("default_success_handler", &default_success_handler);
  cls.def("init_bridge:", &init_bridge);
  cls.define_method("chain:", &chain, rt::Arity::any());  // any number of callables
}

}  // namespace tessarine
