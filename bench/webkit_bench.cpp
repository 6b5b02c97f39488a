// The web view's load of a local page against the DOM library alone parsing the same file in
// JavaScriptCore: what the engine adds (the fetch thread, the delegate-free load sequence, a
// page context, the page's script) over the parse itself.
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

void web_view_load_200kb_page(benchmark::State& state) {
  platform::TaskEnvironment environment;
  platform::init_webkit();
  auto view = rt::make<platform::WebView>();
  const std::string url = platform::Url::from_path(bench_page())->absolute_string();
  for (auto _ : state) {
    view->set_main_frame_url(url);
    if (!environment.run_until([&] { return !view->is_loading(); })) state.SkipWithError("the load did not end");
  }
  if (view->main_frame_title() != "Items: 20") state.SkipWithError("the page's script did not run");
}
BENCHMARK(web_view_load_200kb_page)->UseRealTime()->Unit(benchmark::kMillisecond);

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
