/*
 * Implements the JsEval mix-in. Each evaluating method builds a script text and hands it to
 * eval_js, which wraps it, runs it through on_main on the web view's windowScriptObject, and
 * raises on a wrapped exception text. set_window_property writes to that same window object
 * directly. included: also extends the including class with JsEval::ClassMethods.
 */
#include "tessarine/webkit/js_eval.hpp"

#include <optional>

#include "platform/application.hpp"
#include "platform/string_extensions.hpp"
#include "platform/webkit/web_scripting.hpp"
#include "platform/whole_file.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/sysint/osx/ns_application.hpp"

namespace tessarine {
namespace {

using rt::Value;

// Must stay equal to the text that the catch block in wrapped_script puts in front of an
// exception.
const std::string js_exception = "JS Exception: ";
const std::string undefined_prefix = "#<WebUndefined:";
const std::string window_interface = "objc_interface";

struct JsLib {
  const char* key;
  const char* path;
  const char* presence_test;
};
// Each entry holds the library's key, its file under the docroot, and a test that answers true
// when the library is absent from the page.
constexpr JsLib js_libs[] = {{"jquery", "plugins/js/jquery-1.7.1.min.js", "return (window.jQuery == null)"}};

Value web_view(rt::Object& self) { return self.field(rt::Symbol("web_view")); }

std::string docroot_path(const std::string& path) {
  return ns_application::app_support_path(*platform::App::shared()) + "/docroot/" + path;
}

Value eval_js(rt::Object& self, const std::string& script, std::optional<std::string> given_name) {
  const std::string name = given_name ? *given_name : default_script_name(script);
  const std::string wrapped = wrapped_script(script);
  const Value host = self.self_value();
  pe_debug(host, "script: " + wrapped);
  // The closure captures host, text and name by value, so it does not depend on this frame when it
  // runs on the main thread.
  return on_main(self, rt::callable([host, wrapped, name]() -> Value {
                   Value result = rt::send(rt::send(web_view(*host.as_object()), "windowScriptObject"),
                                           "evaluateWebScript:", wrapped);
                   if (result.if_a<platform::WebUndefined>()) {
                     pe_log(host, "js returned undefined");
                     result = result.to_text();
                   }
                   pe_debug(host, "completed eval_js: " + name);
                   const std::string description = result.to_text();
                   pe_debug(host, "eval_results: " + description);
                   // Any result whose text starts with "JS Exception: " raises, and that includes
                   // a script that itself returns such a text.
                   if (description.starts_with(js_exception)) throw rt::RuntimeError(description + " for " + name);
                   return result;
                 }));
}

std::string js_content(rt::Object&, const std::string& path) { return platform::read_whole_file(docroot_path(path)); }

Value eval_js_file(rt::Object& self, const std::string& path) {
  const Value result = eval_js(self, js_content(self, path), "contents of " + path);
  pe_log(self.self_value(), path + " loaded.");
  return result;
}

Value eval_expr(rt::Object& self, const std::string& expression, std::optional<std::string> name) {
  // The leading return works because wrapped_script places the script inside a function body. If
  // the page lacks JSON.decycle, the call throws and eval_js raises.
  const std::string script =
      "\n      return JSON.stringify(\n        JSON.decycle(\n          " + expression + "\n        )\n      );\n    ";
  const Value answer = eval_js(self, script, name.value_or("anonymous expression"));
  if (answer.to_text().starts_with(undefined_prefix)) return {};
  return answer;
}

void load_js_lib(rt::Object& self, const Value& key) {
  const std::string name = key.if_symbol() ? key.as_symbol().name() : key.to_text();
  const JsLib* lib = nullptr;
  for (const JsLib& candidate : js_libs)
    if (key == Value(rt::Symbol(candidate.key))) lib = &candidate;
  if (!lib) throw rt::RuntimeError("js lib " + name + " unimplemented");
  // For jquery the test is true when window.jQuery is null, so the file loads only when the page
  // has no jQuery yet.
  if (eval_js(self, lib->presence_test, std::nullopt).truthy()) {
    eval_js_file(self, lib->path);
  } else {
    pe_log(self.self_value(), "'" + std::string(lib->presence_test) + "' returned false, not loading " + name);
  }
}

void set_window_property(rt::Object& self, const std::string& key, const Value& value) {
  // Runs on the caller's thread, unlike eval_js, and its log line sends url to the host.
  rt::send(rt::send(web_view(self), "windowScriptObject"), "setValue:forKey:", value, key);
  pe_log(self.self_value(), "set " + key + " on DOM window to " + value.to_text() +
                                ". url: " + rt::send(self.self_value(), "url").to_text());
}

Value eval_bookmarklet(rt::Object& self, std::optional<Value> given, std::optional<rt::DictRef> options) {
  std::string script;
  // Given text wins. A nil text counts as none, and then options[:path], a file relative to the
  // docroot, is required.
  if (!given || given->is_nil()) {
    const Value path = options && *options ? (*options)->get(rt::Symbol("path")) : Value();
    if (path.is_nil()) throw rt::RuntimeError("no bookmarklet text and no path to read it from");
    pe_log(self.self_value(), "loading bookmark from " + path.to_text());
    script = js_content(self, path.to_text());
  } else {
    script = given->to_text();
  }
  // Prefixes are stripped before percent decoding, so an escaped "javascript:" stays in the
  // decoded script.
  const std::string text = without_javascript_prefixes(script);
  const auto decoded = platform::replacing_percent_escapes(text);
  if (!decoded) throw rt::RuntimeError("the bookmarklet's percent escapes are not UTF-8");
  pe_log(self.self_value(), "ready to eval " + text);
  return eval_js(self, *decoded, std::nullopt);
}

}  // namespace

// The script becomes the body of a function that is called at once, so return statements work and
// a throw comes back as text. __result, as the last statement, is the value the evaluation
// answers.
std::string wrapped_script(const std::string& script) {
  return "\n"
         "      var __result = function() {\n"
         "        try {\n"
         "          " +
         script +
         "\n"
         "        } catch (e) {\n"
         "          // return the exception in a compatible way.\n"
         "          return \"JS Exception: \" + e.toString();\n"
         "        }\n"
         "      }();\n"
         "\n"
         "      __result;\n"
         "    ";
}

std::string default_script_name(const std::string& script) {
  // 81 characters, not bytes: a UTF-8 sequence is never cut.
  std::size_t end = 0;
  // Each pass takes one lead byte and its continuation bytes. A five-character script such as
  // "alert" gives "'alert...'", because the dots are added even when nothing was cut.
  for (int characters = 0; end < script.size() && characters < 81; ++characters) {
    ++end;
    while (end < script.size() && (static_cast<unsigned char>(script[end]) & 0xC0) == 0x80) ++end;
  }
  return "'" + script.substr(0, end) + "...'";
}

std::string without_javascript_prefixes(const std::string& text) {
  static const std::string prefix = "javascript:";
  std::string out;
  std::size_t line = 0;
  // Works line by line and removes at most one prefix, only at the start of a line:
  // "javascript:a\njavascript:b" gives "a\nb", and a trailing newline is kept.
  while (line <= text.size()) {
    std::size_t end = text.find('\n', line);
    std::string_view current(text.data() + line, (end == std::string::npos ? text.size() : end) - line);
    if (current.starts_with(prefix)) current.remove_prefix(prefix.size());
    out += current;
    if (end == std::string::npos) break;
    out += '\n';
    line = end + 1;
  }
  return out;
}

void init_js_eval() {
  platform::init_web_scripting();
  rt::Module& class_methods = rt::define_module("JsEval::ClassMethods");
  rt::define_module("JsEval")
      .def("load_js_lib:", &load_js_lib)
      .def("eval_js_file:", &eval_js_file)
      .def("eval_expr:", &eval_expr)
      .def("eval_js:", &eval_js)
      .def("register_objc_interface:",
           [](rt::Object& self, const Value& object) { set_window_property(self, window_interface, object); })
      .def("set_window_property:", &set_window_property)
      .def("eval_bookmarklet:", &eval_bookmarklet)
      .def("js_content:", &js_content)
      .define_singleton_method("included:", [&class_methods](rt::Object&, rt::Args args, const Value&) {
        // Expects exactly one argument, the including module or class. An argument that is not a
        // class is ignored, and nil is answered.
        rt::check_arity(args.size(), 1, 1);
        if (auto* cls = args[0].if_a<rt::Class>()) cls->metaclass().include(class_methods);
        return Value();
      });
}

}  // namespace tessarine
