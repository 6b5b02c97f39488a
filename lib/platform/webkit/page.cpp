#include "platform/webkit/page.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/dispatch_queue.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

#ifndef HITHERLANE_BIN_DIR
#define HITHERLANE_BIN_DIR "."
#endif

namespace platform {
namespace {

// Evaluated once in the library context after the DOM library: how a page's global object
// becomes its window. Each page answers an object through which the engine reads it.
constexpr const char* page_prelude = R"JS(
(function () {
  'use strict';
  var domino = globalThis.__domino;
  // The DOM's constructors, which every page's window gets; pages cannot reach the table itself.
  var impl = domino.impl, implNames = [];
  for (var name in impl) implNames.push(name);
  function parts(href) {
    var m = /^([a-zA-Z][a-zA-Z0-9+.-]*:)(?:\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?$/.exec(href) || [];
    var host = m[2] || '';
    var at = host.lastIndexOf('@');
    if (at >= 0) host = host.slice(at + 1);
    var port = /:(\d*)$/.exec(host);
    return { protocol: m[1] || '', host: host, hostname: port ? host.slice(0, port.index) : host,
             port: port ? port[1] : '', pathname: m[3] || '', search: m[4] || '', hash: m[5] || '' };
  }
  globalThis.__setupPage = function (g, html, url, native) {
    var document = domino.createDocument(html, true);
    document._address = url;
    function setLocation(v) { native.navigate(String(v), false); }
    var location = {
      assign: setLocation,
      replace: function (v) { native.navigate(String(v), true); },
      reload: function () { native.navigate(url, true); },
      toString: function () { return url; }
    };
    Object.defineProperty(location, 'href', { get: function () { return url; }, set: setLocation, enumerable: true });
    Object.defineProperty(location, 'origin', { get: function () { var p = parts(url); return p.protocol + '//' + p.host; } });
    ['protocol', 'host', 'hostname', 'port', 'pathname', 'search'].forEach(function (k) {
      Object.defineProperty(location, k, { get: function () { return parts(url)[k]; }, enumerable: true });
    });
    Object.defineProperty(location, 'hash', {
      get: function () { return parts(url).hash; },
      set: function (v) { v = String(v); setLocation(url.replace(/#.*$/, '') + (v.charAt(0) === '#' ? v : '#' + v)); },
      enumerable: true
    });
    Object.defineProperty(document, 'location', { get: function () { return location; }, set: setLocation, configurable: true });
    document.defaultView = g;

    var listeners = {};
    function fire(type, target) {
      var event = document.createEvent('Event');
      event.initEvent(type, false, false);
      var handlers = (listeners[type] || []).slice();
      if (typeof g['on' + type] === 'function') handlers.push(g['on' + type]);
      handlers.forEach(function (h) { try { h.call(g, event); } catch (e) {} });
    }
    function timer(repeat) {
      return function (fn, ms) {
        var args = Array.prototype.slice.call(arguments, 2);
        var run = typeof fn === 'function' ? function () { fn.apply(g, args); } : function () { (0, g.eval)(String(fn)); };
        return native.setTimeout(run, Number(ms) || 0, repeat);
      };
    }
    for (var i = 0; i < implNames.length; i++) if (!(implNames[i] in g)) g[implNames[i]] = impl[implNames[i]];
    var own = {
      window: g, self: g, top: g, parent: g, frames: g, document: document,
      navigator: { userAgent: 'Mozilla/5.0 (Macintosh) AppleWebKit (KHTML, like Gecko)', language: 'en' },
      setTimeout: timer(false), setInterval: timer(true),
      clearTimeout: function (id) { native.clearTimeout(Number(id) || 0); },
      clearInterval: function (id) { native.clearTimeout(Number(id) || 0); },
      open: function (u, name) { native.open(u === undefined ? '' : String(u), name === undefined ? '' : String(name)); return null; },
      alert: function () {}, confirm: function () { return false; }, prompt: function () { return null; },
      getComputedStyle: function (e) { return e.style; },
      addEventListener: function (type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
      removeEventListener: function (type, fn) {
        var list = listeners[type] || [];
        var i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      },
      console: g.console || { log: function () {}, info: function () {}, warn: function () {}, error: function () {}, debug: function () {} }
    };
    Object.keys(own).forEach(function (k) { Object.defineProperty(g, k, { value: own[k], writable: true, configurable: true }); });
    Object.defineProperty(g, 'location', { get: function () { return location; }, set: setLocation, configurable: true });
    document.addEventListener('click', function (e) {
      if (e.defaultPrevented) return;
      for (var n = e.target; n; n = n.parentNode) {
        if (n.nodeType === 1 && n.tagName === 'A' && n.hasAttribute('href')) {
          native.link(n.getAttribute('href'), n.getAttribute('target') || '');
          return;
        }
      }
    });
    return {
      title: function () { return document.title; },
      frames: function () {
        // One plain walk answers the usual page, which has no frame, without the selector engine.
        var all = document.getElementsByTagName('*'), found = false;
        for (var i = 0; i < all.length && !found; i++) found = /^i?frame$/i.test(all[i].localName);
        if (!found) return [];
        return Array.prototype.map.call(document.querySelectorAll('iframe[src], frame[src]'), function (f) {
          return [f.getAttribute('src'), f.getAttribute('name') || ''];
        });
      },
      refresh: function () {
        var metas = document.getElementsByTagName('meta');
        for (var i = 0; i < metas.length; i++)
          if ((metas[i].getAttribute('http-equiv') || '').toLowerCase() === 'refresh') return metas[i].getAttribute('content') || '';
        return null;
      },
      scripts: function () {
        return Array.prototype.filter.call(document.getElementsByTagName('script'), function (s) {
          var type = (s.getAttribute('type') || '').toLowerCase();
          return !s.hasAttribute('src') && (type === '' || type === 'text/javascript' || type === 'application/javascript');
        }).map(function (s) { return s.textContent; });
      },
      load: function () {
        var ready = document.createEvent('Event');
        ready.initEvent('DOMContentLoaded', true, false);
        try { document.dispatchEvent(ready); } catch (e) {}
        fire('load');
      }
    };
  };
})();
)JS";

// Timer stubs for the library's own context, which runs no page scripts.
constexpr const char* library_timers =
    "var setTimeout = function () { return 0; }, clearTimeout = function () {}, setInterval = setTimeout, "
    "clearInterval = clearTimeout;";

class JsString {
 public:
  explicit JsString(std::string_view text) {
    const std::string copy(text);
    ref_ = JSStringCreateWithUTF8CString(copy.c_str());
  }
  explicit JsString(JSStringRef adopted) : ref_(adopted) {}
  ~JsString() {
    if (ref_) JSStringRelease(ref_);
  }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  JSStringRef get() const { return ref_; }
  std::string text() const {
    if (!ref_) return {};
    std::string out(JSStringGetMaximumUTF8CStringSize(ref_), '\0');
    out.resize(JSStringGetUTF8CString(ref_, out.data(), out.size()) - 1);
    return out;
  }

 private:
  JSStringRef ref_;
};

std::string to_text(JSContextRef context, JSValueRef value) {
  return JsString(JSValueToStringCopy(context, value, nullptr)).text();
}

JSValueRef property(JSContextRef context, JSObjectRef object, std::string_view name) {
  return JSObjectGetProperty(context, object, JsString(name).get(), nullptr);
}

// Calls a method of the page's handle; nullptr when it threw.
JSValueRef call_method(JSContextRef context, JSObjectRef object, std::string_view name) {
  JSValueRef fn = property(context, object, name);
  if (!JSValueIsObject(context, fn)) return nullptr;
  JSValueRef exception = nullptr;
  JSValueRef result =
      JSObjectCallAsFunction(context, JSValueToObject(context, fn, nullptr), object, 0, nullptr, &exception);
  return exception ? nullptr : result;
}

std::vector<JSValueRef> array_items(JSContextRef context, JSValueRef array) {
  std::vector<JSValueRef> items;
  if (!array || !JSValueIsArray(context, array)) return items;
  JSObjectRef object = JSValueToObject(context, array, nullptr);
  const auto length = static_cast<unsigned>(JSValueToNumber(context, property(context, object, "length"), nullptr));
  for (unsigned i = 0; i < length; ++i) items.push_back(JSObjectGetPropertyAtIndex(context, object, i, nullptr));
  return items;
}

constexpr int max_value_depth = 16;

rt::Value to_value(JSContextRef context, JSValueRef value, int depth = 0) {
  switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull: return {};
    case kJSTypeBoolean: return JSValueToBoolean(context, value);
    case kJSTypeNumber: {
      const double number = JSValueToNumber(context, value, nullptr);
      if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15)
        return static_cast<std::int64_t>(number);
      return number;
    }
    case kJSTypeString: return to_text(context, value);
    default: break;
  }
  if (depth < max_value_depth && JSValueIsArray(context, value)) {
    auto list = rt::list();
    for (JSValueRef item : array_items(context, value)) list->push(to_value(context, item, depth + 1));
    return list;
  }
  return to_text(context, value);
}

struct Library {
  JSContextGroupRef group = nullptr;
  JSGlobalContextRef context = nullptr;
  JSObjectRef setup = nullptr;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw rt::RuntimeError("the page DOM library is missing: " + path + " (scripts/setup makes it)");
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

void evaluate_or_raise(JSContextRef context, const std::string& script, const std::string& what) {
  JSValueRef exception = nullptr;
  JSEvaluateScript(context, JsString(script).get(), nullptr, nullptr, 1, &exception);
  if (exception) throw rt::RuntimeError(what + ": " + to_text(context, exception));
}

// Widens bytes to UTF-16 code units; false when one of them is not ASCII. Sixteen or eight bytes
// at a time: the build's optimisation level leaves a plain loop unvectorised.
bool widen_ascii(std::string_view text, JSChar* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t high = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i high_bytes = zero;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    high_bytes = _mm_or_si128(high_bytes, bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
  if (_mm_movemask_epi8(high_bytes) != 0) high = 0x80;
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      high |= word;
      std::uint64_t low = word & 0xffffffffu, upper = word >> 32;
      low = (low | (low << 16)) & 0x0000ffff0000ffffull;
      low = (low | (low << 8)) & 0x00ff00ff00ff00ffull;
      upper = (upper | (upper << 16)) & 0x0000ffff0000ffffull;
      upper = (upper | (upper << 8)) & 0x00ff00ff00ff00ffull;
      std::memcpy(out + i, &low, 8);
      std::memcpy(out + i + 4, &upper, 8);
    }
  }
  for (; i < text.size(); ++i) {
    high |= in[i];
    out[i] = in[i];
  }
  return (high & 0x8080808080808080ull) == 0;
}

// The page's HTML as a script string. JavaScriptCore's UTF-8 decoding costs several times a plain
// widening, so pure ASCII (the usual page) is widened here; anything else is decoded by it. Either
// way the text ends at the first NUL, as a C string does.
JSValueRef html_string(JSContextRef context, const std::string& html) {
  const std::string_view text(html.c_str());
  const auto wide = std::make_unique_for_overwrite<JSChar[]>(text.size());
  if (!widen_ascii(text, wide.get())) return JSValueMakeString(context, JsString(text).get());
  const JsString string(JSStringCreateWithCharacters(wide.get(), text.size()));
  return JSValueMakeString(context, string.get());
}

Library& library() {
  static Library* loaded = [] {
    auto* lib = new Library;
    lib->group = JSContextGroupCreate();
    lib->context = JSGlobalContextCreateInGroup(lib->group, nullptr);
    evaluate_or_raise(lib->context, library_timers, "page DOM library");
    evaluate_or_raise(lib->context, read_file(Page::library_path()), "page DOM library");
    evaluate_or_raise(lib->context, page_prelude, "page prelude");
    JSObjectRef global = JSContextGetGlobalObject(lib->context);
    lib->setup = JSValueToObject(lib->context, property(lib->context, global, "__setupPage"), nullptr);
    JSValueProtect(lib->context, lib->setup);
    return lib;
  }();
  return *loaded;
}

}  // namespace

// The scripts' way to their page: a native object whose private data is the page, cleared when
// the page closes.
struct PageNative {
  static Page* page_of(JSObjectRef self) { return static_cast<Page*>(JSObjectGetPrivate(self)); }
  static std::string arg_text(JSContextRef context, size_t count, const JSValueRef args[], size_t i) {
    return i < count ? to_text(context, args[i]) : std::string();
  }

  static JSValueRef navigate(JSContextRef context, JSObjectRef, JSObjectRef self, size_t count, const JSValueRef args[],
                             JSValueRef*) {
    if (Page* page = page_of(self)) {
      const auto keep = page->shared_from_this();
      page->client_->page_set_location(arg_text(context, count, args, 0),
                                       count > 1 && JSValueToBoolean(context, args[1]));
    }
    return JSValueMakeUndefined(context);
  }
  static JSValueRef open(JSContextRef context, JSObjectRef, JSObjectRef self, size_t count, const JSValueRef args[],
                         JSValueRef*) {
    if (Page* page = page_of(self)) {
      const auto keep = page->shared_from_this();
      page->client_->page_open_window(arg_text(context, count, args, 0), arg_text(context, count, args, 1));
    }
    return JSValueMakeUndefined(context);
  }
  static JSValueRef link(JSContextRef context, JSObjectRef, JSObjectRef self, size_t count, const JSValueRef args[],
                         JSValueRef*) {
    if (Page* page = page_of(self)) {
      const auto keep = page->shared_from_this();
      page->client_->page_follow_link(arg_text(context, count, args, 0), arg_text(context, count, args, 1));
    }
    return JSValueMakeUndefined(context);
  }
  static JSValueRef set_timeout(JSContextRef context, JSObjectRef, JSObjectRef self, size_t count,
                                const JSValueRef args[], JSValueRef*) {
    Page* page = page_of(self);
    if (!page || count < 3 || !JSValueIsObject(context, args[0])) return JSValueMakeNumber(context, 0);
    const int id = page->next_timer_++;
    JSObjectRef fn = JSValueToObject(context, args[0], nullptr);
    JSValueProtect(context, fn);
    page->timers_[id] = fn;
    const double ms = std::max(0.0, JSValueToNumber(context, args[1], nullptr));
    schedule(page->weak_from_this(), id, std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)),
             JSValueToBoolean(context, args[2]));
    return JSValueMakeNumber(context, id);
  }
  static JSValueRef clear_timeout(JSContextRef context, JSObjectRef, JSObjectRef self, size_t count,
                                  const JSValueRef args[], JSValueRef*) {
    Page* page = page_of(self);
    if (page && count > 0) drop_timer(*page, static_cast<int>(JSValueToNumber(context, args[0], nullptr)));
    return JSValueMakeUndefined(context);
  }

