#include "platform/search_paths.hpp"

#include <cstdlib>

#include "platform/string_extensions.hpp"

namespace platform {
namespace {

constexpr const char* data_home_variable = "XDG_DATA_HOME";
constexpr const char* default_data_home = "~/.local/share";

}  // namespace

std::filesystem::path application_support_directory() {
  if (const char* data_home = std::getenv(data_home_variable)) {
    if (const std::filesystem::path path = data_home; path.is_absolute()) return path;
  }
  return expanding_tilde_in_path(default_data_home);
}

}  // namespace platform
