// The platform's JSON reader against nlohmann's on the same bytes: both accept or both refuse, and
// what they accept reads as the same value (kinds, key order and every byte of every text). The
// reader refuses more than nlohmann's tree holds in exactly these places: integers beyond 64 bits
// and reals beyond a double (nlohmann keeps them as unsigned or rounded reals), nesting deeper than
// json_max_depth, and a NUL byte, at which nlohmann ends the document without looking further.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "runtime/errors.hpp"

namespace {

using json = nlohmann::ordered_json;

// What nlohmann's tree cannot show: values it parsed and then dropped under a repeated key count too.
struct Seen {
  bool beyond_int64 = false;    // an unsigned integer above INT64_MAX, or nesting too deep
  bool maybe_too_long = false;  // a whole real at or beyond 2^63: an integer literal too long for
                                // 64 bits (refused) or a real literal (taken)
};

// The value the reader must make of nlohmann's tree.
rt::Value expected(const json& tree) {
  switch (tree.type()) {
    case json::value_t::boolean: return rt::Value(tree.get<bool>());
    case json::value_t::number_integer: return rt::Value(tree.get<std::int64_t>());
    case json::value_t::number_unsigned: return rt::Value(static_cast<std::int64_t>(tree.get<std::uint64_t>()));
    case json::value_t::number_float: return rt::Value(tree.get<double>());
    case json::value_t::string: return rt::Value(tree.get<std::string>());
    case json::value_t::array: {
      auto list = rt::list();
      for (const json& item : tree) list->push(expected(item));
      return list;
    }
    case json::value_t::object: {
      auto dict = rt::dict();
      for (const auto& [key, item] : tree.items()) dict->set(key, expected(item));
      return dict;
    }
    default: return rt::Value();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<rt::Value> read;
  try {
    read = platform::json_read(text);
  } catch (const rt::ArgumentError&) {
  }

  Seen seen;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= platform::json_max_depth)
      seen.beyond_int64 = true;
    if (event == json::parse_event_t::value && parsed.is_number_unsigned() &&
        parsed.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      seen.beyond_int64 = true;
    if (event == json::parse_event_t::value && parsed.is_number_float() && std::abs(parsed.get<double>()) >= 0x1p63 &&
        parsed.get<double>() == std::trunc(parsed.get<double>()))
      seen.maybe_too_long = true;
    return true;
  };
  const json tree = json::parse(text.begin(), text.end(), watch, false);
  if (tree.is_discarded() || text.find('\0') != std::string_view::npos || seen.beyond_int64) {
    if (read) std::abort();  // accepted what is not one JSON document it can hold
    return 0;
  }
  if (!read) {
    if (!seen.maybe_too_long) std::abort();  // refused a document nlohmann takes
    return 0;
  }
  // Written out, a value shows its kinds (1 against 1.0, -0.0 against 0.0) and its order.
  if (platform::json_write(*read) != platform::json_write(expected(tree))) std::abort();
  return 0;
}
