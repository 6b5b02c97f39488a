// A web page's document and scripts: a real DOM (the bundled DOM library) in JavaScriptCore.
//
// Contract:
// - The DOM library is evaluated once per process, in a library context; each page gets a global
//   context of its own in the same context group, whose global object is the page's window
//   (`window`, `document`, `location`, timers, `open`, event listeners), so pages never see each
//   other's globals.
// - Everything runs on the main thread: construction parses the HTML, run_scripts() runs the
//   document's inline scripts in document order (a script that throws is skipped, as a browser
//   goes on with the next), evaluate() runs a script synchronously and answers its value.
// - What scripts ask of their frame (a new location, a new window, a followed link) goes to the
//   PageClient at once, with the URL text as the script gave it; timers fire from the main queue.
// - Destroying the page (or close()) detaches it: its timers never fire and calls that its
//   scripts still make reach nobody.
#pragma once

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
  struct Result {
    rt::Value value;
    bool undefined = false;
    std::optional<std::string> exception;  // the text of what the script threw
  };

  // Raises rt::RuntimeError when the DOM library's bundle is missing (scripts/setup makes it).
  static std::shared_ptr<Page> make(const std::string& html, const std::string& url, PageClient& client,
                                    bool scripts_enabled);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page();

  void run_scripts();
  // DOMContentLoaded on the document, then load on the window.
  void dispatch_load_events();
  void close();

  std::string title() const;
  std::vector<FrameElement> frame_elements() const;
  std::optional<Refresh> meta_refresh() const;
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

  // Where the DOM library's bundle is read from.
  static std::string library_path();

 private:
  Page(std::string url, PageClient& client, bool scripts_enabled);
  friend struct PageNative;

  std::string url_;
  PageClient* client_;
  bool scripts_enabled_;
  JSGlobalContextRef context_ = nullptr;
  JSObjectRef native_ = nullptr;  // the scripts' way to the page; detached on close
  JSObjectRef handle_ = nullptr;  // the library's object for the page (title, frames, scripts…)
  int next_timer_ = 1;
  std::map<int, JSObjectRef> timers_;  // protected callbacks of pending timers
  std::vector<std::shared_ptr<rt::Object>> script_objects_;  // objects given to the window, kept until close
};

}  // namespace platform
