/*
 * Resolves the user's data and documents folders from XDG environment variables and the
 * user-dirs.dirs file. When those give nothing usable, it falls back to fixed home-relative
 * defaults expanded by expanding_tilde_in_path.
 */
#include "platform/search_paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/string_extensions.hpp"

namespace platform {
namespace {

constexpr const char* data_home_variable = "XDG_DATA_HOME";
constexpr const char* default_data_home = "~/.local/share";
constexpr const char* config_home_variable = "XDG_CONFIG_HOME";
constexpr const char* default_config_home = "~/.config";
constexpr const char* user_dirs_file = "user-dirs.dirs";
constexpr const char* documents_key = "XDG_DOCUMENTS_DIR=";
constexpr const char* default_documents = "~/Documents";

std::filesystem::path home_relative(std::string_view path) { return expanding_tilde_in_path(path); }

std::filesystem::path config_home() {
  // A value that is set but relative is ignored, as is an unset one, and the default is used.
  if (const char* config = std::getenv(config_home_variable)) {
    if (const std::filesystem::path path = config; path.is_absolute()) return path;
  }
  return home_relative(default_config_home);
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: a quoted path that is absolute or starts with
// "$HOME/" (the only forms the file allows). Empty when absent or in another form.
std::filesystem::path documents_from_user_dirs() {
  std::ifstream file(config_home() / user_dirs_file);
  for (std::string line; std::getline(file, line);) {
    // Only the first line starting with the key counts; whatever its form, the search stops there.
    if (!line.starts_with(documents_key)) continue;
    std::string value = line.substr(std::string_view(documents_key).size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    constexpr std::string_view home_prefix = "$HOME/";
    // For example, "$HOME/Docs" loses its quotes, becomes ~/Docs and is expanded against the home
    // folder.
    if (value.starts_with(home_prefix)) return home_relative("~/" + value.substr(home_prefix.size()));
    if (value.starts_with('/')) return value;
    return {};
  }
  return {};
}

}  // namespace

std::filesystem::path application_support_directory() {
  if (const char* data_home = std::getenv(data_home_variable)) {
    if (const std::filesystem::path path = data_home; path.is_absolute()) return path;
  }
  return expanding_tilde_in_path(default_data_home);
}

std::filesystem::path documents_directory() {
  // An empty result, from a missing file, a missing key or an unsupported form, falls back to
  // ~/Documents.
  if (std::filesystem::path documents = documents_from_user_dirs(); !documents.empty()) return documents;
  return home_relative(default_documents);
}

}  // namespace platform
