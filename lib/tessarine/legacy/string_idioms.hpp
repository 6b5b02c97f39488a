// The mix-in `StringIdioms`: telling words from web addresses and turning what someone typed into
// the text of a loadable URL. Every text answers it: the legacy utilities include it into `String`
// and the URL helpers into `NSString`, which are one class here (the text value class), so the one
// inclusion made by init_string_idioms() serves both.
//
// Contract:
// - Nothing here keeps state or changes its receiver; safe from any thread.
// - Patterns are case-sensitive, and "^" and "$" match at every line's start and end; a line ends
//   at "\n" or "\r" (the line terminators of ECMAScript regular expressions).
// - Full escaping is the platform's percent escaping with UTF-8; platform/string_extensions.hpp
//   lists the characters it leaves alone ("%" is not among them).
#pragma once

#include <string>
#include <string_view>

#include "runtime/value.hpp"

namespace tessarine {

// The web search that `to_search_url_string` addresses: a public engine taking the query as `q`.
inline constexpr std::string_view search_host = "www.google.com";

enum class EscapeMode { simple, all };

// True when the text holds no space character (U+0020), "." or "/".
bool single_word(std::string_view text);
// Whether the texts are equal once every run of "/" that ends a line is removed from both.
bool match_url(std::string_view text, std::string_view other);
// `simple` replaces each space by "%20" and nothing else; `all` escapes fully (see above).
std::string escaped(std::string_view text, EscapeMode mode = EscapeMode::all);
// The mode a value selects: the symbol `simple` alone selects `simple`.
EscapeMode escape_mode(const rt::Value& mode);
// "/…" becomes "file://" and the text escaped simply; a text with a line starting with http://,
// https:// or file:// stays as it is; anything else becomes "http://", the text before its first
// "?", "?" and the rest escaped fully.
std::string to_url_string(const std::string& text);
// The search's query URL for the text, with "+" for each escaped space.
std::string to_search_url_string(std::string_view text);

// Defines the mix-in and includes it into the text value class.
void init_string_idioms();

}  // namespace tessarine
