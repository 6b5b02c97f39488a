#include "platform/property_list.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "platform/whole_file.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// Property-list dates count from the platform's reference date, 2001-01-01 UTC.
constexpr std::int64_t reference_date_in_unix_time = 978307200;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::string date_text(plist_t node) {
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
  plist_get_date_val(node, &seconds, &microseconds);
  const std::time_t unix_time = static_cast<std::time_t>(reference_date_in_unix_time + seconds);
  std::tm utc{};
  gmtime_r(&unix_time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

[[noreturn]] void too_deep(std::string_view source) {
  throw PropertyListError(std::string(source) + ": nested deeper than " + std::to_string(property_list_max_depth) +
                          " levels");
}

// `depth` counts the containers around `node`.
rt::Value to_value(plist_t node, std::string_view source, std::size_t depth) {
  if (depth > property_list_max_depth) too_deep(source);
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
      return std::string(text, length);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return std::string(bytes, length);
    }
    case PLIST_DATE: return date_text(node);
    case PLIST_ARRAY: {
      auto list = rt::list();
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) list->push(to_value(plist_array_get_item(node, i), source, depth + 1));
      return list;
    }
    case PLIST_DICT: {
      auto dict = rt::dict();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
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
  return {};
}

[[noreturn]] void unwritable(const rt::Value& value) {
  throw PropertyListError("no property-list form for " + value.inspect());
}

// A text in a string node, unless it holds a NUL, which no XML text can: then in a data node, which
// reads back as the same text.
plist_t text_node(const std::string& text) {
  if (text.find('\0') == std::string::npos) return plist_new_string(text.c_str());
  return plist_new_data(text.data(), text.size());
}

// `depth` counts the containers around `value`.
plist_t to_node(const rt::Value& value, std::size_t depth) {
  if (depth > property_list_max_depth) too_deep("a value to write");
  switch (value.kind()) {
    case rt::Kind::boolean: return plist_new_bool(value.as_bool() ? 1 : 0);
    case rt::Kind::integer: return plist_new_uint(static_cast<std::uint64_t>(value.as_int()));
    case rt::Kind::real: return plist_new_real(value.as_real());
    case rt::Kind::text: return text_node(value.as_text());
    case rt::Kind::symbol: return text_node(value.as_symbol().name());
    case rt::Kind::list: {
      PlistPtr array(plist_new_array());
      for (const rt::Value& item : *value.as_list()) plist_array_append_item(array.get(), to_node(item, depth + 1));
      return array.release();
    }
    case rt::Kind::dict: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : *value.as_dict()) {
        if (!key.is(rt::Kind::text) && !key.is(rt::Kind::symbol)) unwritable(key);
        const std::string name = key.to_text();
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
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw PropertyListError(std::string(source) + ": too large for a property list");
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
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
  plist_to_xml_free(xml);
  return text;
}

}  // namespace platform
