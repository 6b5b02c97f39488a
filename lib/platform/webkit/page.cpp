#include "platform/webkit/page.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_set>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/dispatch_queue.hpp"
#include "platform/file_content.hpp"
#include "platform/utf8.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

// JavaScriptCore's execution time limit of a context group, its synchronous collection and its
// strings over a caller's buffer, which the library exports but whose header is not installed.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* data);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* data);
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
JS_EXPORT JSStringRef JSStringCreateWithCharactersNoCopy(const JSChar* chars, size_t length);
}

#ifndef HITHERLANE_BIN_DIR
#define HITHERLANE_BIN_DIR "."
#endif

namespace platform {
namespace {

JSStringRef make_js_string(std::string_view utf8);

// A script string that owns its reference. Texts go both ways by their length, so a NUL inside
// one is a character like any other.
class JsString {
 public:
  explicit JsString(std::string_view text) : ref_(make_js_string(text)) {}
  explicit JsString(JSStringRef adopted) : ref_(adopted) {}
  ~JsString() {
    if (ref_) JSStringRelease(ref_);
  }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  JSStringRef get() const { return ref_; }
  // UTF-8, with a lone surrogate written as U+FFFD.
  std::string text() const {
    std::string out;
    if (!ref_) return out;
    const JSChar* units = JSStringGetCharactersPtr(ref_);
    const std::size_t length = JSStringGetLength(ref_);
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
      else if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
      append_utf8(out, c);
    }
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

// The items of an array the engine's own script side answered, at most `limit` of them.
std::vector<JSValueRef> array_items(JSContextRef context, JSValueRef array, std::size_t limit) {
  std::vector<JSValueRef> items;
  if (!array || !JSValueIsArray(context, array)) return items;
  JSObjectRef object = JSValueToObject(context, array, nullptr);
  const double length = JSValueToNumber(context, property(context, object, "length"), nullptr);
  const auto count = static_cast<std::size_t>(std::clamp(length, 0.0, double(limit)));
  for (std::size_t i = 0; i < count; ++i)
    items.push_back(JSObjectGetPropertyAtIndex(context, object, static_cast<unsigned>(i), nullptr));
  return items;
}

// How much of a script value becomes a runtime value. Past these bounds, or holding one array
// twice (shared or cyclic), the value is refused rather than walked.
constexpr int max_value_depth = 16;
constexpr std::size_t max_value_elements = 100000;
// What the engine reads of its own script side (the frames of a page).
constexpr std::size_t max_page_items = 10000;

class ValueConversion {
 public:
  explicit ValueConversion(JSContextRef context) : context(context) {}

  rt::Value convert(JSValueRef value, int depth) {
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
    if (!JSValueIsArray(context, value)) return to_text(context, value);
    if (depth >= max_value_depth)
      throw rt::ArgumentError("the script value is nested deeper than " + std::to_string(max_value_depth));
    JSObjectRef array = JSValueToObject(context, value, nullptr);
    if (!seen.insert(array).second) throw rt::ArgumentError("the script value holds one array more than once");
    const double length = JSValueToNumber(context, property(context, array, "length"), nullptr);
    if (!(length <= double(max_value_elements - elements)))
      throw rt::ArgumentError("the script value holds more than " + std::to_string(max_value_elements) + " items");
    elements += static_cast<std::size_t>(length);
    auto list = rt::list();
    for (unsigned i = 0; i < static_cast<unsigned>(length); ++i)
      list->push(convert(JSObjectGetPropertyAtIndex(context, array, i, nullptr), depth + 1));
    return list;
  }

