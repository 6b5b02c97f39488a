/*
 * Turns a page's bytes into UTF-8 by trying, in order, a byte-order mark, the response's charset
 * label, and a charset named in a <meta> among the first 1024 bytes, falling back to UTF-8. One
 * label table serves both the response and the <meta> path. Each of the four decoders writes UTF-8
 * and puts U+FFFD wherever its input is invalid, so no input makes decoding fail. The helpers keep
 * no state between calls.
 */
#include "platform/webkit/text_encoding.hpp"

#include <array>

#include "platform/utf8.hpp"

namespace platform {
namespace {

// How far into a page its <meta> charset is looked for, as browsers look.
constexpr std::size_t meta_prescan_bytes = 1024;
constexpr char32_t replacement = 0xFFFD;

// One known label. encoding_for_label lower-cases its input before comparing, so every name in the
// table must be written in lower case.
struct Label {
  std::string_view name;
  TextEncoding encoding;
};
constexpr std::array labels{
    Label{"utf-8", TextEncoding::utf8},
    Label{"utf8", TextEncoding::utf8},
    Label{"unicode-1-1-utf-8", TextEncoding::utf8},
    Label{"unicode11utf8", TextEncoding::utf8},
    Label{"unicode20utf8", TextEncoding::utf8},
    Label{"x-unicode20utf8", TextEncoding::utf8},
    Label{"utf-16", TextEncoding::utf16le},
    Label{"utf-16le", TextEncoding::utf16le},
    Label{"ucs-2", TextEncoding::utf16le},
    Label{"unicode", TextEncoding::utf16le},
    Label{"csunicode", TextEncoding::utf16le},
    Label{"iso-10646-ucs-2", TextEncoding::utf16le},
    Label{"unicodefeff", TextEncoding::utf16le},
    Label{"utf-16be", TextEncoding::utf16be},
    Label{"unicodefffe", TextEncoding::utf16be},
    Label{"windows-1252", TextEncoding::windows1252},
    Label{"x-cp1252", TextEncoding::windows1252},
    Label{"cp1252", TextEncoding::windows1252},
    Label{"iso-8859-1", TextEncoding::windows1252},
    Label{"iso8859-1", TextEncoding::windows1252},
    Label{"iso88591", TextEncoding::windows1252},
    Label{"iso_8859-1", TextEncoding::windows1252},
    Label{"iso_8859-1:1987", TextEncoding::windows1252},
    Label{"iso-ir-100", TextEncoding::windows1252},
    Label{"latin1", TextEncoding::windows1252},
    Label{"l1", TextEncoding::windows1252},
    Label{"csisolatin1", TextEncoding::windows1252},
    Label{"cp819", TextEncoding::windows1252},
    Label{"ibm819", TextEncoding::windows1252},
    Label{"us-ascii", TextEncoding::windows1252},
    Label{"ascii", TextEncoding::windows1252},
    Label{"ansi_x3.4-1968", TextEncoding::windows1252},
};

// windows-1252's characters for the bytes 0x80 to 0x9F; the other bytes are their own code points.
constexpr std::array<char16_t, 32> windows1252_high{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Space, tab, LF, FF and CR only: the whitespace that may separate the parts of a tag.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Lower-cases ASCII only, with no locale: bytes of 0x80 and above pass unchanged, so multi-byte
// characters are never altered.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Valid input comes back unchanged. Otherwise the valid prefix is kept, and the reserve adds an
// eighth for the three-byte replacements.
std::string decode_utf8(std::string bytes) {
  const auto first_bad = invalid_utf8_at(bytes);
  if (!first_bad) return bytes;
  const std::string_view text(bytes);
  std::string out(text.substr(0, *first_bad));
  out.reserve(bytes.size() + bytes.size() / 8);
  // Each fault becomes one replacement; the valid run after it, up to the next fault, is copied whole.
  for (std::size_t i = *first_bad; i < text.size();) {
    append_utf8(out, replacement);
    // Skips the whole ill-formed sequence that the replacement stands for, so one U+FFFD covers
    // that sequence rather than each of its bytes.
    i += utf8_ill_formed_length(text.substr(i));
    const std::string_view rest = text.substr(i);
    // When no further fault is found, the rest is valid: value_or takes all of it, and the loop
    // ends.
    const std::size_t valid = invalid_utf8_at(rest).value_or(rest.size());
    out.append(rest.substr(0, valid));
    i += valid;
  }
  return out;
}

// Pairs a high surrogate with a following low one. An unpaired surrogate of either kind, and a
// trailing odd byte, each become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // In little endian the first byte is the low one: bytes 0x41 0x00 give U+0041, while big
    // endian gives 0x4100.
    return little_endian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
  };
  std::size_t i = 0;
  for (; i + 2 <= bytes.size(); i += 2) {
    const char16_t c = unit(i);
    // The second unit is read only when two more bytes exist, so a high surrogate in the last unit
    // falls through to the replacement below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 4 <= bytes.size()) {
      if (const char16_t next = unit(i + 2); next >= 0xDC00 && next <= 0xDFFF) {
        // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i moves past
        // both units.
        append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(next) - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? replacement : char32_t(c));
  }
  // With an odd length the loop stops with one byte left over, which gets its own U+FFFD.
  if (i < bytes.size()) append_utf8(out, replacement);  // half a code unit at the end
  return out;
}

std::string decode_windows1252(std::string bytes) {
  // All-ASCII input already reads the same in UTF-8, so it is returned as it is.
  if (ascii_prefix(bytes) == bytes.size()) return bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Bytes 0x80 to 0x9F go through the table. Every other byte is the code point of its own
    // value, so 0xE9 becomes U+00E9, which is two bytes of UTF-8.
    append_utf8(out, b >= 0x80 && b <= 0x9F ? char32_t(windows1252_high[b - 0x80]) : char32_t(b));
  }
  return out;
}

