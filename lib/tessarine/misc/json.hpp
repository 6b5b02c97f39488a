// The JSON helpers: `to_json` on every object and value, and the class-level `from_json` that any
// class answers. Both rest on the platform's JSON reader and writer, whose errors reach the
// caller unchanged.
#pragma once

#include <string>

#include "runtime/value.hpp"

namespace tessarine {

// A text as a JSON string; anything else as the writer writes it.
std::string to_json(const rt::Value& self);
// The value of a JSON document (any single value at its top level), with new containers.
rt::Value from_json(const std::string& text);

// Adds `to_json` to NSObject and `from_json` to its class side.
void init_json();

}  // namespace tessarine