 private:
  JSContextRef context;
  std::size_t elements = 0;
  std::unordered_set<JSObjectRef> seen;
};

// A script value as a runtime value: nil, booleans, numbers, texts, lists for arrays, the text of
// anything else. Raises ArgumentError for a value past the bounds above.
rt::Value to_value(JSContextRef context, JSValueRef value) { return ValueConversion(context).convert(value, 0); }

std::string read_file(const std::string& path) {
  FileRead read = read_file_content(path);
  if (read.failure != ReadFailure::none)
    throw rt::RuntimeError("a page engine script cannot be read: " + path + ": " + read.reason +
                           " (the build and scripts/setup make it)");
  return std::move(read.content);
}

// Where the parser's runs of text end in a page's text: each "&", "<", CR, NUL and U+FFFF, and the
// end marker after the text, ascending. The parser then takes each run whole instead of scanning for
// its end. Given up for a text with more of them than an eighth of its length (mostly markup), where
// scanning costs the parser little and the positions would take a quarter of the text's memory or
// more.
class TextStops {
 public:
  explicit TextStops(std::size_t length) : limit_(length / 8 + 1) {}

  static bool is_stop(JSChar c) { return c == u'&' || c == u'<' || c == u'\r' || c == 0 || c == 0xFFFF; }
  void add(std::size_t at) {
    if (!kept_) return;
    positions_.push_back(static_cast<std::uint32_t>(at));
    if (positions_.size() > limit_) kept_ = false;
  }
  // The positions of `mask`'s set bits, a bit to each byte of the block at `at`.
  void add_block(std::size_t at, unsigned mask) {
    if (!kept_) return;
    for (; mask != 0; mask &= mask - 1) positions_.push_back(static_cast<std::uint32_t>(at + std::countr_zero(mask)));
    if (positions_.size() > limit_) kept_ = false;
  }
  // The positions, and `end` after them; none when given up.
  std::optional<std::vector<std::uint32_t>> take(std::size_t end) {
    add(end);
    if (!kept_) return std::nullopt;
    return std::move(positions_);
  }

 private:
  std::size_t limit_;
  bool kept_ = true;
  std::vector<std::uint32_t> positions_;
};

// Widens bytes to UTF-16 code units, and finds the text stops among them when asked to; false when
// one of them is not ASCII. Sixteen or eight bytes at a time: the build's optimisation level leaves a
// plain loop unvectorised.
bool widen_ascii(std::string_view text, JSChar* out, TextStops* stops) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t high = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i amp = _mm_set1_epi8('&'), less = _mm_set1_epi8('<'), cr = _mm_set1_epi8('\r');
  __m128i high_bytes = zero;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    high_bytes = _mm_or_si128(high_bytes, bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    if (stops) {
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, less)),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, zero)));
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) stops->add_block(i, mask);
    }
  }
  if (_mm_movemask_epi8(high_bytes) != 0) high = 0x80;
#endif
  if (stops)
    for (std::size_t k = i; k < text.size(); ++k)
      if (TextStops::is_stop(in[k])) stops->add(k);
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

// A text's UTF-16 code units, in a buffer of its own.
struct Utf16 {
  std::unique_ptr<JSChar[]> units;
  std::size_t count = 0;
};

// UTF-8 as UTF-16; bytes that are not UTF-8 become U+FFFD, as browsers decode them. Pure ASCII (the
// usual page) is only widened: JavaScriptCore's own UTF-8 decoding costs several times that.
Utf16 to_utf16(std::string_view text, TextStops* stops = nullptr) {
  // No more code units than bytes: a sequence of two, three or four bytes makes one or two.
  Utf16 wide{std::make_unique_for_overwrite<JSChar[]>(text.size()), text.size()};
  JSChar* out = wide.units.get();
  if (widen_ascii(text, out, stops)) return wide;
  // The stops found are byte offsets, which other text's code units do not keep: they are found again
  // below, among the code units.
  if (stops) *stops = TextStops(text.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(i, 4));
    if (length == 0) {
      out[count++] = 0xFFFD;
      ++i;
      continue;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data() + i);
    char32_t c = length == 1 ? bytes[0] : bytes[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (bytes[k] & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out[count++] = JSChar(0xD800 + (c >> 10));
      out[count++] = JSChar(0xDC00 + (c & 0x3FF));
    } else {
      if (stops && TextStops::is_stop(JSChar(c))) stops->add(count);
      out[count++] = JSChar(c);
    }
    i += length;
  }
  wide.count = count;
  return wide;
}

