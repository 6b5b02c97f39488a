/*
 * Converts property lists between bytes and runtime values through libplist. Reading first
 * measures container nesting without building anything, scanning tags for XML or walking the
 * object table for binary, and only then lets plist_from_memory build a tree, which to_value
 * copies recursively while counting depth. Writing goes the other way: to_node builds a libplist
 * tree from a value with the same depth limit, and xml_property_list renders it. PlistPtr owns
 * each tree, so a throw partway through frees what was built.
 */
#include "platform/property_list.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/whole_file.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// Property-list dates count from the platform's reference date, 2001-01-01 UTC.
constexpr std::int64_t reference_date_in_unix_time = 978307200;
constexpr std::string_view binary_magic = "bplist00";

// Deleter for PlistPtr, so a libplist tree is freed on every exit, a throw included.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::string date_text(plist_t node) {
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
  plist_get_date_val(node, &seconds, &microseconds);
  // Dates count seconds from the reference date, so seconds = 86400 gives unix time 978393600,
  // formatted as "2001-01-02T00:00:00Z"; microseconds are dropped.
  const std::time_t unix_time = static_cast<std::time_t>(reference_date_in_unix_time + seconds);
  std::tm utc{};
  gmtime_r(&unix_time, &utc);
  char text[32];
  // 32 bytes hold the 20-character form and its NUL.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

[[noreturn]] void too_deep(std::string_view source) {
  throw PropertyListError(std::string(source) + ": nested deeper than " + std::to_string(property_list_max_depth) +
                          " levels");
}

// `depth` counts the containers around `node`.
rt::Value to_value(plist_t node, std::string_view source, std::size_t depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      // Negative integers are kept in two's complement.
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // The cast restores the sign: a stored 0xFFFFFFFFFFFFFFFF reads back as -1.
      return static_cast<std::int64_t>(value);
    }
    case PLIST_UID: {
      std::uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // Copied by length, so a text holding NULs survives whole.
      return std::string(text, length);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return std::string(bytes, length);
    }
    case PLIST_DATE: return date_text(node);
    case PLIST_ARRAY: {
      // Checked before recursing: the outermost container has depth 0, so containers at depths 0
      // to 511 pass and one at depth 512 throws.
      if (depth >= property_list_max_depth) too_deep(source);
      auto list = rt::list();
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) list->push(to_value(plist_array_get_item(node, i), source, depth + 1));
      return list;
    }
    case PLIST_DICT: {
      if (depth >= property_list_max_depth) too_deep(source);
      auto dict = rt::dict();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        // The iterator signals the end with a null key; each key it hands out is a copy this loop
        // must free.
        if (!key) break;
        const std::string name(key);
        std::free(key);
        dict->set(name, to_value(item, source, depth + 1));
      }
      std::free(iter);
      return dict;
    }
    case PLIST_NONE: break;
  }
  // PLIST_NONE, and any type the switch does not list, becomes the default value.
  return {};
}

// libplist builds nested containers by recursion, so a deep enough file would exhaust the stack
// inside it; these checks measure the nesting first, without building anything. Malformed bytes
// pass: libplist refuses them itself.

