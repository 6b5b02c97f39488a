#include "platform/utf8.hpp"

namespace platform {
namespace {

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

std::optional<std::size_t> invalid_utf8_at(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) return i;
    i += length;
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

}  // namespace platform
