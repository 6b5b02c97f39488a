// Property lists, XML or binary, read with libplist into runtime values:
//   dict → dictionary with text keys, in the file's order; array → list; string → text;
//   integer → integer; real → real; boolean → boolean; date → text in the XML form
//   ("2001-01-01T00:00:00Z", UTC); data → text holding the bytes; UID → integer.
// Written back as XML the other way round; a symbol is written as its name (as a key too), a text
// holding a NUL as data (XML holds no NUL; it reads back as the same text), and a value with no
// property-list form (nil, an object, a callable, geometry, a key holding a NUL) cannot be written.
// More than property_list_max_depth nested containers are refused both ways, so no file or value can
// exhaust the stack.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "runtime/value.hpp"

namespace platform {

inline constexpr std::size_t property_list_max_depth = 512;

// A property list that cannot be read. The message names the file and the problem.
class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `source` names the bytes in error messages (usually their file).
rt::Value parse_property_list(std::string_view bytes, std::string_view source);
// Raises PropertyListError naming the file and the reason when it cannot be read (a folder, no
// permission) or parsed.
rt::Value read_property_list(const std::filesystem::path& file);
// The XML property list of a value; PropertyListError names the first value that has no form.
std::string xml_property_list(const rt::Value& value);

}  // namespace platform
