// The web view's load of a local page against the DOM library alone parsing the same file in
// JavaScriptCore: what the engine adds (the fetch thread, the delegate-free load sequence, the
// page's realm, the page's script) over the parse itself; and what a realm costs when none is
// ready.
#include <benchmark/benchmark.h>

#include <JavaScriptCore/JavaScript.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/task_environment.hpp"
#include "platform/webkit/web_view.hpp"

namespace {

// About 200 KB: 20 elements of text and one script that reads and changes the document.
const std::filesystem::path& bench_page() {
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / "hitherlane_bench_page.html";
    std::ofstream out(file);
    out << "<!DOCTYPE html><html><head><title>Bench page</title></head><body>\n";
    std::string words;
    while (words.size() < 10000) words += "lorem ipsum dolor sit amet ";
    for (int i = 0; i < 20; ++i) out << "<div id=\"e" << i << "\" class=\"item\"><p>" << words << "</p></div>\n";
    out << "<script>document.getElementById('e3').textContent = 'changed';"
           "document.title = 'Items: ' + document.querySelectorAll('.item').length;</script>\n</body></html>\n";
    return file;
  }();
  return path;
}

// Loads the page again and again; with `realm_ready` a spare realm is made (outside the timing)
// before each load, as the web view's idle turns make it, otherwise each load makes its own.
void load_200kb_page(benchmark::State& state, bool realm_ready) {
  platform::TaskEnvironment environment;
  platform::init_webkit();
  platform::Page::set_spare_realms(realm_ready ? 1 : 0);
  auto view = rt::make<platform::WebView>();
  const std::string url = platform::Url::from_path(bench_page())->absolute_string();
  for (auto _ : state) {
    if (realm_ready) {
      state.PauseTiming();
      platform::Page::prepare_realms();
      state.ResumeTiming();
    }
    view->set_main_frame_url(url);
    if (!environment.run_until([&] { return !view->is_loading(); })) state.SkipWithError("the load did not end");
  }
  if (view->main_frame_title() != "Items: 20") state.SkipWithError("the page's script did not run");
  platform::Page::set_spare_realms(1);
}

void web_view_load_200kb_page(benchmark::State& state) { load_200kb_page(state, true); }
BENCHMARK(web_view_load_200kb_page)->UseRealTime()->Unit(benchmark::kMillisecond);

void web_view_load_200kb_page_no_realm_ready(benchmark::State& state) { load_200kb_page(state, false); }
BENCHMARK(web_view_load_200kb_page_no_realm_ready)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a page's realm costs to make: a global context with its own DOM library and prelude.
void page_realm_creation(benchmark::State& state) {
  platform::TaskEnvironment environment;
  platform::Page::set_spare_realms(0);
  for (auto _ : state) {
    platform::Page::set_spare_realms(1);
    platform::Page::prepare_realms();
    state.PauseTiming();
    platform::Page::set_spare_realms(0);
    state.ResumeTiming();
  }
  platform::Page::set_spare_realms(1);
}
BENCHMARK(page_realm_creation)->UseRealTime()->Unit(benchmark::kMillisecond);

void dom_library_parse_200kb_page(benchmark::State& state) {
  std::stringstream library, page;
  library << std::ifstream(platform::Page::library_path()).rdbuf();
  page << std::ifstream(bench_page()).rdbuf();
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  const auto evaluate = [&](const std::string& script) {
    JSStringRef text = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(context, text, nullptr, nullptr, 1, &exception);
    JSStringRelease(text);
    return exception == nullptr;
  };
  evaluate(
      "var setTimeout = function () { return 0; }, clearTimeout = function () {}, setInterval = setTimeout, "
      "clearInterval = clearTimeout;");
  if (!evaluate(library.str())) state.SkipWithError("the DOM library did not load");
  JSStringRef name = JSStringCreateWithUTF8CString("html");
  JSStringRef html = JSStringCreateWithUTF8CString(page.str().c_str());
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, JSValueMakeString(context, html), 0, nullptr);
  for (auto _ : state)
    if (!evaluate("__domino.createDocument(html, true).title")) state.SkipWithError("the parse failed");
  JSStringRelease(name);
  JSStringRelease(html);
  JSGlobalContextRelease(context);
}
BENCHMARK(dom_library_parse_200kb_page)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
