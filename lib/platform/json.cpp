#include "platform/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/utf8.hpp"
#include "runtime/errors.hpp"
#include "runtime/object.hpp"

namespace platform {

namespace {

using rt::Value;

[[noreturn]] void too_deep() {
  throw rt::ArgumentError("JSON nesting deeper than " + std::to_string(json_max_depth) + " levels");
}

// Builds the values as the parser reports them; the containers being filled are on `open_`.
class ValueBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(json::number_integer_t i) { return add(Value(i)); }
  bool number_unsigned(json::number_unsigned_t u) {
    if (u > static_cast<json::number_unsigned_t>(INT64_MAX)) out_of_range(std::to_string(u));
    return add(Value(static_cast<std::int64_t>(u)));
  }
  bool number_float(json::number_float_t d, const std::string& literal) {
    // The parser reads an integer too long for 64 bits as a real; it must not silently lose digits.
    if (literal.find_first_of(".eE") == std::string::npos || !std::isfinite(d)) out_of_range(literal);
    return add(Value(d));
  }
  bool string(std::string& s) { return add(Value(std::move(s))); }
  bool binary(json::binary_t&) { return false; }  // never reported for text documents
  bool start_object(std::size_t) {
    auto d = std::make_shared<rt::Dict>();
    rt::Dict* raw = d.get();
    add(Value(std::move(d)));
    return open(Frame{nullptr, raw});
  }
  bool key(std::string& k) {
    key_ = Value(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    auto l = std::make_shared<rt::List>();
    rt::List* raw = l.get();
    add(Value(std::move(l)));
    return open(Frame{raw, nullptr});
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The reader's own words, without its internal error number.
    std::string_view message = e.what();
    if (auto end = message.find("] "); message.starts_with("[json.exception.") && end != std::string_view::npos)
      message.remove_prefix(end + 2);
    throw rt::ArgumentError(std::string(message));
  }

  Value result() { return std::move(root_); }

 private:
  struct Frame {
    rt::List* list;
    rt::Dict* dict;
  };

  [[noreturn]] static void out_of_range(const std::string& literal) {
    throw rt::ArgumentError("JSON number out of range: " + literal);
  }

  bool add(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (const Frame& f = open_.back(); f.list) {
      f.list->items.push_back(std::move(v));
    } else {
      f.dict->set(std::move(key_), std::move(v));
    }
    return true;
  }
  bool open(Frame f) {
    if (open_.size() >= json_max_depth) too_deep();
    open_.push_back(f);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Frame> open_;
  Value key_;
  Value root_;
};

// Reads well-formed documents straight from the bytes into values, without the general parser's
// per-character token buffer and callbacks. It takes exactly what that parser takes and builds the
// same values, and answers false at anything else (a malformed document, a number out of range,
// nesting too deep, a byte order mark): json_read then hands the document to the parser, whose
// verdict and description of the problem stand as they are.
class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(Value& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  // What a byte inside a string asks for: nothing, the end, an escape, refusal, a UTF-8 check.
  enum Byte : unsigned char { plain, quote, backslash, control, multibyte };
  static constexpr auto byte_kinds = [] {
    std::array<Byte, 256> kinds{};
    for (int c = 0; c < 0x20; ++c) kinds[c] = control;
    for (int c = 0x80; c < 0x100; ++c) kinds[c] = multibyte;
    kinds['"'] = quote;
    kinds['\\'] = backslash;
    return kinds;
  }();

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  Byte kind_here() const { return byte_kinds[static_cast<unsigned char>(*p_)]; }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool value(Value& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': return string(out);
      case 't': return literal("true", Value(true), out);
      case 'f': return literal("false", Value(false), out);
      case 'n': return literal("null", Value(), out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, Value v, Value& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  // `depth` counts the containers around this one.
  bool object(Value& out, std::size_t depth) {
    if (depth >= json_max_depth) return false;
    ++p_;
    auto dict = std::make_shared<rt::Dict>();
    skip_space();
    if (!take('}')) {
      do {
        skip_space();
        Value key, item;
        if (p_ == end_ || *p_ != '"' || !string(key)) return false;
        skip_space();
        if (!take(':')) return false;
        skip_space();
        if (!value(item, depth + 1)) return false;
        dict->set(std::move(key), std::move(item));
        skip_space();
      } while (take(','));
      if (!take('}')) return false;
    }
    out = Value(std::move(dict));
    return true;
  }

  // The items gather on a stack shared by all open lists, so each list is made once at its size.
  bool array(Value& out, std::size_t depth) {
    if (depth >= json_max_depth) return false;
    ++p_;
    const std::size_t first = items_.size();
    skip_space();
    if (!take(']')) {
      do {
        skip_space();
        Value item;
        if (!value(item, depth + 1)) return false;
        items_.push_back(std::move(item));
        skip_space();
      } while (take(','));
      if (!take(']')) return false;
    }
    const auto from = items_.begin() + static_cast<std::ptrdiff_t>(first);
    auto list = std::make_shared<rt::List>(
        std::vector<Value>(std::make_move_iterator(from), std::make_move_iterator(items_.end())));
    items_.erase(from, items_.end());
    out = Value(std::move(list));
    return true;
  }

  bool string(Value& out) {
    const char* start = ++p_;
    for (;;) {
      while (p_ != end_ && kind_here() == plain) ++p_;
      if (p_ == end_) return false;
      switch (kind_here()) {
        case quote:
          out = Value(std::string(start, p_));
          ++p_;
          return true;
        case multibyte:
          if (!multibyte_character()) return false;
          continue;
        case backslash: return escaped_string(start, out);
        default: return false;
      }
    }
  }

  // The rest of a string from its first escape on, decoded into `text_`.
  bool escaped_string(const char* start, Value& out) {
    text_.assign(start, p_);
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && kind_here() == plain) ++p_;
      text_.append(run, p_);
      if (p_ == end_) return false;
      switch (kind_here()) {
        case quote:
          ++p_;
          out = Value(std::string(text_));
          return true;
        case multibyte:
          run = p_;
          if (!multibyte_character()) return false;
          text_.append(run, p_);
          continue;
        case backslash:
          if (!escape()) return false;
          continue;
        default: return false;
      }
    }
  }

  bool escape() {
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"': text_ += '"'; return true;
      case '\\': text_ += '\\'; return true;
      case '/': text_ += '/'; return true;
      case 'b': text_ += '\b'; return true;
      case 'f': text_ += '\f'; return true;
      case 'n': text_ += '\n'; return true;
      case 'r': text_ += '\r'; return true;
      case 't': text_ += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
      text_ += static_cast<char>(code);
    } else if (code < 0x800) {
      text_ += static_cast<char>(0xC0 | (code >> 6));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text_ += static_cast<char>(0xE0 | (code >> 12));
      text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text_ += static_cast<char>(0xF0 | (code >> 18));
      text_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      code <<= 4;
      if (digit(c))
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // One well-formed UTF-8 character of two to four bytes (its lead is not ASCII).
  bool multibyte_character() {
    const std::size_t length = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
    p_ += length;
    return length != 0;
  }

  // An integer within 64 bits, or a finite real, read as the parser reads them.
  bool number(Value& out) {
    const char* start = p_;
    const bool negative = take('-');
    if (p_ == end_ || !digit(*p_)) return false;
    std::uint64_t magnitude = 0;
    bool too_long = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (UINT64_MAX - d) / 10) too_long = true;
        magnitude = magnitude * 10 + d;
      }
    }
    bool real = false;
    if (take('.')) {
      real = true;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      real = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (!real) {
      constexpr auto int_max = static_cast<std::uint64_t>(INT64_MAX);
      if (too_long || magnitude > int_max + (negative ? 1 : 0)) return false;
      if (!negative)
        out = Value(static_cast<std::int64_t>(magnitude));
      else if (magnitude == int_max + 1)
        out = Value(INT64_MIN);
      else
        out = Value(-static_cast<std::int64_t>(magnitude));
      return true;
    }
    double d = 0;
    const auto [end, error] = std::from_chars(start, p_, d);
    if (error != std::errc() || end != p_ || !std::isfinite(d)) return false;
    out = Value(d);
    return true;
  }

  const char* p_;
  const char* const end_;
  std::vector<Value> items_;  // the items of the open lists, innermost last
  std::string text_;          // a string with escapes, as it is decoded
};

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

class Writer {
 public:
  std::string out;

