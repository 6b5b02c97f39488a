// The JsEval mix-in on a host whose web view shows a page from a loopback server: scripts, script
// files and the jQuery library from the docroot, expressions, bookmarklets and window properties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../platform/webkit/loopback_server.hpp"
#include "platform/application.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "platform/webkit/page.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/webkit/js_eval.hpp"

namespace {

using rt::Value;
namespace fs = std::filesystem;

// A host class that includes JsEval and keeps its web view in `web_view`.
rt::ObjectRef make_host(const Value& view) {
  // The class is looked up first so it is defined once per process and every later test reuses it.
  // Each host reaches its web view only through the `web_view` field, and `url` answers that
  // view's mainFrameURL.
  rt::Class* cls = rt::find_class("JsEvalHost");
  if (!cls) {
    cls = &rt::define_class("JsEvalHost");
    // The eval_js:, eval_expr:, load_js_lib:, eval_bookmarklet: and window-property methods the
    // tests send all come from this included module.
    cls->include(*rt::find_module("JsEval"));
    cls->def("url", [](rt::Object& self) { return rt::send(self.field("web_view"), "mainFrameURL"); });
  }
  auto host = cls->new_instance();
  // The field is set on each new instance, so every test's host points at the view that test
  // loaded.
  host->set_field("web_view", view);
  return host;
}

// Something a page's scripts may call: it declares `greet:` for scripting, and nothing else.
rt::ObjectRef make_scriptable() {
  // Defined once, like the host class. The class-side isSelectorExcludedFromWebScript: answers
  // true for every selector except greet:, so a page can reach greet: (as greet_) but not
  // `secret`.
  rt::Class* cls = rt::find_class("ScriptableThing");
  if (!cls) {
    cls = &rt::define_class("ScriptableThing");
    cls->def("greet:", [](rt::Object&, std::string who) { return "hello " + who; });
    cls->def("secret", [](rt::Object&) { return std::string("hidden"); });
    cls->def_class("isSelectorExcludedFromWebScript:",
                   [](rt::Object&, const Value& selector) { return selector != Value(rt::Symbol("greet:")); });
  }
  return cls->new_instance();
}

// Each test starts with a web view that has finished loading /page from a fresh loopback server,
// and a host wrapping that view.
class JsEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_DATA_HOME is saved so TearDown can restore it, or unset it if it was absent, after the
    // test points it at a temporary folder.
    const char* old = std::getenv("XDG_DATA_HOME");
    old_data_home = old ? std::optional<std::string>(old) : std::nullopt;
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing a data home.
    data_home = fs::temp_directory_path() / ("h23-js-eval-" + std::to_string(::getpid()));
    fs::create_directories(data_home);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    // The docroot is looked up only after the override is in place. jQuery is copied to
    // plugins/js, the path that load_js_lib: later reports loading.
    docroot = rt::send(Value(platform::App::shared()), "app_support_path").to_text() + "/docroot";
    fs::create_directories(docroot + "/plugins/js");
    // The copy comes from the folder beside Page::library_path. overwrite_existing keeps the copy
    // from failing when the file is already there.
    fs::copy_file(fs::path(platform::Page::library_path()).parent_path() / "jquery-1.7.1.min.js",
                  docroot + "/plugins/js/jquery-1.7.1.min.js", fs::copy_options::overwrite_existing);

    // The page has title P and three items, two of class x. The jQuery test's counts (2 and
    // "three") depend on this markup.
    loopback.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>P</title><ul><li class='x'>one</li><li class='x'>two</li><li>three</li></ul>",
                      "text/html");
    });
    // The route is registered before the server starts.
    loopback.start();
    view = rt::class_named("WebView").new_instance();
    rt::send(view, "initWithFrame:frameName:groupName:", Value(), Value(), Value());
    rt::send(view, "setMainFrameURL:", loopback.url("/page"));
    // Scripts must not run until the page has loaded. If the wait gives up, ASSERT stops SetUp and
    // the test body does not run.
    ASSERT_TRUE(env.run_until([&] { return !rt::send(view, "isLoading").truthy(); }));
    host = make_host(view);
  }
  void TearDown() override {
    if (old_data_home)
      ::setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    // Removing the data home also removes the docroot and everything copied or written into it.
    fs::remove_all(data_home);
  }
  // The path is relative to the docroot and no folders are created, so it must name a file
  // directly in an existing folder.
  void write_docroot(const std::string& path, const std::string& text) { std::ofstream(docroot + "/" + path) << text; }
  // Only the script is passed, so the default script name is used in any error.
  Value eval(const std::string& script) { return rt::send(host, "eval_js:", script); }
  // Answers the message of an rt::Exception thrown by `run`, or "no error". Exceptions of any
  // other type propagate out of the test.
  std::string error_of(const std::function<void()>& run) {
    try {
      run();
    } catch (const rt::Exception& e) {
      return e.message();
    }
    return "no error";
  }

  platform::TaskEnvironment env;
  webkit_test::LoopbackServer loopback;
  fs::path data_home;
  std::optional<std::string> old_data_home;
  std::string docroot;
  Value view;
  Value host;
};

