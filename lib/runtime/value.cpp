/*
 * Implements the Value operations the header declares: checked accessors, text and printed forms,
 * hashing, equality, the insertion-ordered Dict, Callable's default description and text quoting.
 * The checked accessors share wrong_kind, so every kind mismatch raises the same TypeError
 * message. inspect_into is the one printer: lists, dictionaries and rectangles recurse through it,
 * and to_text falls back to it for kinds other than nil, text and symbol. hash and operator== are
 * kept in step so that values equal under == hash alike, which Dict's index needs once a
 * dictionary grows past linear_limit entries.
 */
#include "runtime/value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "runtime/errors.hpp"
#include "runtime/object.hpp"

namespace rt {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::nil: return "nil";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "integer";
    case Kind::real: return "real";
    case Kind::text: return "text";
    case Kind::symbol: return "symbol";
    case Kind::list: return "list";
    case Kind::dict: return "dictionary";
    case Kind::object: return "object";
    case Kind::callable: return "callable";
    case Kind::point: return "point";
    case Kind::size: return "size";
    case Kind::rect: return "rectangle";
  }
  // Reached only for a Kind outside the enumerators the switch names.
  return "value";
}

namespace {

template <class T>
void set_or_nil(auto& v, T&& ref) {
  // A null reference leaves the variant in its default state, so the Value is nil rather than a
  // null list, dictionary, callable or object.
  if (ref) v = std::forward<T>(ref);
}

[[noreturn]] void wrong_kind(const Value& v, Kind wanted) {
  // For example, asking a Value holding 5 for text raises "expected a text, got integer 5".
  throw TypeError("expected a " + std::string(kind_name(wanted)) + ", got " + std::string(kind_name(v.kind())) + " " +
                  v.inspect());
}

std::string format_real(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  // to_chars without a precision writes the shortest form that reads back as the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  // A whole number prints without a point, so ".0" marks it as a real: 3.0 gives "3", then "3.0".
  // Exponent forms such as "1e+20" are left as they are.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string format_number(double d) {
  // Geometry prints as the platform does: whole numbers without a fraction.
  if (std::trunc(d) == d && std::abs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
  return format_real(d);
}

std::size_t mix(std::size_t seed, std::size_t h) {
  // Folds h into seed with shifts of the seed, so the result depends on the order of the parts:
  // mix(mix(11, a), b) generally differs from mix(mix(11, b), a).
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

Value::Value(ListRef l) : v_() { set_or_nil(v_, std::move(l)); }
Value::Value(DictRef d) : v_() { set_or_nil(v_, std::move(d)); }
Value::Value(CallableRef c) : v_() { set_or_nil(v_, std::move(c)); }
Value::Value(ObjectRef o) : v_() { set_or_nil(v_, std::move(o)); }

bool Value::truthy() const {
  if (is_nil()) return false;
  if (auto b = std::get_if<bool>(&v_)) return *b;
  return true;
}

bool Value::as_bool() const {
  if (auto b = std::get_if<bool>(&v_)) return *b;
  wrong_kind(*this, Kind::boolean);
}
std::int64_t Value::as_int_from_real() const {
  // Only a real with no fraction passes: 3.0 gives 3, while 3.5 raises TypeError naming integer.
  if (auto d = std::get_if<double>(&v_); d && std::trunc(*d) == *d) return static_cast<std::int64_t>(*d);
  wrong_kind(*this, Kind::integer);
}
double Value::as_real() const {
  if (auto d = std::get_if<double>(&v_)) return *d;
  // An integer widens to double, so as_real accepts both numeric kinds.
  if (auto i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  wrong_kind(*this, Kind::real);
}
const std::string& Value::as_text() const& { return as_text_ref(); }
const std::string& Value::as_text_ref() const {
  if (auto s = if_text()) return *s;
  wrong_kind(*this, Kind::text);
}
Symbol Value::as_symbol() const {
  if (auto s = if_symbol()) return *s;
  wrong_kind(*this, Kind::symbol);
}
const ListRef& Value::as_list() const& { return as_list_ref(); }
const ListRef& Value::as_list_ref() const {
  if (auto l = if_list()) return *l;
  wrong_kind(*this, Kind::list);
}
const DictRef& Value::as_dict() const& { return as_dict_ref(); }
const DictRef& Value::as_dict_ref() const {
  if (auto d = if_dict()) return *d;
  wrong_kind(*this, Kind::dict);
}
const ObjectRef& Value::as_object() const& { return as_object_ref(); }
const ObjectRef& Value::as_object_ref() const {
  if (auto o = if_object()) return *o;
  wrong_kind(*this, Kind::object);
}
const CallableRef& Value::as_callable() const& { return as_callable_ref(); }
const CallableRef& Value::as_callable_ref() const {
  if (auto c = if_callable()) return *c;
  wrong_kind(*this, Kind::callable);
}
Point Value::as_point() const {
  if (auto p = std::get_if<Point>(&v_)) return *p;
  wrong_kind(*this, Kind::point);
}
Size Value::as_size() const {
  if (auto s = std::get_if<Size>(&v_)) return *s;
  wrong_kind(*this, Kind::size);
}
Rect Value::as_rect() const {
  if (auto r = std::get_if<Rect>(&v_)) return *r;
  wrong_kind(*this, Kind::rect);
}

std::string Value::to_text() const {
  switch (kind()) {
    // Nil turns into the empty string, and a symbol turns into its bare name without the ':' that
    // inspect adds.
    case Kind::nil: return {};
    case Kind::text: return *if_text();
    case Kind::symbol: return if_symbol()->name();
    default: return inspect();
  }
}

std::string Value::inspect() const {
  std::string out;
  inspect_into(out);
  return out;
}

void Value::inspect_into(std::string& out) const {
  switch (kind()) {
    case Kind::nil: out += "nil"; return;
    case Kind::boolean: out += std::get<bool>(v_) ? "true" : "false"; return;
    case Kind::integer: {
      // 24 bytes hold the longest int64, "-9223372036854775808", which has 20 characters.
      char buf[24];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v_));
      out.append(buf, end);
      return;
    }
    case Kind::real: out += format_real(std::get<double>(v_)); return;
    case Kind::text: quote_into(out, *if_text()); return;
    case Kind::symbol:
      out += ':';
      out += if_symbol()->name();
      return;
    case Kind::list: {
      out += '[';
      bool first = true;
      for (const Value& item : **if_list()) {
        if (!first) out += ", ";
        first = false;
        item.inspect_into(out);
      }
      out += ']';
      return;
    }
    case Kind::dict: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : **if_dict()) {
        if (!first) out += ", ";
        first = false;
        // Symbol keys print in the short form "url: ", and any other key prints in its printed
        // form followed by " => ", as in {url: "x", "k" => 2}.
        if (const Symbol* symbol = key.if_symbol()) {
          out += symbol->name();
          out += ": ";
        } else {
          key.inspect_into(out);
          out += " => ";
        }
        value.inspect_into(out);
      }
      out += '}';
      return;
    }
    case Kind::object: out += (*if_object())->description(); return;
    case Kind::callable: out += (*if_callable())->description(); return;
    case Kind::point: {
      const auto p = std::get<Point>(v_);
      out += "{" + format_number(p.x) + ", " + format_number(p.y) + "}";
      return;
    }
    case Kind::size: {
      const auto s = std::get<Size>(v_);
      out += "{" + format_number(s.width) + ", " + format_number(s.height) + "}";
      return;
    }
    case Kind::rect: {
      const auto r = std::get<Rect>(v_);
      out += '{';
      // Origin and size go through the point and size printers, so Rect{{200, 200}, {640, 400}}
      // prints "{{200, 200}, {640, 400}}".
      Value(r.origin).inspect_into(out);
      out += ", ";
      Value(r.size).inspect_into(out);
      out += '}';
      return;
    }
  }
}