// The value of a charset= found in `tag` (lower case), or empty.
std::string_view charset_in(std::string_view tag) {
  // An occurrence not followed by '=' is passed over for the next one. Example: charset = 'utf-8'
  // skips the spaces, the '=' and the quote, then stops at the closing quote, giving utf-8.
  for (std::size_t at = tag.find("charset"); at != std::string_view::npos; at = tag.find("charset", at + 1)) {
    std::size_t i = at + 7;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    // At most one opening quote is skipped. The value ends at the first space, quote, ';', '>' or
    // '/', as in content="text/html; charset=utf-8".
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
    const std::size_t begin = i;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '"' && tag[i] != '\'' && tag[i] != ';' && tag[i] != '>' &&
           tag[i] != '/')
      ++i;
    // An empty value, as in charset="", moves on to the next occurrence.
    if (i > begin) return tag.substr(begin, i - begin);
  }
  return {};
}

// The encoding the first <meta> that declares one names, looked for near the top of the page.
std::optional<TextEncoding> meta_encoding(std::string_view bytes) {
  // The prescan works on a lower-cased copy so that <META and CHARSET match; encoding_for_label
  // lowers the label again anyway.
  std::string head(bytes.substr(0, meta_prescan_bytes));
  for (char& c : head) c = lower(c);
  const std::string_view text(head);
  for (std::size_t at = 0; at < text.size();) {
    // Markup inside a comment is not looked at. An unclosed comment ends the search, since nothing
    // after it can be a tag.
    if (text.substr(at).starts_with("<!--")) {
      const auto end = text.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    // <meta must be followed by a space or '/', so <metadata is not taken for it. A <meta in the
    // last bytes of the prescan is not read.
    if (text.substr(at).starts_with("<meta") && at + 5 < text.size() &&
        (is_space(text[at + 5]) || text[at + 5] == '/')) {
      const auto end = text.find('>', at);
      const std::string_view tag = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      // A <meta whose charset is missing or unknown does not stop the search, because a later one
      // may name a known encoding.
      if (const auto encoding = encoding_for_label(charset_in(tag))) {
        // A page cannot have told in its own bytes that they are UTF-16.
        return *encoding == TextEncoding::utf16le || *encoding == TextEncoding::utf16be ? TextEncoding::utf8
                                                                                        : *encoding;
      }
      // An unclosed tag was read to the end of the prescan, so nothing is left to search.
      if (end == std::string_view::npos) break;
      at = end + 1;
      continue;
    }
    ++at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TextEncoding> encoding_for_label(std::string_view label) {
  // Strips spaces and quotes at both ends, so ' "UTF-8" ' finds utf-8. A label that is empty or
  // made only of quotes names nothing.
  while (!label.empty() && (is_space(label.front()) || label.front() == '"' || label.front() == '\''))
    label.remove_prefix(1);
  while (!label.empty() && (is_space(label.back()) || label.back() == '"' || label.back() == '\''))
    label.remove_suffix(1);
  if (label.empty()) return std::nullopt;
  std::string name(label);
  for (char& c : name) c = lower(c);
  // Only exact matches count: a label such as utf-8x is unknown, not matched by its prefix.
  for (const Label& known : labels)
    if (known.name == name) return known.encoding;
  return std::nullopt;
}

std::string decode_text(std::string bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8: return decode_utf8(std::move(bytes));
    case TextEncoding::utf16le: return decode_utf16(bytes, true);
    case TextEncoding::utf16be: return decode_utf16(bytes, false);
    case TextEncoding::windows1252: return decode_windows1252(std::move(bytes));
  }
  // Reached only for a value outside the enumeration, and the bytes are then returned undecoded.
  return bytes;
}

std::string decode_html(std::string bytes, std::string_view declared_charset) {
  const std::string_view start(bytes);
  // A byte-order mark overrides any declared charset and is removed from the text.
  if (start.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (start.starts_with("\xFF\xFE")) return decode_utf16(start.substr(2), true);
  if (start.starts_with("\xFE\xFF")) return decode_utf16(start.substr(2), false);
  // An empty or unknown declared charset gives nothing here, so the <meta> prescan decides.
  auto encoding = encoding_for_label(declared_charset);
  if (!encoding) encoding = meta_encoding(bytes);
  return decode_text(std::move(bytes), encoding.value_or(TextEncoding::utf8));
}

}  // namespace platform
