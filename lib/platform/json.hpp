// The platform's JSON reader and writer, straight between UTF-8 text and runtime values.
//
// Contract:
// - The reader takes a whole document of UTF-8 bytes whose top level may be any single value, and
//   answers new dictionaries (keys as texts, in the document's order), lists, texts, integers,
//   reals, booleans and nil. A malformed document raises ArgumentError with the reader's
//   description of the problem; so do an integer that does not fit in 64 bits (never wrapped nor
//   rounded), nesting deeper than json_max_depth (never overflowing the stack) and anything after
//   the document but white space, a NUL byte included.
// - The writer writes dictionaries (objects of any dictionary class too), lists, texts, symbols
//   (as texts), numbers, booleans and nil, at the top level as well as inside, compactly and in
//   the containers' order. NaN, infinities, a text that is not UTF-8 (the message gives the
//   offset of the first bad byte) and nesting deeper than json_max_depth raise ArgumentError; a
//   key that is neither a text nor a symbol, and any other kind of value, raise TypeError.
// - Texts are written as they stand but for the escapes JSON requires: the quotation mark, the
//   reverse solidus and the control characters below U+0020.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/value.hpp"

namespace platform {

inline constexpr std::size_t json_max_depth = 500;

rt::Value json_read(std::string_view utf8);
std::string json_write(const rt::Value& value);
// The text as a JSON string, quotation marks included; ArgumentError when it is not UTF-8.
std::string json_string(std::string_view text);

}  // namespace platform
