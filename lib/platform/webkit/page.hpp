// A web page's document and scripts: a real DOM (the bundled DOM library) in JavaScriptCore.
//
// Contract:
// - Each page has a realm of its own: a global context (in the engine's one context group) whose
//   global object is the page's window (`window`, `document`, `location`, timers, `open`, event
//   listeners), with its own instance of the DOM library and so its own prototypes. What the
//   engine needs of it stays in closures the page's scripts cannot name, so a page reaches
//   nothing of another page nor of the engine. Realms are made ahead (one by default, on later
//   turns of the main queue after a page took one), with their window and document already made,
//   and warmed by loading built-in pages through their window a pass per turn, so a page load
//   rarely pays for making one or runs the library's code cold. The load's events
//   (readystatechange, DOMContentLoaded, load) are sent only when the page listens for them.
// - Everything runs on the main thread. parse() parses the HTML on to the next script that runs
//   and answers it; the parser waits there, after the script's element, until the next parse(), so
//   the client runs each script where the parser reached it (run_script), after fetching an
//   external one, and may run others (async, deferred) meanwhile. Text a script writes with
//   document.write goes in where the parser waits, and is parsed first on the next parse(). A
//   script that throws is reported and the page goes on, as a browser goes on with the next one;
//   one its client could not load is skipped. evaluate() runs a script synchronously and answers
//   its value. The page does not fetch: its client fills in the text of external scripts.
// - The tree is at most 512 elements deep (the DOM library's parser, patched): an element that
//   would go deeper is put in the deepest allowed parent, with its content.
// - Every entry into a page's scripts is watched: one that runs past the settings' time limit, or
//   grows the process's memory by more than a budget (1 GiB), is stopped and reported to the
//   client as a script error; the page goes on (after a memory stop without scripts). A parse
//   that is stopped so, or throws, raises rt::RuntimeError: the page cannot be shown.
// - Texts cross between the engine and scripts by their length: a NUL is a character.
// - The client hears of the document's title once the page's own scripts run (after each of them
//   and at the parse's end) and of every change of it after each later entry into its scripts.
// - What scripts ask of their frame (a new location, a new window, a followed link) goes to the
//   PageClient at once, with the URL text as the script gave it; timers fire from the main queue.
// - Destroying the page (or close()) detaches it: its timers never fire and calls that its
//   scripts still make reach nobody.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/object.hpp"
#include "runtime/value.hpp"

using JSGlobalContextRef = struct OpaqueJSContext*;
using JSObjectRef = struct OpaqueJSValue*;
using JSValueRef = const struct OpaqueJSValue*;

namespace platform {

class PageClient {
 public:
  virtual ~PageClient() = default;
  // A script set the location (replace: location.replace, which keeps the history item).
  virtual void page_set_location(const std::string& url, bool replace) = 0;
  // window.open.
  virtual void page_open_window(const std::string& url, const std::string& name) = 0;
  // A click on a link that no listener cancelled.
  virtual void page_follow_link(const std::string& url, const std::string& target) = 0;
  // A form sent by its submit button or by form.submit(): a GET form's URL with its query, or a
  // POST form's URL and its urlencoded fields as `post_body`.
  virtual void page_submit_form(const std::string& url, const std::string& target,
                                const std::optional<std::string>& post_body) = 0;
  // A script threw, or was stopped, without anyone catching it.
  virtual void page_script_error(const std::string& message, const std::string& source_url) = 0;
  // The document's title changed (from empty, at first).
  virtual void page_title_changed(const std::string& title) = 0;
};

class Page : public std::enable_shared_from_this<Page> {
 public:
  struct FrameElement {
    std::string src;
    std::string name;
  };
  struct Refresh {
    double delay = 0;
    std::string url;  // empty: the page itself
  };
  static constexpr double default_script_time_limit = 5;
  struct Settings {
    bool scripts_enabled = true;
    double script_time_limit = default_script_time_limit;  // seconds
  };
  struct Script {
    enum class Timing { parser, deferred, async };
    std::string text{};  // an external script's once its client loaded it
    std::string src{};   // empty for an inline script; else as written (the client may resolve it)
    Timing timing = Timing::parser;
    bool loaded = true;  // false for an external script that could not be loaded
  };
  struct Result {
    rt::Value value;
    bool undefined = false;
    std::optional<std::string> exception;  // the text of what the script threw
  };

