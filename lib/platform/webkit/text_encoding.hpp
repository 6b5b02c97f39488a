// Turning the bytes of a page into the UTF-8 text its document is built from, as browsers decode
// them: a byte-order mark first, then the charset the response declares, then the one a <meta>
// near the top of the page declares, UTF-8 when none does. Plain functions; safe from any thread.
//
// Contract:
// - Known encodings: UTF-8, UTF-16 (little and big endian) and windows-1252, which the labels
//   "iso-8859-1", "latin1", "us-ascii" and the like name too, as browsers read them. An unknown
//   label is passed over for the next source.
// - Bytes that are not valid in the encoding become U+FFFD, one for each maximal ill-formed
//   sequence as browsers replace them; decoding never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class TextEncoding { utf8, utf16le, utf16be, windows1252 };

// The encoding a label names (case and surrounding spaces ignored), or nothing for an unknown one.
std::optional<TextEncoding> encoding_for_label(std::string_view label);

// `bytes` in `encoding`, as UTF-8.
std::string decode_text(std::string bytes, TextEncoding encoding);

// A page's bytes as UTF-8, `declared_charset` being the response's charset parameter (empty when
// it gave none).
std::string decode_html(std::string bytes, std::string_view declared_charset);

}  // namespace platform
