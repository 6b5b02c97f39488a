// JsEval: a mix-in that runs JavaScript in the page of its host's web view: scripts, script files
// under the docroot ("docroot" in the application's private data folder), expressions answered as
// JSON text, bookmarklets, a known script library loaded when the page lacks it, and values
// published on the page's window.
//
// Contract:
// - The host keeps its web view in the field `web_view` and answers `url` (for one log line).
// - Every evaluation is wrapped so that what the script throws comes back as the text
//   "JS Exception: …", which `eval_js:` raises as a RuntimeError "JS Exception: … for <name>".
// - Evaluations run on the main thread through `on_main`: from the main thread the caller gets the
//   value or the error; from another thread it waits and gets nil, the error being reported there.
// - `set_window_property:`, `register_objc_interface:` and `js_content:` run on the caller's
//   thread; the first two belong on the main thread.
#pragma once

#include <string>

#include "runtime/object.hpp"

namespace tessarine {

// The wrapped text that `eval_js:` evaluates for a script.
std::string wrapped_script(const std::string& script);
// The name `eval_js:` gives a script evaluated without one.
std::string default_script_name(const std::string& script);
// A bookmarklet's text without the "javascript:" that starts any of its lines.
std::string without_javascript_prefixes(const std::string& text);

// Defines the mix-in `JsEval` and its class-level `JsEval::ClassMethods`.
void init_js_eval();

}  // namespace tessarine
