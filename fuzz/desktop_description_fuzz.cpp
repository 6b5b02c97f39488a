// The desktop description reader on any text: it either refuses it with a DesktopError or reads a
// description that writes back to JSON and reads again as the same description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop_description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::DesktopDescription description;
  try {
    description = platform::read_description_text(text, "fuzz");
  } catch (const platform::DesktopError&) {
    return 0;
  }
  if (platform::read_description(platform::to_json(description), "fuzz") != description) std::abort();
  return 0;
}
