/*
 * Forwards each Launch Services URL-handler call to the current desktop's handler table. Its only
 * logic of its own turns an empty list of handlers into no answer at all.
 */
#include "platform/url_handlers.hpp"

#include "platform/desktop.hpp"

namespace platform {

std::optional<std::string> LSCopyDefaultHandlerForURLScheme(std::string_view scheme) {
  return current_desktop().default_handler(scheme);
}

int LSSetDefaultHandlerForURLScheme(std::string_view scheme, std::string_view bundle_id) {
  return current_desktop().set_default_handler(scheme, bundle_id);
}

std::optional<std::vector<std::string>> LSCopyAllHandlersForURLScheme(std::string_view scheme) {
  std::vector<std::string> handlers = current_desktop().handlers(scheme);
  if (handlers.empty()) return std::nullopt;
  return handlers;
}

}  // namespace platform