// Text stops as an array of the realm's; undefined for none.
JSValueRef stops_array(JSContextRef context, const std::optional<std::vector<std::uint32_t>>& stops) {
  JSObjectRef array =
      stops ? JSObjectMakeTypedArray(context, kJSTypedArrayTypeUint32Array, stops->size(), nullptr) : nullptr;
  if (!array) return JSValueMakeUndefined(context);
  std::memcpy(JSObjectGetTypedArrayBytesPtr(context, array, nullptr), stops->data(),
              stops->size() * sizeof(std::uint32_t));
  return array;
}

// UTF-8 as a script string, by its length.
JSStringRef make_js_string(std::string_view text) {
  const Utf16 wide = to_utf16(text);
  return JSStringCreateWithCharacters(wide.units.get(), wide.count);
}

// Timer stubs the DOM library may reach while it loads, before the page's own are set.
constexpr const char* library_timers =
    "globalThis.setTimeout = function () { return 0; }; globalThis.clearTimeout = function () {};"
    "globalThis.setInterval = globalThis.setTimeout; globalThis.clearInterval = globalThis.clearTimeout;";

// While a page's script runs the engine looks at it this often; it stops the script once it has
// run past the web view's time limit or has grown the process's memory by more than the budget
// since the first look (a browser stops such a page's script rather than the whole program).
constexpr double watch_period_seconds = 0.05;
constexpr std::int64_t script_memory_budget = std::int64_t(1) << 30;

std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The outermost entry from the engine into a page's scripts, which the watch measures.
struct Watch {
  int depth = 0;
  std::chrono::steady_clock::time_point started;
  double limit = 0;
  std::int64_t resident_at_first_look = -1;
  std::optional<std::string> stopped;  // why the engine stopped the script
  bool out_of_memory = false;          // it was stopped for the memory budget
};

// A realm: a global context of its own with its own instance of the DOM library, its global object
// already made a page's window, and what (kept only here) binds that window to its page: the
// scripts' native object, whose page is set when a page takes the realm, and the function that
// hands the window its page's text and URL.
struct Realm {
  JSGlobalContextRef context = nullptr;
  JSObjectRef native = nullptr;
  JSObjectRef bind = nullptr;
  JSObjectRef warm = nullptr;
  int warm_passes_left = 0;
};

// A realm made ahead loads the prelude's built-in pages this many times (two of each kind) before
// a page takes it. A realm's code tiers up on its own (the library's functions are new in each
// realm), and the parser's hot functions reach the optimizing tiers only after several parses;
// more passes gained little for their cost.
constexpr int realm_warm_passes = 4;

struct Engine {
  JSContextGroupRef group = JSContextGroupCreate();
  JsString library{read_file(Page::library_path())};
  JsString prelude{read_file(Page::prelude_path())};
  std::deque<Realm> spare;
  std::size_t spare_wanted = 1;
  bool refill_posted = false;
  Watch watch;
};

Engine& engine();

bool should_terminate(JSContextRef, void*);

// This build of JavaScriptCore looks once per limit it is given, so every look that lets the
// script go on sets the limit again.
bool keep_watching() {
  JSContextGroupSetExecutionTimeLimit(engine().group, watch_period_seconds, should_terminate, nullptr);
  return false;
}