std::size_t Value::hash() const {
  switch (kind()) {
    case Kind::nil: return 0;
    // Distinct from nil's 0 so that nil, false and true hash apart.
    case Kind::boolean: return std::get<bool>(v_) ? 1 : 2;
    case Kind::integer: return std::hash<std::int64_t>()(std::get<std::int64_t>(v_));
    case Kind::real: {
      double d = std::get<double>(v_);
      // Equal numbers hash alike: 1.0 hashes as 1.
      if (std::trunc(d) == d && std::abs(d) < 9.2e18) return std::hash<std::int64_t>()(static_cast<std::int64_t>(d));
      return std::hash<double>()(d);
    }
    case Kind::text: return std::hash<std::string>()(*if_text());
    // Seeded with 7 so a symbol's hash is not just the hash of its interned pointer.
    case Kind::symbol: return mix(7, if_symbol()->hash());
    case Kind::list: {
      // The seed 11 and the ordered mix make the hash follow element order, just as list equality
      // does.
      std::size_t h = 11;
      for (const Value& item : **if_list()) h = mix(h, item.hash());
      return h;
    }
    case Kind::dict: {
      // Order-independent, as equality is.
      std::size_t h = 13;
      // Summing the per-entry mixes makes the total independent of insertion order.
      for (const auto& [key, value] : **if_dict()) h += mix(key.hash(), value.hash());
      return h;
    }
    case Kind::object: return (*if_object())->hash();
    case Kind::callable: return std::hash<const void*>()(if_callable()->get());
    case Kind::point: {
      auto p = std::get<Point>(v_);
      return mix(std::hash<double>()(p.x), std::hash<double>()(p.y));
    }
    case Kind::size: {
      auto s = std::get<Size>(v_);
      // The added 1 makes a size hash differently from a point with the same two numbers.
      return mix(std::hash<double>()(s.width), std::hash<double>()(s.height) + 1);
    }
    case Kind::rect: {
      auto r = std::get<Rect>(v_);
      return mix(Value(r.origin).hash(), Value(r.size).hash());
    }
  }
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    // Two integers compare exactly, which avoids the precision loss that converting both to double
    // could bring.
    if (a.kind() == Kind::integer && b.kind() == Kind::integer) return a.as_int() == b.as_int();
    // A mix of integer and real compares as doubles, so 1 == 1.0 holds.
    return a.as_real() == b.as_real();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::list: {
      const auto& x = *a.as_list();
      const auto& y = *b.as_list();
      // The identity check saves the element walk, and the vector comparison recurses into this
      // operator for each element.
      return &x == &y || x.items == y.items;
    }
    case Kind::dict: {
      const Dict& x = *a.as_dict();
      const Dict& y = *b.as_dict();
      if (&x == &y) return true;
      // With sizes equal and every key of x found in y with an equal value, the two dictionaries
      // hold the same entries, whatever their order.
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x) {
        const Value* other = y.find(key);
        if (!other || !(*other == value)) return false;
      }
      return true;
    }
    case Kind::object: {
      const Object& x = *a.as_object();
      const Object& y = *b.as_object();
      return &x == &y || x.equals(y);
    }
    case Kind::callable: return a.as_callable() == b.as_callable();
    // Nil, booleans, texts, symbols and the geometry kinds compare by the variant's own equality;
    // symbols compare by their interned pointer.
    default: return a.v_ == b.v_;
  }
}

