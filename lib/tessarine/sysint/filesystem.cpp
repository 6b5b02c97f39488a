/*
 * Binds the filesystem helpers into the runtime. A location symbol resolves to a folder, and save
 * and load both go through a ConfinedFolder rooted there, so every file name is checked against
 * that folder. init_filesystem registers save:, load: and parse_location_sym: on FilesystemAccess,
 * where an absent location becomes the docs symbol, and resource_url on texts.
 */
#include "tessarine/sysint/filesystem.hpp"

#include <optional>

#include "platform/bundle.hpp"
#include "platform/confined_folder.hpp"
#include "platform/search_paths.hpp"
#include "platform/string_extensions.hpp"
#include "platform/url.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

const rt::Symbol documents_location("docs");

// An absent location falls back to the docs symbol, so save: and load: called without one use the
// documents folder.
rt::Value location_or_default(const std::optional<rt::Value>& location) {
  return location ? *location : rt::Value(documents_location);
}

}  // namespace

std::filesystem::path parse_location_sym(const rt::Value& location) {
  // Only the docs symbol maps to a folder; any other value raises here, before any file is opened.
  if (location == rt::Value(documents_location)) return platform::documents_directory();
  throw rt::RuntimeError("unhandled location_sym " + location.to_text());
}

void save(const rt::Value& self, const std::string& name, const rt::Value& content, const rt::Value& location) {
  const std::filesystem::path folder = parse_location_sym(location);
  platform::ConfinedFolder(folder).write(name, content.to_text());
  // Logged after write returns, so a write that raises leaves no "wrote" line.
  pe_log(self, "wrote " + name + " at " + folder.string());
}

std::string load(const std::string& name, const rt::Value& location) {
  return platform::ConfinedFolder(parse_location_sym(location)).read(name);
}

std::string resource_url(const std::string& name) {
  // The name is appended as a path component to the main bundle's resource folder; only then is it
  // made into a file URL.
  const std::string path = platform::appending_path_component(platform::Bundle::main()->resource_path().string(), name);
  return platform::Url::from_path(path)->absolute_string();
}

void init_filesystem() {
  rt::Module& access = rt::define_module("FilesystemAccess");
  access.def("save:",
             [](const rt::Value& self, const std::string& name, const rt::Value& content,
                std::optional<rt::Value> location) { save(self, name, content, location_or_default(location)); });
  access.def("load:", [](const rt::Value&, const std::string& name, std::optional<rt::Value> location) {
    return load(name, location_or_default(location));
  });
  access.def("parse_location_sym:",
             [](const rt::Value&, const rt::Value& location) { return parse_location_sym(location).string(); });
  rt::value_class(rt::Kind::text).def("resource_url", [](const rt::Value& self) {
    return resource_url(self.as_text());
  });
}

}  // namespace tessarine