bool should_terminate(JSContextRef, void*) {
  Watch& watch = engine().watch;
  if (watch.depth == 0) return keep_watching();  // the engine's own work (a realm being made)
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - watch.started).count();
  if (elapsed >= watch.limit) {
    std::ostringstream text;
    text << "the script ran longer than " << watch.limit << " s and was stopped";
    watch.stopped = text.str();
    return true;
  }
  const std::int64_t resident = resident_bytes();
  if (watch.resident_at_first_look < 0) {
    watch.resident_at_first_look = resident;
  } else if (resident - watch.resident_at_first_look > script_memory_budget) {
    watch.stopped =
        "the script used more than " + std::to_string(script_memory_budget >> 20) + " MiB of memory and was stopped";
    watch.out_of_memory = true;
    return true;
  }
  return keep_watching();
}

Engine& engine() {
  static Engine* const made = [] {
    auto* e = new Engine;
    JSContextGroupSetExecutionTimeLimit(e->group, watch_period_seconds, should_terminate, nullptr);
    return e;
  }();
  return *made;
}

// Marks the engine's entries into a page's scripts for the watch; only the outermost counts.
class ScriptEntry {
 public:
  explicit ScriptEntry(double limit) : watch_(engine().watch), outermost_(watch_.depth++ == 0) {
    if (!outermost_) return;
    watch_.started = std::chrono::steady_clock::now();
    watch_.limit = limit;
    watch_.resident_at_first_look = -1;
    watch_.stopped.reset();
    watch_.out_of_memory = false;
  }
  ~ScriptEntry() { --watch_.depth; }
  ScriptEntry(const ScriptEntry&) = delete;
  ScriptEntry& operator=(const ScriptEntry&) = delete;
  bool outermost() const { return outermost_; }

 private:
  Watch& watch_;
  bool outermost_;
};

JSClassRef page_native_class();

// A realm: the library and the prelude evaluated in a new global context, and its window made,
// which takes a page's load a good half millisecond when done on it. One a page waits for is not
// warmed, as its own parse warms it.
Realm make_realm() {
  Engine& e = engine();
  Realm realm;
  JSContextRef context = realm.context = JSGlobalContextCreateInGroup(e.group, nullptr);
  JSValueRef exception = nullptr;
  JSEvaluateScript(context, JsString(library_timers).get(), nullptr, nullptr, 1, &exception);
  if (!exception) JSEvaluateScript(context, e.library.get(), nullptr, nullptr, 1, &exception);
  JSValueRef setup = exception ? nullptr : JSEvaluateScript(context, e.prelude.get(), nullptr, nullptr, 1, &exception);
  JSValueRef bind = nullptr, warm = nullptr;
  if (!exception && JSValueIsObject(context, setup)) {
    JSObjectRef setup_fn = JSValueToObject(context, setup, nullptr);
    warm = property(context, setup_fn, "warm");
    realm.native = JSObjectMake(context, page_native_class(), nullptr);
    JSValueRef native = realm.native;
    bind = JSObjectCallAsFunction(context, setup_fn, nullptr, 1, &native, &exception);
  }
  if (exception || !JSValueIsObject(context, bind) || !JSValueIsObject(context, warm)) {
    const std::string text = exception ? to_text(context, exception) : "no setup function";
    JSGlobalContextRelease(realm.context);
    throw rt::RuntimeError("the page engine could not make a realm: " + text);
  }
  realm.bind = JSValueToObject(context, bind, nullptr);
  realm.warm = JSValueToObject(context, warm, nullptr);
  for (JSObjectRef kept : {realm.native, realm.bind, realm.warm}) JSValueProtect(context, kept);
  return realm;
}