  void write(const Value& v, std::size_t depth) {
    switch (v.kind()) {
      case rt::Kind::nil: out += "null"; return;
      case rt::Kind::boolean: out += v.as_bool() ? "true" : "false"; return;
      case rt::Kind::integer: return number(v.as_int());
      case rt::Kind::real: return real(v.as_real());
      case rt::Kind::text: return append_string(out, *v.if_text());
      case rt::Kind::symbol: return append_string(out, v.if_symbol()->name());
      case rt::Kind::list: return list(**v.if_list(), depth + 1);
      case rt::Kind::dict: return dict(**v.if_dict(), depth + 1);
      default: throw rt::TypeError("Invalid type in JSON write (" + class_name(v) + ")");
    }
  }

 private:
  static std::string class_name(const Value& v) {
    if (const rt::ObjectRef* o = v.if_object()) return (*o)->description();
    return std::string(rt::kind_name(v.kind()));
  }

  template <class N>
  void number(N n) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, n);
    out.append(text, end);
  }
  void real(double d) {
    if (!std::isfinite(d)) throw rt::ArgumentError("Invalid number value (" + Value(d).to_text() + ") in JSON write");
    const std::size_t start = out.size();
    number(d);
    // A real stays a real when read back.
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
  }
  void list(const rt::List& l, std::size_t depth) {
    if (depth > json_max_depth) too_deep();
    out.push_back('[');
    bool first = true;
    for (const Value& item : l) {
      if (!first) out.push_back(',');
      first = false;
      write(item, depth);
    }
    out.push_back(']');
  }
  void dict(const rt::Dict& d, std::size_t depth) {
    if (depth > json_max_depth) too_deep();
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : d) {
      if (!first) out.push_back(',');
      first = false;
      if (const std::string* text = key.if_text())
        append_string(out, *text);
      else if (const rt::Symbol* symbol = key.if_symbol())
        append_string(out, symbol->name());
      else
        throw rt::TypeError("JSON keys must be texts or symbols, not " + key.inspect());
      out.push_back(':');
      write(value, depth);
    }
    out.push_back('}');
  }
};

}  // namespace

rt::Value json_read(std::string_view utf8) {
  if (Value value; DirectReader(utf8).read(value)) return value;
  ValueBuilder builder;
  nlohmann::json::sax_parse(utf8, &builder);
  return builder.result();
}

std::string json_write(const rt::Value& value) {
  Writer writer;
  writer.write(value, 0);
  return std::move(writer.out);
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

}  // namespace platform