Dict::Dict(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set means a repeated key keeps its first position and ends with the last value
  // given for it.
  for (const auto& [key, value] : entries) set(key, value);
}

std::size_t Dict::position(const Value& key) const {
  // The index exists only once the dictionary has grown past linear_limit entries; below that the
  // loop compares the key with each entry in turn.
  if (!index_.empty()) {
    const auto it = index_.find(key);
    return it == index_.end() ? entries_.size() : it->second;
  }
  std::size_t at = 0;
  while (at < entries_.size() && !(entries_[at].first == key)) ++at;
  return at;
}

Value Dict::get(const Value& key) const {
  const Value* v = find(key);
  return v ? *v : Value();
}

const Value* Dict::find(const Value& key) const {
  const std::size_t at = position(key);
  return at == entries_.size() ? nullptr : &entries_[at].second;
}

void Dict::set(Value key, Value value) {
  if (const std::size_t at = position(key); at != entries_.size()) {
    entries_[at].second = std::move(value);
    return;
  }
  if (!index_.empty()) {
    // Once built, the index stays in use even after erase shrinks the dictionary below
    // linear_limit again.
    index_.emplace(key, entries_.size());
  } else if (entries_.size() == linear_limit) {
    index_.reserve(2 * linear_limit);
    for (std::size_t at = 0; at < entries_.size(); ++at) index_.emplace(entries_[at].first, at);
    index_.emplace(key, entries_.size());
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

bool Dict::erase(const Value& key) {
  const std::size_t at = position(key);
  if (at == entries_.size()) return false;
  if (!index_.empty()) {
    index_.erase(entries_[at].first);
    // Erasing from the vector shifts every later entry down by one, so the indexed positions above
    // `at` drop by one too: erasing at 2 moves the entry at 5 to 4.
    for (auto& [k, i] : index_)
      if (i > at) --i;
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

std::vector<Value> Dict::keys() const {
  std::vector<Value> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

Callable::Callable(Fn fn, std::string description) : fn_(std::move(fn)), description_(std::move(description)) {
  // With no description given, the callable is named after its own address, as text from
  // address_text.
  if (description_.empty()) description_ = "#<Proc:" + address_text(this) + ">";
}

namespace {

// The bytes that may be written other than as they are: controls, DEL, '"', '\\' and the lead byte of
// C1 controls. Looked up per byte, since printed texts are mostly plain.
constexpr auto maybe_escaped = [] {
  // Marks every C0 control byte, 0x00 to 0x1F, including newline, carriage return and tab.
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = true;
  // 0xC2 is marked only as a candidate; quote_into checks the byte after it before escaping
  // anything.
  for (const int byte : {0x7f, int('"'), int('\\'), 0xC2}) table[byte] = true;
  return table;
}();

}  // namespace

std::string quote(std::string_view text) {
  std::string s;
  quote_into(s, text);
  return s;
}

void quote_into(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Plain bytes are never copied one by one; each run is appended in one piece when an escape or
  // the end is reached.
  std::size_t plain = 0;  // start of the run of bytes written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!maybe_escaped[byte]) continue;
    // In UTF-8, U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F.
    const bool c1_control = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte == 0xC2 && !c1_control) continue;  // the lead byte of another character
    out.append(text, plain, i - plain);
    char buf[8];
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c1_control) {
          // A C1 control character (U+0080 to U+009F): some terminals and log readers take
          // U+0085 for a line break, so it is written as its code point.
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(text[++i]));
        } else {
          // Other control bytes and DEL print in hex, for example byte 0x01 as "\x01" and 0x7F as
          // "\x7F".
          std::snprintf(buf, sizeof buf, "\\x%02X", byte);
        }
        out += buf;
    }
    plain = i + 1;
  }
  // Appends the run left after the last escape, or the whole text if nothing needed escaping.
  out.append(text, plain, text.size() - plain);
  out += '"';
}

}  // namespace rt