// One pass of a spare realm's warming, which binds the realm's window anew and answers the
// binding. The collection the realm's making calls for runs here rather than inside the next
// page's load, and before the last pass: a collection leaves the heap to be swept again by the
// next allocations and the caches cold, which that pass takes on instead of the page. False when
// the pass answered no binding: the realm is then not fit for a page.
bool warm(Realm& realm) {
  if (realm.warm_passes_left == 1) {
    JSSynchronousGarbageCollectForDebugging(realm.context);
    // A page's text stops come as a typed array, and the first one the engine makes in a realm after
    // a collection costs more (8 µs on a page's load against 5 when one was made here).
    stops_array(realm.context, std::vector<std::uint32_t>{0});
  }
  --realm.warm_passes_left;
  JSValueRef native = realm.native, exception = nullptr;
  const JSValueRef bind = JSObjectCallAsFunction(realm.context, realm.warm, nullptr, 1, &native, &exception);
  if (exception || !JSValueIsObject(realm.context, bind)) return false;
  JSValueUnprotect(realm.context, realm.bind);
  realm.bind = JSValueToObject(realm.context, bind, nullptr);
  JSValueProtect(realm.context, realm.bind);
  return true;
}

// What a page keeps of its realm is its context and its native object.
void release_binding(Realm& realm) {
  JSValueUnprotect(realm.context, realm.bind);
  JSValueUnprotect(realm.context, realm.warm);
}

void release_realm(Realm& realm) {
  release_binding(realm);
  JSValueUnprotect(realm.context, realm.native);
  JSGlobalContextRelease(realm.context);
}

// Spare realms are made, and warmed, a step per turn of the main queue: a missing realm, else a
// pass of a realm's warming. So no turn holds the main thread for more than one of them.
bool refill_step() {
  Engine& e = engine();
  if (e.spare.size() < e.spare_wanted) {
    Realm realm = make_realm();
    realm.warm_passes_left = realm_warm_passes;
    e.spare.push_back(realm);
    return true;
  }
  for (auto it = e.spare.begin(); it != e.spare.end(); ++it)
    if (it->warm_passes_left > 0) {
      if (!warm(*it)) {
        release_realm(*it);
        e.spare.erase(it);
      }
      return true;
    }
  return false;
}

void post_refill() {
  Engine& e = engine();
  if (e.refill_posted) return;
  e.refill_posted = true;
  DispatchQueue::main().post([] {
    engine().refill_posted = false;
    try {
      if (refill_step()) post_refill();
    } catch (const rt::RuntimeError&) {
      // The next page's own attempt reports it.
    }
  });
}

