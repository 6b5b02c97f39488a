// QLFWebViewDelegate: the kit's delegate of a web view. It turns the web view's frame-load,
// resource-load, policy and UI delegate messages into load event records, keeps the event log of
// the current and the previous load, tracks the load state, URL, title and current history item
// (observable by key), collects the URLs a load was redirected from, runs one-shot success and
// failure handlers, posts the four notifications and decides navigations by a table of URL
// patterns.
//
// Contract:
// - Main thread only, as its web view; no lock, nothing scheduled.
// - The attributes `events`, `redirections`, `state`, `url`, `title` and `history_item` change
//   through key-value coding, so observers of those keys are told.
// - The acting part of `push_event:` is guarded: an exception there is reported with
//   "while handling WebView events." and the callback completes.
// - The success and failure handlers are cleared before either is called, so each runs at most
//   once per setting and may set the next ones. Every frame's failure is recorded, but only the
//   main frame's fails the load and runs the failure handler.
// - Policies: a pattern given as text matches where the text occurs in the URL; a pattern given as
//   a `Regexp` (RE2) matches where it is found in the URL. A policy is a callable (URL text,
//   listener), :load or :ignore. A callable that raises, or a policy of another kind, is reported
//   and the listener told ignore, so no navigation is left undecided.
#pragma once

#include <memory>
#include <string>

#include "runtime/object.hpp"

namespace re2 {
class RE2;
}

namespace tessarine {

// A regular expression (RE2 syntax: linear time, no backtracking), for URL patterns.
class Regexp : public rt::Object {
 public:
  // Raises ArgumentError for a pattern RE2 does not accept.
  explicit Regexp(const std::string& source);
  ~Regexp() override;
  const std::string& source() const { return source_; }
  // True when the pattern is found anywhere in the text.
  bool search(const std::string& text) const;
  std::string description() const override { return "/" + source_ + "/"; }

 private:
  std::string source_;
  std::unique_ptr<re2::RE2> re_;
};

// Whether a URL pattern (a text, matched literally, or a Regexp) matches the URL text.
bool url_pattern_matches(const rt::Value& pattern, const std::string& url);

// The notifications the delegate posts.
inline constexpr const char* Link_navigation_notification = "Link_navigation_notification";
inline constexpr const char* Load_request_notification = "Load_request_notification";
inline constexpr const char* Title_received_notification = "Title_received_notification";
inline constexpr const char* Url_load_finished_notification = "Url_load_finished_notification";

// Defines QLFWebViewDelegate and Regexp.
void init_webview_delegate();

}  // namespace tessarine