// XML: the open <array> and <dict> elements (an empty "<array/>" opens nothing).
bool xml_nesting_within(std::string_view xml, std::size_t limit) {
  std::size_t depth = 0;
  // Looks at each '<' in turn. "<array/>" does not match "array>", and neither does a tag with
  // attributes, so neither counts as opening a level.
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    const std::string_view tag = xml.substr(at + 1);
    if (tag.starts_with("array>") || tag.starts_with("dict>")) {
      if (++depth > limit) return false;
    } else if ((tag.starts_with("/array") || tag.starts_with("/dict")) && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Binary ("bplist00"): the object table walked from the top object, each container's height
// computed once, so shared objects cost nothing more and a cycle is refused.
bool binary_nesting_within(std::string_view bytes, std::size_t limit) {
  constexpr std::size_t header_size = 8, trailer_size = 32;
  // Too short to hold a header and trailer: passed on, for libplist to refuse.
  if (bytes.size() < header_size + trailer_size) return true;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  // A big-endian integer of `width` bytes at `at`, or nothing past the end.
  const auto number = [&](std::size_t at, std::size_t width) -> std::optional<std::uint64_t> {
    // The remaining length is compared, rather than at + width, so a huge offset cannot overflow
    // the sum.
    if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | byte(at + i);
    return value;
  };
  const std::size_t trailer = bytes.size() - trailer_size;
  const std::size_t offset_size = byte(trailer + 6), ref_size = byte(trailer + 7);
  const auto count = number(trailer + 8, 8), top = number(trailer + 16, 8), table = number(trailer + 24, 8);
  // When any trailer field is impossible (bad widths, an offset table running into the trailer, a
  // top object outside the count), the check passes and parsing is left to libplist to refuse.
  if (offset_size == 0 || offset_size > 8 || ref_size == 0 || ref_size > 8 || *table > trailer ||
      *count > (trailer - *table) / offset_size || *top >= *count)
    return true;

  struct Container {
    std::size_t refs = 0;  // where its references begin
    std::uint64_t size = 0;
    bool is = false;
  };
  const auto container = [&](std::uint64_t object) -> std::optional<Container> {
    const auto offset = number(*table + object * offset_size, offset_size);
    // An unreadable offset yields nullopt, which the walk treats as a pass.
    if (!offset || *offset >= trailer) return std::nullopt;
    const unsigned char marker = byte(*offset);
    const unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return Container{};
    Container c{*offset + 1, marker & 0x0Fu, true};
    if (c.size == 0x0F) {  // the size follows as an integer object
      // The byte after the marker is an integer marker whose low nibble is the log2 of its width.
      // For example, 0x11 means a 2-byte size, and refs then begin 3 bytes after the marker.
      const std::size_t width = std::size_t{1} << (byte(c.refs) & 0x0F);
      const auto size = number(c.refs + 1, width);
      if ((byte(c.refs) >> 4) != 0x1 || !size) return std::nullopt;
      c.size = *size;
      c.refs += 1 + width;
    }
    if (kind == 0xD) c.size *= 2;  // keys, then values
    // The references must fit before the trailer, or the object is treated as unreadable.
    if (c.size > (trailer - std::min<std::size_t>(c.refs, trailer)) / ref_size) return std::nullopt;
    return c;
  };

  // open marks objects on the current path, so reaching one again means a cycle; done objects keep
  // their height and are never walked twice.
  enum : unsigned char { unseen, open, done };
  std::vector<unsigned char> state(*count, unseen);
  // For each finished object, the number of levels found below it.
  std::vector<std::uint32_t> height(*count, 0);
  struct Frame {
    std::uint64_t object;
    Container c;
    std::uint64_t next = 0;
  };
  // An explicit stack, so measuring deep nesting cannot itself exhaust the stack.
  std::vector<Frame> path;
  const auto enter = [&](std::uint64_t object) {
    const std::optional<Container> c = container(object);
    if (!c) return false;
    if (!c->is) {
      state[object] = done;
      return true;
    }
    state[object] = open;
    path.push_back({object, *c});
    return true;
  };
  if (!enter(*top)) return true;
  while (!path.empty()) {
    Frame& frame = path.back();
    // Every reference has been visited: the object is finished, and its height plus one is offered
    // to its parent.
    if (frame.next == frame.c.size) {
      state[frame.object] = done;
      const std::uint32_t h = height[frame.object] + 1;
      path.pop_back();
      if (!path.empty()) height[path.back().object] = std::max(height[path.back().object], h);
      continue;
    }
    const auto child = number(frame.c.refs + frame.next++ * ref_size, ref_size);
    // A reference outside the table passes here; libplist judges it.
    if (!child || *child >= *count) return true;
    if (state[*child] == open) return false;  // a cycle: libplist would never end
    if (state[*child] == done) {
      // An already measured child is refused when the path above it plus its own height would go
      // past the limit.
      if (path.size() + 1 + height[*child] > limit) return false;
      height[frame.object] = std::max(height[frame.object], height[*child] + 1);
      continue;
    }
    // Opening one more container would go past the limit.
    if (path.size() >= limit) return false;
    if (!enter(*child)) return true;
  }
  return true;
}

[[noreturn]] void unwritable(const rt::Value& value) {
  throw PropertyListError("no property-list form for " + value.inspect());
}

// A text in a string node, unless it holds a NUL, which no XML text can: then in a data node, which
// reads back as the same text.
plist_t text_node(const std::string& text) {
  // A text with no NUL becomes a string node; plist_new_string reads up to the first NUL, so a
  // text holding one goes to a data node instead.
  if (text.find('\0') == std::string::npos) return plist_new_string(text.c_str());
  return plist_new_data(text.data(), text.size());
}

// `depth` counts the containers around `value`.
plist_t to_node(const rt::Value& value, std::size_t depth) {
  switch (value.kind()) {
    case rt::Kind::boolean: return plist_new_bool(value.as_bool() ? 1 : 0);
    // Negative integers are written as their two's complement, e.g. -1 as 0xFFFFFFFFFFFFFFFF,
    // which to_value casts back.
    case rt::Kind::integer: return plist_new_uint(static_cast<std::uint64_t>(value.as_int()));
    case rt::Kind::real: return plist_new_real(value.as_real());
    case rt::Kind::text: return text_node(value.as_text());
    case rt::Kind::symbol: return text_node(value.as_symbol().name());
    case rt::Kind::list: {
      if (depth >= property_list_max_depth) too_deep("a value to write");
      PlistPtr array(plist_new_array());
      // The array is held by PlistPtr, so a throw on a later item frees the items already
      // appended.
      for (const rt::Value& item : *value.as_list()) plist_array_append_item(array.get(), to_node(item, depth + 1));
      return array.release();
    }
    case rt::Kind::dict: {
      if (depth >= property_list_max_depth) too_deep("a value to write");
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : *value.as_dict()) {
        if (!key.is(rt::Kind::text) && !key.is(rt::Kind::symbol)) unwritable(key);
        const std::string name = key.to_text();
        // Refused, since c_str() would cut the key at its NUL.
        if (name.find('\0') != std::string::npos)
          throw PropertyListError("a property-list key cannot hold a NUL character: " + key.inspect());
        plist_dict_set_item(dict.get(), name.c_str(), to_node(item, depth + 1));
      }
      return dict.release();
    }
    default: unwritable(value);
  }
}

}  // namespace

rt::Value parse_property_list(std::string_view bytes, std::string_view source) {
  // The length must fit the uint32 that plist_from_memory takes.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw PropertyListError(std::string(source) + ": too large for a property list");
  }
  // The binary magic chooses the binary walk; every other input is scanned as XML.
  const bool within = bytes.starts_with(binary_magic) ? binary_nesting_within(bytes, property_list_max_depth)
                                                      : xml_nesting_within(bytes, property_list_max_depth);
  if (!within) too_deep(source);
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  // A null root means libplist refused the bytes.
  if (!root) throw PropertyListError(std::string(source) + ": not a property list");
  const PlistPtr owned(root);
  return to_value(root, source, 0);
}

rt::Value read_property_list(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = read_whole_file(file);
  } catch (const rt::RuntimeError& e) {
    throw PropertyListError(e.message());
  }
  return parse_property_list(bytes, file.string());
}

std::string xml_property_list(const rt::Value& value) {
  const PlistPtr root(to_node(value, 0));
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string text(xml, length);
  // The buffer comes from libplist and goes back through its own free call, after it has been
  // copied into text.
  plist_to_xml_free(xml);
  return text;
}

}  // namespace platform