Realm take_realm() {
  Engine& e = engine();
  Realm realm;
  if (e.spare.empty()) {
    realm = make_realm();
  } else {
    realm = e.spare.front();
    e.spare.pop_front();
  }
  post_refill();
  return realm;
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
  static JSValueRef submit(JSContextRef context, JSObjectRef, JSObjectRef self, size_t count, const JSValueRef args[],
                           JSValueRef*) {
    if (Page* page = page_of(self)) {
      const auto keep = page->shared_from_this();
      std::optional<std::string> post_body;
      if (count > 2 && JSValueIsString(context, args[2])) post_body = to_text(context, args[2]);
      page->client_->page_submit_form(arg_text(context, count, args, 0), arg_text(context, count, args, 1), post_body);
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
      page->report(page->enter([&](JSValueRef* exception) {
        return JSObjectCallAsFunction(page->context_, fn, nullptr, 0, nullptr, exception);
      }));
      if (!repeat) JSValueUnprotect(page->context_, fn);
      page->notice_title();
    });
  }

  static JSClassRef js_class() {
    static JSClassRef cls = [] {
      static const JSStaticFunction functions[] = {
          {"navigate", navigate, kJSPropertyAttributeReadOnly},
          {"open", open, kJSPropertyAttributeReadOnly},
          {"link", link, kJSPropertyAttributeReadOnly},
          {"submit", submit, kJSPropertyAttributeReadOnly},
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

namespace {
JSClassRef page_native_class() { return PageNative::js_class(); }
}  // namespace

std::string Page::library_path() { return HITHERLANE_BIN_DIR "/webkit/page_dom.js"; }
std::string Page::prelude_path() { return HITHERLANE_BIN_DIR "/webkit/page_prelude.js"; }

void Page::prepare_realms() {
  while (refill_step()) {
  }
}

void Page::set_spare_realms(std::size_t count) {
  Engine& e = engine();
  e.spare_wanted = count;
  while (e.spare.size() > count) {
    release_realm(e.spare.back());
    e.spare.pop_back();
  }
}

std::size_t Page::spare_realms() { return engine().spare.size(); }

Page::Page(std::string url, PageClient& client, const Settings& settings)
    : url_(std::move(url)), client_(&client), settings_(settings) {}

std::shared_ptr<Page> Page::make(const std::string& html, const std::string& url, PageClient& client,
                                 const Settings& settings) {
  Realm realm = take_realm();
  std::shared_ptr<Page> page(new Page(url, client, settings));
  page->context_ = realm.context;
  JSContextRef context = page->context_;
  page->native_ = realm.native;
  JSObjectSetPrivate(page->native_, page.get());
  Outcome setup;
  {
    // The page's text goes to the realm as a string over a buffer of ours, which the binding copies
    // into a string of the realm's own before it answers: one copy of the text, where a string made
    // here would be copied twice (into the string, then into the realm's value). The buffer goes
    // once the binding has answered.
    TextStops stops(html.size());
    const Utf16 wide = to_utf16(html, &stops);
    const JsString text(JSStringCreateWithCharactersNoCopy(wide.units.get(), wide.count));
    const JSValueRef args[] = {JSValueMakeString(context, text.get()), JSValueMakeString(context, JsString(url).get()),
                               stops_array(context, stops.take(wide.count))};
    setup = page->enter([&](JSValueRef* exception) {
      return JSObjectCallAsFunction(context, realm.bind, nullptr, 3, args, exception);
    });
  }
  release_binding(realm);
  if (setup.exception || !JSValueIsObject(context, setup.value))
    throw rt::RuntimeError("the page could not be set up: " + (setup.stopped     ? *setup.stopped
                                                               : setup.exception ? to_text(context, setup.exception)
                                                                                 : url));
  page->handle_ = JSValueToObject(context, setup.value, nullptr);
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

Page::Outcome Page::enter(const std::function<JSValueRef(JSValueRef*)>& body) {
  Outcome outcome;
  bool out_of_memory = false;
  {
    ScriptEntry entry(settings_.script_time_limit);
    outcome.value = body(&outcome.exception);
    if (entry.outermost()) {
      outcome.stopped = engine().watch.stopped;
      out_of_memory = engine().watch.out_of_memory;
    }
  }
  if (out_of_memory) {
    // Its heap stays as large until the page goes; none of its scripts runs again.
    settings_.scripts_enabled = false;
    close();
  }
  return outcome;
}

void Page::report(const Outcome& outcome) {
  if (outcome.stopped)
    client_->page_script_error(*outcome.stopped, url_);
  else if (outcome.exception)
    client_->page_script_error(to_text(context_, outcome.exception), url_);
}

Page::Outcome Page::invoke(std::string_view method) {
  return enter([&](JSValueRef* exception) -> JSValueRef {
    JSValueRef fn = property(context_, handle_, method);
    if (!JSValueIsObject(context_, fn)) return nullptr;
    return JSObjectCallAsFunction(context_, JSValueToObject(context_, fn, nullptr), handle_, 0, nullptr, exception);
  });
}

JSValueRef Page::call(std::string_view method) {
  const Outcome outcome = invoke(method);
  if (outcome.stopped) report(outcome);
  return outcome.exception ? nullptr : outcome.value;
}

void Page::notice_title() {
  if (!scripts_started_) return;  // the first title is told after the page's own scripts
  std::string now = title();
  if (now == reported_title_) return;
  reported_title_ = std::move(now);
  client_->page_title_changed(reported_title_);
}

std::optional<Page::Script> Page::parse() {
  const auto keep = shared_from_this();
  scripts_started_ = true;
  for (;;) {
    const Outcome outcome = invoke("parse");
    if (outcome.stopped || outcome.exception)
      throw rt::RuntimeError("the page could not be parsed: " +
                             (outcome.stopped ? *outcome.stopped : to_text(context_, outcome.exception)));
    const auto fields = array_items(context_, outcome.value, 3);
    if (fields.size() != 3) {
      notice_title();
      return std::nullopt;
    }
    if (!settings_.scripts_enabled) continue;
    Script script{.text = to_text(context_, fields[0])};
    if (JSValueIsString(context_, fields[1])) script.src = to_text(context_, fields[1]);
    const std::string timing = to_text(context_, fields[2]);
    script.timing = timing == "defer"   ? Script::Timing::deferred
                    : timing == "async" ? Script::Timing::async
                                        : Script::Timing::parser;
    return script;
  }
}

void Page::run_script(const Script& script) {
  // Not when closed by one of its own scripts' effects.
  if (!settings_.scripts_enabled || !script.loaded || !JSObjectGetPrivate(native_)) return;
  const auto keep = shared_from_this();
  const JsString text(script.text);
  const JsString source(script.src.empty() ? url_ : script.src);
  report(enter([&](JSValueRef* exception) {
    return JSEvaluateScript(context_, text.get(), nullptr, source.get(), 1, exception);
  }));
  notice_title();
}

// The page's events answer false when none of its code ran, so its title cannot have changed.
void Page::dispatch_event(std::string_view method) {
  if (!settings_.scripts_enabled) return;
  const auto keep = shared_from_this();
  const JSValueRef ran = call(method);
  if (!ran || JSValueToBoolean(context_, ran)) notice_title();
}

void Page::dispatch_content_loaded() { dispatch_event("contentLoaded"); }

void Page::dispatch_load() { dispatch_event("load"); }

std::string Page::title() {
  JSValueRef title = call("title");
  return title ? to_text(context_, title) : std::string();
}

namespace {

// A meta refresh's content: "5", "5; url=target" or "0;URL='target'".
std::optional<Page::Refresh> parse_refresh(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  if (end == at) return std::nullopt;
  // The delay is the number the digits and dots begin with ("1.5" and "1.5.2": 1.5); dots alone
  // (".") are no delay, as browsers read them; one too large for a number is no refresh.
  Page::Refresh refresh;
  const auto number = std::from_chars(text.data() + at, text.data() + end, refresh.delay);
  if (number.ec == std::errc::result_out_of_range) return std::nullopt;
  if (number.ec != std::errc()) refresh.delay = 0;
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

}  // namespace

Page::Scan Page::scan() {
  Scan found;
  const auto parts = array_items(context_, call("scan"), 2);
  if (parts.size() != 2) return found;
  for (JSValueRef pair : array_items(context_, parts[1], max_page_items)) {
    const auto fields = array_items(context_, pair, 2);
    if (fields.size() == 2) found.frames.push_back({to_text(context_, fields[0]), to_text(context_, fields[1])});
  }
  if (JSValueIsString(context_, parts[0])) found.refresh = parse_refresh(to_text(context_, parts[0]));
  return found;
}

Page::Result Page::evaluate(std::string_view script) {
  const auto keep = shared_from_this();
  Result result;
  const JsString text(script);
  const Outcome outcome = enter([&](JSValueRef* exception) -> JSValueRef {
    JSValueRef value = JSEvaluateScript(context_, text.get(), nullptr, nullptr, 1, exception);
    if (*exception) return nullptr;
    result.undefined = JSValueIsUndefined(context_, value);
    try {
      result.value = to_value(context_, value);
    } catch (const rt::ArgumentError& error) {
      result.exception = error.what();
    }
    return value;
  });
  if (outcome.stopped) {
    report(outcome);
    result.exception = *outcome.stopped;
  } else if (outcome.exception) {
    result.exception = to_text(context_, outcome.exception);
  }
  notice_title();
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
  try {
    std::vector<rt::Value> values;
    for (size_t i = 0; i < count; ++i) values.push_back(to_value(context, args[i]));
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