// Answers whether any terminal-sink line captured so far contains `text` as a substring.
bool logged(platform::LogCapture& capture, const std::string& text) {
  for (const auto& line : capture.texts(platform::LogSink::terminal))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Numbers, text and arrays come back as runtime values. A thrown value raises "JS Exception:
// <value> for <name>", using the given name when there is one. Without a name, the default name
// quotes the script and ends it with "...".
TEST_F(JsEvalTest, ScriptsAnswerValuesAndThrownValuesRaiseWithTheName) {
  EXPECT_EQ(eval("return 6 * 7;"), Value(42));
  EXPECT_EQ(eval("return document.title;"), Value("P"));
  EXPECT_EQ(eval("return [1, 'a', true];"), Value(rt::list({1, "a", true})));
  EXPECT_EQ(error_of([&] { rt::send(host, "eval_js:", "throw 'bad';", "mine"); }), "JS Exception: bad for mine");
  // rfind(prefix, 0) == 0 tests that the message starts with the prefix.
  EXPECT_EQ(error_of([&] { eval("null.x;"); }).rfind("JS Exception: TypeError", 0), 0u);
  // A script answering the exception text itself is treated the same way.
  EXPECT_EQ(error_of([&] { eval("return 'JS Exception: made up';"); }),
            "JS Exception: made up for 'return 'JS Exception: made up';...'");
}

// A script with no return value yields a marker whose text starts "#<WebUndefined:" and logs the
// fact. eval_expr: is tried only after the page has a JSON.decycle, here an identity function
// loaded from the docroot by eval_js_file:.
TEST_F(JsEvalTest, UndefinedIsTheMarkersTextAndExpressionsAnswerNothing) {
  platform::LogCapture capture;
  EXPECT_EQ(eval("var quiet = 1;").to_text().rfind("#<WebUndefined:", 0), 0u);
  EXPECT_TRUE(logged(capture, "js returned undefined"));
  write_docroot("decycle.js", "JSON.decycle = function (v) { return v; };");
  rt::send(host, "eval_js_file:", "decycle.js");
  EXPECT_TRUE(rt::send(host, "eval_expr:", "undefined").is_nil());
  // An object comes back as compact JSON text with no spaces.
  EXPECT_EQ(rt::send(host, "eval_expr:", "({a: [1, 2], b: 'c'})"), Value("{\"a\":[1,2],\"b\":\"c\"}"));
}

// From 100 characters the name keeps the first 81, wrapped as ' + text + ...'. A short script such
// as "return 1;" is kept whole. The wrapped script starts with a newline and a try block around
// the script, and evaluates to __result.
TEST_F(JsEvalTest, DefaultNamesTakeTheFirst81Characters) {
  const std::string hundred(100, 'x');
  EXPECT_EQ(tessarine::default_script_name(hundred), "'" + hundred.substr(0, 81) + "...'");
  EXPECT_EQ(tessarine::default_script_name("return 1;"), "'return 1;...'");
  const std::string wrapped = tessarine::wrapped_script("return 1;");
  EXPECT_EQ(wrapped.rfind("\n      var __result = function() {\n        try {\n          return 1;\n", 0), 0u);
  EXPECT_TRUE(wrapped.ends_with("}();\n\n      __result;\n    "));
}

// The first load logs the docroot path. A second load first asks whether window.jQuery is null,
// gets false and skips. An unknown library raises.
TEST_F(JsEvalTest, JQueryLoadsFromTheDocrootOnceAndSelectsElements) {
  platform::LogCapture capture;
  rt::send(host, "load_js_lib:", rt::Symbol("jquery"));
  EXPECT_TRUE(logged(capture, "plugins/js/jquery-1.7.1.min.js loaded."));
  EXPECT_EQ(eval("return jQuery.fn.jquery;").to_text().rfind("1.7", 0), 0u);
  // Two of the three list items have class x.
  EXPECT_EQ(eval("return $('li.x').length;"), Value(2));
  EXPECT_EQ(eval("return $('li').eq(2).text();"), Value("three"));
  // After the append, .x matches three items in document order, so map answers their texts as a
  // list of three.
  EXPECT_EQ(eval("$('ul').append('<li class=\"x\">four</li>'); return $('.x').map(function () { return $(this).text(); "
                 "}).get();"),
            Value(rt::list({"one", "two", "four"})));
  rt::send(host, "load_js_lib:", rt::Symbol("jquery"));
  EXPECT_TRUE(logged(capture, "'return (window.jQuery == null)' returned false, not loading jquery"));
  EXPECT_EQ(error_of([&] { rt::send(host, "load_js_lib:", rt::Symbol("prototype")); }),
            "js lib prototype unimplemented");
}

// The "javascript:" prefix is dropped and percent escapes are decoded as UTF-8: %20 becomes a
// space, %2B a plus sign, and the two escaped bytes become the é in the expected value.
TEST_F(JsEvalTest, BookmarkletsLoseTheirPrefixAndAreDecoded) {
  EXPECT_EQ(rt::send(host, "eval_bookmarklet:", "javascript:return%20document.title%20%2B%20'%C3%A9';"),
            Value("P\u00e9"));
  EXPECT_EQ(rt::send(host, "eval_bookmarklet:", "return%201%2B1;"), Value(2));
  // A prefix is removed at the start of the text and after a newline, but one that follows a space
  // is kept.
  EXPECT_EQ(tessarine::without_javascript_prefixes("javascript:a;\njavascript:b; javascript:c"), "a;\nb; javascript:c");
  write_docroot("mark.js", "javascript:return 'from file';");
  // With a nil script and a `path` option, the file is read from the docroot and loses its prefix
  // like inline text.
  EXPECT_EQ(rt::send(host, "eval_bookmarklet:", Value(), rt::dict({{rt::Symbol("path"), "mark.js"}})),
            Value("from file"));
  // Escapes that make no UTF-8, and a missing file, evaluate nothing.
  EXPECT_NE(error_of([&] { rt::send(host, "eval_bookmarklet:", "window.ran = 1; '%FF';"); }), "no error");
  EXPECT_NE(error_of([&] {
              rt::send(host, "eval_bookmarklet:", Value(), rt::dict({{rt::Symbol("path"), "none.js"}}));
            }),
            "no error");
  EXPECT_EQ(eval("return typeof window.ran;"), Value("undefined"));
}

// register_objc_interface: puts the object on the page's window as objc_interface. The selector
// greet: is reached from script as greet_, and the excluded `secret` is invisible.
TEST_F(JsEvalTest, ARegisteredObjectShowsOnlyWhatItDeclaresAndStaysWithItsPage) {
  platform::LogCapture capture;
  auto thing = make_scriptable();
  // The weak pointer lets the test see, after its own reference is dropped, whether anything still
  // holds the object.
  const std::weak_ptr<rt::Object> weak = thing;
  rt::send(host, "register_objc_interface:", thing);
  EXPECT_TRUE(logged(capture, "set objc_interface on DOM window to "));
  EXPECT_EQ(eval("return objc_interface.greet_('page');"), Value("hello page"));
  EXPECT_EQ(eval("return typeof objc_interface.secret;"), Value("undefined"));
  rt::send(host, "set_window_property:", "answer", 42);
  EXPECT_EQ(eval("return answer + 1;"), Value(43));
  // A new page knows nothing of it, and the old page let it go.
  rt::send(view, "setMainFrameURL:", loopback.url("/page"));
  ASSERT_TRUE(env.run_until([&] { return !rt::send(view, "isLoading").truthy(); }));
  EXPECT_EQ(eval("return typeof objc_interface;"), Value("undefined"));
  // Dropping the test's own reference must leave the weak pointer expired, so neither the new page
  // nor the old one kept the object alive.
  thing.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
