/*
 * Adds the kit's convenience operations to the web engine's WebView, WebBackForwardList and
 * WebHistoryItem classes, each mostly forwarding to the engine's own selectors. `init_webview_ext`
 * calls `platform::init_webkit` first, so the engine's classes exist before `class_named` looks
 * them up. WebView's `init:` reads an optional options dictionary, `make_first_responder` walks
 * the view tree for an HTML document view, and the back-forward list's `index:` scans items by
 * original URL. The thumbnail, kept as a field on each history item, is the only state these
 * operations hold.
 */
#include "tessarine/webkit/osx/webview_ext.hpp"

#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

using platform::WebBackForwardList;
using platform::WebView;

const rt::Symbol thumbnail_field("thumbnail");

// A null dictionary answers nil for every key, so callers need no check of their own.
rt::Value option(const rt::DictRef& options, const char* key) {
  return options ? options->get(rt::Symbol(key)) : rt::Value();
}

rt::Value init_web_view(const rt::Value& self, std::optional<rt::DictRef> given) {
  // An absent or null options dictionary becomes an empty one, so every option then reads as nil
  // and the view is initialised with nil frame and names.
  const rt::DictRef options = given && *given ? *given : rt::dict();
  rt::send(self, "initWithFrame:frameName:groupName:", option(options, "frame"), option(options, "frame_name"),
           option(options, "group_name"));
  // Only a non-nil `url` option sets the main-frame URL; without it this call loads nothing.
  if (const rt::Value url = option(options, "url"); !url.is_nil()) rt::send(self, "setMainFrameURL:", url);
  return self;
}

// The page's HTML document views, the view itself first, then each subview's tree in order. This
// engine lays out no pages, so a web view has none unless a client added one.
void html_document_views(const rt::Value& view, std::vector<rt::Value>& found) {
  // The view itself is checked before its subviews, so the result is in pre-order: an outer HTML
  // view comes before any nested inside it.
  if (const rt::ObjectRef* object = view.if_object(); object && (*object)->is_a("WebHTMLView")) found.push_back(view);
  // A view that does not answer `subviews`, or answers with something other than a list, ends the
  // walk at that view.
  if (!rt::responds_to(view, "subviews")) return;
  const rt::Value subviews = rt::send(view, "subviews");
  if (const rt::ListRef* list = subviews.if_list())
    for (const rt::Value& subview : **list) html_document_views(subview, found);
}

}  // namespace

// Positions run from the forward count down to minus the back count. For example, forward 2 and
// back 3 give n = 5, so i runs 0..5 and k runs 2, 1, 0, -1, -2, -3, six positions including the
// current item at 0. The first match wins, so of duplicate URLs the furthest-forward one is
// returned, and nil items are skipped.
std::optional<int> back_forward_index(const rt::Value& list, const platform::Url& url) {
  const auto forward = rt::send(list, "forwardListCount").as_int();
  const auto back = rt::send(list, "backListCount").as_int();
  const std::int64_t n = forward + back;
  for (std::int64_t i = 0; i <= n; ++i) {
    const std::int64_t k = forward - i;
    const rt::Value item = rt::send(list, "itemAtIndex:", k);
    if (!item.is_nil() && rt::send(item, "originalURLString") == rt::Value(url.absolute_string())) {
      pe_log(list, "returning index " + std::to_string(k) + " for url " + url.description());
      return static_cast<int>(k);
    }
  }
  return std::nullopt;
}

void init_webview_ext() {
  platform::init_webkit();

  rt::Class& view = rt::class_named("WebView");
  view.def("init:", &init_web_view);
  view.def("url", [](const rt::Value& self) { return rt::send(self, "mainFrameURL"); });
  view.def("delegate", [](const rt::Value& self) { return rt::send(self, "frameLoadDelegate"); });
  view.def("bf_list", [](const rt::Value& self) { return rt::send(self, "backForwardList"); });
  // Without an HTML document view (this engine makes none) there is nothing to focus.
  view.def("make_first_responder", [](const rt::Value& self) {
    std::vector<rt::Value> found;
    html_document_views(self, found);
    // Only the first view found, the outermost in tree order, is asked; with none the answer is
    // nil.
    return found.empty() ? rt::Value() : rt::send(found.front(), "make_first_responder");
  });

  rt::Class& list = rt::class_named("WebBackForwardList");
  list.def("index:", [](const rt::Value& self, std::shared_ptr<platform::Url> url) -> rt::Value {
    // A missing URL answers nil without scanning the list.
    if (!url) return {};
    const auto index = back_forward_index(self, *url);
    return index ? rt::Value(*index) : rt::Value();
  });
  list.def("head", [](const rt::Value& self) {
    return "current: " + rt::send(self, "currentItem").to_text() + ", back: " + rt::send(self, "backItem").to_text();
  });
  list.def("current_page", [](const rt::Value& self) { return rt::send(self, "currentItem"); });
  list.def("back_page", [](const rt::Value& self) { return rt::send(self, "backItem"); });
  list.def("forward_page", [](const rt::Value& self) { return rt::send(self, "forwardItem"); });

  rt::Class& item = rt::class_named("WebHistoryItem");
  // The getter and setter use the same symbol, so a thumbnail set is read back by `thumbnail`.
  item.def("thumbnail", [](rt::Object& self) { return self.field(thumbnail_field); });
  item.def("thumbnail=", [](rt::Object& self, const rt::Value& value) { self.set_attribute(thumbnail_field, value); });
}

}  // namespace tessarine