  static void drop_timer(Page& page, int id) {
    if (auto it = page.timers_.find(id); it != page.timers_.end()) {
      JSValueUnprotect(page.context_, it->second);
      page.timers_.erase(it);
    }
  }

  static void schedule(std::weak_ptr<Page> weak, int id, DispatchQueue::Duration delay, bool repeat) {
    DispatchQueue::main().post_after(delay, [weak, id, delay, repeat] {
      const auto page = weak.lock();
      if (!page) return;
      const auto it = page->timers_.find(id);
      if (it == page->timers_.end()) return;
      JSObjectRef fn = it->second;
      if (repeat) {
        schedule(weak, id, std::max(delay, DispatchQueue::Duration(std::chrono::milliseconds(1))), true);
      } else {
        page->timers_.erase(it);
      }
      JSValueRef exception = nullptr;
      JSObjectCallAsFunction(page->context_, fn, nullptr, 0, nullptr, &exception);
      if (!repeat) JSValueUnprotect(page->context_, fn);
    });
  }

  static JSClassRef js_class() {
    static JSClassRef cls = [] {
      static const JSStaticFunction functions[] = {
          {"navigate", navigate, kJSPropertyAttributeReadOnly},
          {"open", open, kJSPropertyAttributeReadOnly},
          {"link", link, kJSPropertyAttributeReadOnly},
          {"setTimeout", set_timeout, kJSPropertyAttributeReadOnly},
          {"clearTimeout", clear_timeout, kJSPropertyAttributeReadOnly},
          {nullptr, nullptr, 0},
      };
      JSClassDefinition definition = kJSClassDefinitionEmpty;
      definition.className = "PageNative";
      definition.staticFunctions = functions;
      return JSClassCreate(&definition);
    }();
    return cls;
  }
};

std::string Page::library_path() { return HITHERLANE_BIN_DIR "/webkit/page_dom.js"; }

Page::Page(std::string url, PageClient& client, bool scripts_enabled)
    : url_(std::move(url)), client_(&client), scripts_enabled_(scripts_enabled) {}

std::shared_ptr<Page> Page::make(const std::string& html, const std::string& url, PageClient& client,
                                 bool scripts_enabled) {
  Library& lib = library();
  std::shared_ptr<Page> page(new Page(url, client, scripts_enabled));
  page->context_ = JSGlobalContextCreateInGroup(lib.group, nullptr);
  JSContextRef context = page->context_;
  page->native_ = JSObjectMake(context, PageNative::js_class(), page.get());
  JSValueProtect(context, page->native_);
  const JSValueRef args[] = {JSContextGetGlobalObject(context), html_string(context, html),
                             JSValueMakeString(context, JsString(url).get()), page->native_};
  JSValueRef exception = nullptr;
  JSValueRef handle = JSObjectCallAsFunction(context, lib.setup, nullptr, 4, args, &exception);
  if (exception || !JSValueIsObject(context, handle))
    throw rt::RuntimeError("the page could not be set up: " + (exception ? to_text(context, exception) : url));
  page->handle_ = JSValueToObject(context, handle, nullptr);
  JSValueProtect(context, page->handle_);
  return page;
}

Page::~Page() {
  close();
  if (handle_) JSValueUnprotect(context_, handle_);
  if (native_) JSValueUnprotect(context_, native_);
  JSGlobalContextRelease(context_);
}

void Page::close() {
  script_objects_.clear();
  if (native_) JSObjectSetPrivate(native_, nullptr);
  for (const auto& [id, fn] : timers_) JSValueUnprotect(context_, fn);
  timers_.clear();
}

void Page::run_scripts() {
  if (!scripts_enabled_) return;
  const auto keep = shared_from_this();
  for (JSValueRef script : array_items(context_, call_method(context_, handle_, "scripts"))) {
    if (!JSObjectGetPrivate(native_)) return;  // closed by one of its own scripts' effects
    JSValueRef exception = nullptr;
    JSEvaluateScript(context_, JsString(to_text(context_, script)).get(), nullptr, JsString(url_).get(), 1, &exception);
  }
}

void Page::dispatch_load_events() {
  if (!scripts_enabled_) return;
  const auto keep = shared_from_this();
  call_method(context_, handle_, "load");
}

std::string Page::title() const {
  JSValueRef title = call_method(context_, handle_, "title");
  return title ? to_text(context_, title) : std::string();
}

std::vector<Page::FrameElement> Page::frame_elements() const {
  std::vector<FrameElement> frames;
  for (JSValueRef pair : array_items(context_, call_method(context_, handle_, "frames"))) {
    const auto fields = array_items(context_, pair);
    if (fields.size() == 2) frames.push_back({to_text(context_, fields[0]), to_text(context_, fields[1])});
  }
  return frames;
}

std::optional<Page::Refresh> Page::meta_refresh() const {
  JSValueRef content = call_method(context_, handle_, "refresh");
  if (!content || !JSValueIsString(context_, content)) return std::nullopt;
  // "5", "5; url=target" or "0;URL='target'"
  const std::string text = to_text(context_, content);
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  if (end == at) return std::nullopt;
  Refresh refresh{std::stod(text.substr(at, end - at)), {}};
  at = text.find_first_not_of(" \t;,", end);
  if (at == std::string::npos) return refresh;
  std::string rest = text.substr(at);
  std::string lowered = rest;
  for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lowered.starts_with("url")) {
    const auto equals = rest.find_first_not_of(" \t", 3);
    if (equals != std::string::npos && rest[equals] == '=') rest = rest.substr(equals + 1);
  }
  const auto first = rest.find_first_not_of(" \t");
  rest = first == std::string::npos ? std::string() : rest.substr(first);
  if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) {
    const auto close = rest.find(rest.front(), 1);
    rest = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  refresh.url = rest;
  return refresh;
}

