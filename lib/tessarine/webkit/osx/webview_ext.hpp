// The kit's operations on the web engine's classes: WebView (`init:`, `url`, `delegate`,
// `bf_list`, `make_first_responder`), WebBackForwardList (`index:`, `head`, `current_page`,
// `back_page`, `forward_page`) and WebHistoryItem (the attribute `thumbnail`).
//
// Main thread only, as the web views are; nothing here keeps state but the thumbnails.
#pragma once

#include <optional>
#include <string>

#include "platform/webkit/web_view.hpp"

namespace tessarine {

// The item's signed position from the current one (forward positive) of the first item, from the
// furthest forward to the oldest, whose originalURLString is the URL's absolute text.
std::optional<int> back_forward_index(const rt::Value& list, const platform::Url& url);

// Registers the web engine's classes (when not yet) and adds the operations.
void init_webview_ext();

}  // namespace tessarine
