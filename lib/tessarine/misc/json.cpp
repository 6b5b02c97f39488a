/*
 * Adds JSON conversion to the runtime's root class. to_json writes texts as JSON strings and other
 * values through the platform writer. The class-side from_json ignores its receiver and reads a
 * document.
 */
#include "tessarine/misc/json.hpp"

#include "platform/json.hpp"
#include "runtime/class.hpp"

namespace tessarine {

std::string to_json(const rt::Value& self) {
  if (const std::string* text = self.if_text()) return platform::json_string(*text);
  return platform::json_write(self);
}

rt::Value from_json(const std::string& text) { return platform::json_read(text); }

void init_json() {
  rt::Class& root = rt::root_class();
  root.def("to_json", &to_json);
  root.def_class("from_json", [](const rt::Value&, const std::string& text) { return from_json(text); });
}

}  // namespace tessarine
