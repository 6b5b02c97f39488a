/*
 * Lets runtime code run JavaScript in a web view's page and set window properties there, through a
 * script object that holds its view weakly. Each call looks up the main frame's current page
 * afresh. A freed view or a frame without a page makes evaluation answer nil and makes setting do
 * nothing. An undefined or failed evaluation answers one shared WebUndefined marker.
 */
#include "platform/webkit/web_scripting.hpp"

#include <mutex>

#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

std::shared_ptr<Page> shown_page(const std::weak_ptr<WebView>& weak) {
  const auto view = weak.lock();
  return view ? view->main_frame()->page() : nullptr;
}

}  // namespace

const std::shared_ptr<WebUndefined>& WebUndefined::undefined() {
  // Made once on first use and shared, so every undefined result is the same object.
  static const auto marker = rt::make<WebUndefined>();
  return marker;
}

rt::Value WebScriptObject::evaluate_web_script(const std::string& script) {
  const auto page = shown_page(view_);
  if (!page) return {};
  Page::Result result = page->evaluate(script);
  if (result.exception || result.undefined) return WebUndefined::undefined();
  return result.value;
}

void WebScriptObject::set_value_for_key(const rt::Value& value, const std::string& key) {
  if (const auto page = shown_page(view_)) page->set_window_property(key, value);
}

void init_web_scripting() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_webkit();
    rt::define_class<WebUndefined>("WebUndefined").def_class("undefined", [](rt::Object&) {
      return WebUndefined::undefined();
    });
    rt::define_class<WebScriptObject>("WebScriptObject")
        .def("evaluateWebScript:", &WebScriptObject::evaluate_web_script)
        .def("setValue:forKey:", &WebScriptObject::set_value_for_key);
    rt::class_named("WebView").def("windowScriptObject", [](WebView& self) {
      return rt::make<WebScriptObject>(std::static_pointer_cast<WebView>(self.self()));
    });
  });
}

}  // namespace platform
