// Checking that bytes are UTF-8 text before they reach JSON files, scripts and report lines, all
// of which hold text only, and writing a text's control characters visibly, so that a text quoted
// in a line (a report, a log) can neither end the line nor steer a terminal. Plain functions; safe
// from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (an overlong
// form, a surrogate, a code point above U+10FFFF, a stray or missing continuation byte), or
// nothing when the whole text is UTF-8.
std::optional<std::size_t> invalid_utf8_at(std::string_view text);
// The length of the run of ASCII bytes `text` begins with.
std::size_t ascii_prefix(std::string_view text);
// The length (1 to 4) of the well-formed UTF-8 sequence that `text` begins with, or 0 when it
// begins with none or is empty.
std::size_t utf8_sequence_length(std::string_view text);
// For a text that begins with no well-formed sequence: the length of the ill-formed one it begins
// with, the lead and the continuation bytes that could still have completed it (its maximal
// subpart, which a decoder replaces by one U+FFFD, as browsers do); 0 when the text is empty.
std::size_t utf8_ill_formed_length(std::string_view text);
// Appends the code point `c` (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The offset of the first control character: C0 (below U+0020), DEL, or C1 (U+0080 to U+009F, as
// UTF-8); nothing when there is none.
std::optional<std::size_t> control_character_at(std::string_view text);
// The text with each control character written as \xNN (C0 and DEL) or \u00NN (C1), in lower-case
// hexadecimal; every other byte as it stands.
std::string escaped_controls(std::string_view text);

}  // namespace platform
