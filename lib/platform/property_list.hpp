// Property lists, XML or binary, read with libplist into runtime values:
//   dict → dictionary with text keys, in the file's order; array → list; string → text;
//   integer → integer; real → real; boolean → boolean; date → text in the XML form
//   ("2001-01-01T00:00:00Z", UTC); data → text holding the bytes; UID → integer.
// Written back as XML the other way round; a symbol is written as its name (as a key too), and a
// value with no property-list form (nil, an object, a callable, geometry) cannot be written.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "runtime/value.hpp"

namespace platform {

// A property list that cannot be read. The message names the file and the problem.
class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `source` names the bytes in error messages (usually their file).
rt::Value parse_property_list(std::string_view bytes, std::string_view source);
rt::Value read_property_list(const std::filesystem::path& file);
// The XML property list of a value; PropertyListError names the first value that has no form.
std::string xml_property_list(const rt::Value& value);

}  // namespace platform
