// The URL helpers: `to_url` and `to_base_url` on texts (NSString), `last_path_segment` and
// `inspect` on URLs (NSURL). Texts also answer the string idioms here; they are included into the
// text value class by the legacy utilities (string_idioms.hpp), since `String` and `NSString` are
// that one class.
//
// Nothing here keeps state; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/url.hpp"

namespace tessarine {

// A text beginning with "~" (expanded as stringByExpandingTildeInPath does) or "/" becomes a file
// URL; any other text is read as URL text, nullptr when the platform does not accept it.
std::shared_ptr<platform::Url> to_url(const std::string& text);
// The debug line to_url writes for the URL it made of the text (or for none).
void log_made_url(const std::string& text, const std::shared_ptr<platform::Url>& url);
// The scheme, "://" and the host of the text read as URL text; what is missing (also the whole
// URL, for a text that is none) contributes the empty text.
std::string to_base_url(const std::string& text);
// The last segment of the URL's path, trailing "/"s ignored; nothing for an empty path or one of
// "/" only; the empty text when the URL has no path at all (a non-hierarchical URL).
std::optional<std::string> last_path_segment(const platform::Url& url);

// Adds the helpers to NSString and NSURL.
void init_url();

}  // namespace tessarine
