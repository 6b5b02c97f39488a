#include "platform/json.hpp"

#include <simdjson.h>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/dictionary.hpp"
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

// Reads well-formed documents with simdjson, which validates UTF-8 and refuses trailing content
// itself, and builds the same values as the general parser. It answers false at anything else (a
// malformed document, an integer beyond 64 bits, nesting too deep, a byte order mark): json_read
// then hands the document to the general parser, whose verdict and description of the problem
// stand as they are.
class FastReader {
 public:
  bool read(std::string_view text, Value& out) {
    // The parser keeps its buffers from one document to the next; a large document gets a parser
    // of its own so that no thread keeps that much memory.
    thread_local simdjson::dom::parser kept;
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = text.size() <= kept_parser_document_size ? kept : own;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return false;
    return build(root, out, 0);
  }

 private:
  static constexpr std::size_t kept_parser_document_size = 4 << 20;

  // `depth` counts the containers around `element`.
  bool build(simdjson::dom::element element, Value& out, std::size_t depth) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::OBJECT: {
        if (depth >= json_max_depth) return false;
        auto dict = std::make_shared<rt::Dict>();
        for (const simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
          // The key is made before its value, so they lie together in memory as the document has them.
          Value key(std::string(field.key)), item;
          if (!build(field.value, item, depth + 1)) return false;
          dict->set(std::move(key), std::move(item));
        }
        out = Value(std::move(dict));
        return true;
      }
      case element_type::ARRAY: {
        if (depth >= json_max_depth) return false;
        const simdjson::dom::array array(element);
        auto list = std::make_shared<rt::List>();
        list->items.reserve(array.size());
        for (const simdjson::dom::element item : array) {
          if (!build(item, list->items.emplace_back(), depth + 1)) return false;
        }
        out = Value(std::move(list));
        return true;
      }
      case element_type::STRING: out = Value(std::string(std::string_view(element))); return true;
      case element_type::INT64: out = Value(std::int64_t(element)); return true;
      case element_type::UINT64: return false;  // beyond a 64-bit integer
      case element_type::DOUBLE: out = Value(double(element)); return true;
      case element_type::BOOL: out = Value(bool(element)); return true;
      case element_type::NULL_VALUE: out = Value(); return true;
    }
    return false;
  }
};

// A text that is not UTF-8 would make a document that no reader takes.
[[noreturn]] void not_utf8(std::size_t offset) {
  throw rt::ArgumentError("invalid UTF-8 at byte " + std::to_string(offset) + " of a text in JSON write");
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) not_utf8(i);
      i += length - 1;
      continue;
    }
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
      case rt::Kind::object:
        // Every dictionary class writes, not only the platform's own dictionaries.
        if (const auto* backed = dynamic_cast<const DictionaryBacked*>(v.if_object()->get()))
          return dict(*backed->dictionary(), depth + 1);
        [[fallthrough]];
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
  if (Value value; FastReader().read(utf8, value)) return value;
  ValueBuilder builder;
  nlohmann::json::sax_parse(utf8, &builder);
  // The general parser ends a document at a NUL byte and takes no notice of what follows.
  if (const std::size_t nul = utf8.find('\0'); nul != std::string_view::npos) {
    throw rt::ArgumentError("parse error at byte " + std::to_string(nul + 1) +
                            ": syntax error while parsing value - unexpected NUL byte; expected end of input");
  }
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
