// The module `Browsers` (no instances): known browsers, the default browser for web addresses,
// the installed browsers, and opening a URL with a chosen application. Its operations are the
// module object's own methods (`Browsers open_url:` …), each calling the function of the same
// name below; the table `Browsers_by_name` is answered by the operation of that name.
//
// A browser definition is a dictionary of `bundle_id`, `description` (the bundle's file name
// without a trailing ".app") and `icon` (the workspace's icon for the bundle), in that order.
// Nothing here keeps state but the constant table; the kit calls it from the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.hpp"
#include "runtime/value.hpp"

namespace tessarine {

// Browser name (symbol) to a definition holding at least `bundle_id`.
rt::DictRef browsers_by_name();
// The default handler of "http"; nothing when there is none.
std::optional<std::string> default_browser();
// Makes the application the default handler of "http", "https" and "file", asking for all three
// whatever Launch Services answers. Raises RuntimeError naming the three result codes when any was
// refused; the schemes that were set stay set.
void set_default_browser(const std::string& bundle_id);
// Bundle identifier to definition for each handler of "http" whose bundle is found; a missing
// bundle is logged and skipped, a failure for one browser reported and skipped.
rt::DictRef installed_browsers();
// Opens the URL text (see to_url) with the application through the workspace and answers the
// workspace's result. A text the URL parser refuses is tried again with what a browser would
// percent-encode in it encoded (space, " < > \ ^ ` { | } and every non-ASCII byte); a text that
// is still no URL is logged with warn_not_opened and hands the workspace nothing to open, so false.
bool browsers_open_url(const std::string& url, const std::string& bundle_id);
// Why a browser would show no page for the text (nothing when it would): the text must be an
// absolute URL (one with a scheme) as it stands or once what a browser percent-encodes is encoded
// (as browsers_open_url does), and hold no control character (C0, DEL, C1).
std::optional<std::string> browser_url_refusal(std::string_view text);
// The URL browser_url_refusal finds in a text, kept so that the opening need not read it again.
struct BrowserUrl {
  std::shared_ptr<platform::Url> url;  // null when refused
  std::string refusal;                 // why, when refused
  bool encoded = false;                // read once what a browser percent-encodes was encoded
};
BrowserUrl browser_url(std::string_view text);
// browsers_open_url for a text that browser_url took (`made`), with the same log lines.
bool open_browser_url(const std::string& text, const BrowserUrl& made, const std::string& bundle_id);
// One warning line saying that the text was not opened and why, its control characters escaped
// (platform::escaped_controls) so that it stays one line.
void warn_not_opened(std::string_view text, const std::string& reason);

// Defines the module and its operations.
void init_osx_browsers();

}  // namespace tessarine