  // Raises rt::RuntimeError when the DOM library's bundle is missing (scripts/setup makes it).
  static std::shared_ptr<Page> make(const std::string& html, const std::string& url, PageClient& client,
                                    const Settings& settings);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page();

  // Parses on from where the parser waits: the next script of a type that runs, where the parser
  // now waits, or nothing once the whole document is parsed (readyState is then "interactive").
  // With scripts off it parses past them all. Raises rt::RuntimeError when the parse is stopped or
  // throws.
  std::optional<Script> parse();
  // Runs a script (reported when it throws); skipped when it was not loaded or scripts are off.
  void run_script(const Script& script);
  // DOMContentLoaded on the document, once it is parsed and its deferred scripts ran.
  void dispatch_content_loaded();
  // readyState "complete", then load on the window, once the frame's load is complete.
  void dispatch_load();
  void close();

  std::string title();
  // What the parsed document asks of its frame, read in one walk of it: the refresh its first
  // meta refresh element asks for, and its frame elements that name a source, in document order.
  struct Scan {
    std::optional<Refresh> refresh;
    std::vector<FrameElement> frames;
  };
  Scan scan();
  const std::string& url() const { return url_; }
  Result evaluate(std::string_view script);
  // The page's global context, for the page's script object.
  JSGlobalContextRef context() const { return context_; }
  // Sets a property of the page's window. Nil, booleans, numbers, texts, symbols (their names),
  // lists and dictionaries become the script's values; an object becomes a script object that
  // answers only the operations its class declares for scripting (the class-level
  // isSelectorExcludedFromWebScript: answering false), named as webScriptNameForSelector: says or
  // with each ":" made "_". The page keeps such an object until it closes; after that its script
  // object reaches nobody.
  void set_window_property(const std::string& name, const rt::Value& value);

  // Where the DOM library's bundle and the engine's page prelude are read from.
  static std::string library_path();
  static std::string prelude_path();
  // Makes and warms spare realms up to the number kept ready (what the main queue's later turns do).
  static void prepare_realms();
  // How many realms are kept ready (1 by default); fewer drops the extra ones.
  static void set_spare_realms(std::size_t count);
  static std::size_t spare_realms();

 private:
  // One entry into the page's scripts: the value, what was thrown, and why the watch stopped it.
  struct Outcome {
    JSValueRef value = nullptr;
    JSValueRef exception = nullptr;
    std::optional<std::string> stopped;
  };

  Page(std::string url, PageClient& client, const Settings& settings);
  friend struct PageNative;
  Outcome enter(const std::function<JSValueRef(JSValueRef*)>& body);
  // Tells the client of a thrown or stopped script.
  void report(const Outcome& outcome);
  // Calls a method of the engine's handle on the page.
  Outcome invoke(std::string_view method);
  // The same, reporting a stop; nullptr when it threw.
  JSValueRef call(std::string_view method);
  void dispatch_event(std::string_view method);
  void notice_title();

  std::string url_;
  PageClient* client_;
  Settings settings_;
  bool scripts_started_ = false;
  std::string reported_title_;
  JSGlobalContextRef context_ = nullptr;
  JSObjectRef native_ = nullptr;  // the scripts' way to the page; detached on close
  JSObjectRef handle_ = nullptr;  // the library's object for the page (title, frames, scripts…)
  int next_timer_ = 1;
  std::map<int, JSObjectRef> timers_;                        // protected callbacks of pending timers
  std::vector<std::shared_ptr<rt::Object>> script_objects_;  // objects given to the window, kept until close
};

}  // namespace platform
