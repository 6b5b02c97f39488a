// The platform's text operations that the kit calls on NSString: percent escapes and path
// handling. Plain functions of the text; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// stringByAddingPercentEscapesUsingEncoding: with UTF-8. It leaves alone exactly the characters
// legal in a URL string (RFC 2396): ASCII letters and digits and  - _ . ! ~ * ' ( )  ; / ? : @ & =
// + $ ,  — and encodes every other byte of the UTF-8 text as "%XX" (upper-case hex): space,
// " # % < > [ \ ] ^ ` { | }, control characters, DEL and every non-ASCII byte. "%" is among them,
// so text escaped twice is encoded twice.
std::string adding_percent_escapes(std::string_view text);

// Every "%" followed by two hex digits as its byte. Any other "%" stays, or, when `strict`, makes
// the text undecodable (nothing).
std::optional<std::string> percent_decoded(std::string_view text, bool strict);
// stringByReplacingPercentEscapesUsingEncoding: with UTF-8: every "%" followed by two hex digits
// becomes its byte; other "%" stay. Nothing when the bytes are not UTF-8.
std::optional<std::string> replacing_percent_escapes(std::string_view text);

// stringByExpandingTildeInPath: a leading "~" alone or before "/" becomes the user's home folder,
// "~name" that user's home folder; the text is unchanged when it does not begin with "~" or names
// an unknown user. The home folder is $HOME, else the account's.
std::string expanding_tilde_in_path(std::string_view path);

// lastPathComponent: the part after the last "/", trailing "/"s ignored; "/" for the root, the
// empty text for the empty text.
std::string last_path_component(std::string_view path);

// stringByAppendingPathComponent: the path and the component joined by exactly one "/" (the
// path's trailing and the component's leading "/"s give way); the component alone when the path
// is empty.
std::string appending_path_component(std::string_view path, std::string_view component);

}  // namespace platform
