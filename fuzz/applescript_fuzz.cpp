// The osascript stand-in's reader and interpreter on any script text: it must answer, never crash,
// and an error must point inside the script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "osascript/applescript.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  // Some applications exist and some do not, so that both kinds of tell are reached.
  const auto outcome = platform::run_script(script, [](std::string_view name) { return name.size() % 2 == 0; });
  if (outcome.error) {
    const auto& error = *outcome.error;
    if (error.start > error.end || error.end > script.size()) std::abort();
    if (error.kind == platform::ScriptError::Kind::syntax && !outcome.actions.empty()) std::abort();
    (void)error.text();
  }
  return 0;
}