Page::Result Page::evaluate(std::string_view script) {
  const auto keep = shared_from_this();
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(context_, JsString(script).get(), nullptr, nullptr, 1, &exception);
  Result result;
  if (exception) {
    result.exception = to_text(context_, exception);
    return result;
  }
  result.undefined = JSValueIsUndefined(context_, value);
  result.value = to_value(context_, value);
  return result;
}

}  // namespace platform

namespace platform {
namespace {

// One operation of an object given to a page's window: calling it sends the selector to the object
// while the page keeps the object.
struct ScriptMethod {
  std::weak_ptr<rt::Object> object;
  rt::Symbol selector;
};

JSValueRef to_js(JSContextRef context, const rt::Value& value, std::vector<rt::ObjectRef>& kept, int depth = 0);

JSValueRef call_script_method(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
                              const JSValueRef args[], JSValueRef* exception) {
  auto* method = static_cast<ScriptMethod*>(JSObjectGetPrivate(function));
  const rt::ObjectRef object = method ? method->object.lock() : nullptr;
  if (!object) return JSValueMakeUndefined(context);
  std::vector<rt::Value> values;
  for (size_t i = 0; i < count; ++i) values.push_back(to_value(context, args[i]));
  try {
    const rt::Value answer = object->send_args(method->selector, rt::Args(values.data(), values.size()));
    std::vector<rt::ObjectRef> unused;
    return answer.if_object() ? JSValueMakeUndefined(context) : to_js(context, answer, unused);
  } catch (const std::exception& error) {
    *exception = JSValueMakeString(context, JsString(error.what()).get());
    return JSValueMakeUndefined(context);
  }
}

JSClassRef script_method_class() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "WebScriptMethod";
    definition.callAsFunction = call_script_method;
    definition.finalize = [](JSObjectRef self) { delete static_cast<ScriptMethod*>(JSObjectGetPrivate(self)); };
    return JSClassCreate(&definition);
  }();
  return cls;
}

