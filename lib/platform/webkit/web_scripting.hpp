// The page's script object (WebScriptObject, from WebView's windowScriptObject) and the marker of
// JavaScript's undefined (WebUndefined).
//
// Contract:
// - Main thread only, as the web views are. A web view's script object always speaks to the page
//   its main frame shows at the moment of the call, never to one it showed before.
// - evaluateWebScript: runs the script synchronously in that page and answers its value as a
//   runtime value (nil for null, numbers, booleans, texts, lists for arrays, the text form of other
//   objects); undefined, a script that throws, cannot be parsed or is stopped, and a value past
//   the conversion's bounds answer the one WebUndefined object; a web view without a page answers
//   nil.
// - setValue:forKey: sets the window property (Page::set_window_property says what scripts see).
#pragma once

#include <memory>
#include <string>

#include "runtime/object.hpp"

namespace platform {

class WebView;

class WebUndefined : public rt::Object {
 public:
  static const std::shared_ptr<WebUndefined>& undefined();
};

class WebScriptObject : public rt::Object {
 public:
  explicit WebScriptObject(std::weak_ptr<WebView> view) : view_(std::move(view)) {}

  rt::Value evaluate_web_script(const std::string& script);
  void set_value_for_key(const rt::Value& value, const std::string& key);

 private:
  std::weak_ptr<WebView> view_;
};

// Registers WebScriptObject, WebUndefined (class-level `undefined`) and WebView's
// windowScriptObject. Calls init_webkit first.
void init_web_scripting();

}  // namespace platform
