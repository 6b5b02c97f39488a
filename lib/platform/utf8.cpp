#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform {
namespace {
// The length of the control character `text` begins with (1 for C0 and DEL, 2 for C1), else 0.
std::size_t control_length(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

struct Sequence {
  std::size_t length;  // what the lead byte announces; 0 for a byte that leads nothing
  std::size_t valid;   // how many bytes from the lead on fit such a sequence
};

// Reads the sequence `text` begins with (not empty).
Sequence scan(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, 1};
  std::size_t length = 0;
  // The range of the second byte narrows for the leads that could start an overlong form, a
  // surrogate or a code point beyond U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  std::size_t k = 1;
  while (k < length && k < text.size() && byte(k) >= (k == 1 ? low : 0x80) && byte(k) <= (k == 1 ? high : 0xBF)) ++k;
  return {length, k};
}

}  // namespace

// Most text is ASCII: runs of it are passed over 64 bytes at a time where the build can, then
// eight, then one.
std::size_t ascii_prefix(std::string_view text) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 64 <= text.size(); i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(text.data() + i);
    const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                       _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
    if (_mm_movemask_epi8(bytes) != 0) break;
  }
#endif
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

std::optional<std::size_t> invalid_utf8_at(std::string_view text) {
  for (std::size_t i = ascii_prefix(text); i < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) return i;
    i += length;
    i += ascii_prefix(text.substr(i));
  }
  return std::nullopt;
}

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const Sequence sequence = scan(text);
  return sequence.valid == sequence.length ? sequence.length : 0;
}

std::size_t utf8_ill_formed_length(std::string_view text) {
  if (text.empty()) return 0;
  const Sequence sequence = scan(text);
  return sequence.valid == 0 ? 1 : sequence.valid;
}

std::optional<std::size_t> control_character_at(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (control_length(text.substr(i)) != 0) return i;
  return std::nullopt;
}

std::string escaped_controls(std::string_view text) {
  constexpr const char* digits = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t length = control_length(text.substr(i));
    if (length == 0) {
      escaped += text[i];
      continue;
    }
    // The code point is the byte itself for C0 and DEL, the second byte for C1.
    const auto code = static_cast<unsigned char>(text[i + length - 1]);
    escaped += length == 1 ? "\\x" : "\\u00";
    escaped += {digits[code >> 4], digits[code & 0xF]};
    i += length - 1;
  }
  return escaped;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace platform