// The name under which scripts see a selector, or nothing when the class keeps it from them.
std::optional<std::string> script_name(rt::Class& cls, rt::Symbol selector) {
  const rt::Value cls_value(cls.self());
  if (!rt::responds_to(cls_value, "isSelectorExcludedFromWebScript:") ||
      rt::send(cls_value, "isSelectorExcludedFromWebScript:", selector).truthy())
    return std::nullopt;
  if (rt::responds_to(cls_value, "webScriptNameForSelector:"))
    if (const rt::Value name = rt::send(cls_value, "webScriptNameForSelector:", selector); name.if_text())
      return name.as_text();
  std::string name = selector.name();
  for (char& c : name)
    if (c == ':') c = '_';
  return name;
}

JSValueRef to_js(JSContextRef context, const rt::Value& value, std::vector<rt::ObjectRef>& kept, int depth) {
  if (depth > max_value_depth) return JSValueMakeUndefined(context);
  switch (value.kind()) {
    case rt::Kind::nil: return JSValueMakeNull(context);
    case rt::Kind::boolean: return JSValueMakeBoolean(context, value.as_bool());
    case rt::Kind::integer:
    case rt::Kind::real: return JSValueMakeNumber(context, value.as_real());
    case rt::Kind::text: return JSValueMakeString(context, JsString(value.as_text()).get());
    case rt::Kind::symbol: return JSValueMakeString(context, JsString(value.as_symbol().name()).get());
    case rt::Kind::list: {
      std::vector<JSValueRef> items;
      for (const rt::Value& item : *value.as_list()) items.push_back(to_js(context, item, kept, depth + 1));
      return JSObjectMakeArray(context, items.size(), items.data(), nullptr);
    }
    case rt::Kind::dict: {
      JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
      for (const auto& [key, item] : *value.as_dict())
        JSObjectSetProperty(context, object, JsString(key.if_symbol() ? key.as_symbol().name() : key.to_text()).get(),
                            to_js(context, item, kept, depth + 1), kJSPropertyAttributeNone, nullptr);
      return object;
    }
    case rt::Kind::object: {
      const rt::ObjectRef& target = value.as_object();
      kept.push_back(target);
      JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
      rt::Class& cls = target->rt_class();
      for (const rt::Symbol selector : cls.instance_methods()) {
        const auto name = script_name(cls, selector);
        if (!name) continue;
        JSObjectRef method = JSObjectMake(context, script_method_class(), new ScriptMethod{target, selector});
        JSObjectSetProperty(context, object, JsString(*name).get(), method, kJSPropertyAttributeReadOnly, nullptr);
      }
      return object;
    }
    default: return JSValueMakeUndefined(context);
  }
}

}  // namespace

void Page::set_window_property(const std::string& name, const rt::Value& value) {
  JSValueRef js = to_js(context_, value, script_objects_);
  JSObjectSetProperty(context_, JSContextGetGlobalObject(context_), JsString(name).get(), js, kJSPropertyAttributeNone,
                      nullptr);
}

}  // namespace platform
