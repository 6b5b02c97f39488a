/*
 * Implements Launch Services' C functions over the current simulated desktop. Registering reads a
 * bundle's declared URL schemes from its Info keys and hands them, with the bundle identifier, to
 * the desktop's handler table. The lookup and default-handler functions pass straight through to
 * the desktop.
 */
#include "platform/launch_services.hpp"

#include <string>
#include <vector>

#include "platform/bundle.hpp"
#include "platform/desktop.hpp"

namespace platform {
namespace {

constexpr const char* url_types_key = "CFBundleURLTypes";
constexpr const char* url_schemes_key = "CFBundleURLSchemes";

// The schemes of every URL type, in order; entries of the wrong kind are passed over.
std::vector<std::string> declared_schemes(const Bundle& bundle) {
  std::vector<std::string> schemes;
  const rt::Value types = bundle.object_for_info_key(url_types_key);
  if (!types.if_list()) return schemes;
  for (const rt::Value& type : *types.as_list()) {
    if (!type.if_dict()) continue;
    const rt::Value names = type.as_dict()->get(url_schemes_key);
    if (!names.if_list()) continue;
    // For CFBundleURLTypes [{CFBundleURLSchemes: ["a", "b"]}, "x", {CFBundleURLSchemes: ["c", 5]}]
    // the result is ["a", "b", "c"].
    for (const rt::Value& name : *names.as_list())
      if (const std::string* text = name.if_text()) schemes.push_back(*text);
  }
  return schemes;
}

}  // namespace

int LSRegisterURL(const Url& url, bool) {
  if (!url.is_file_url()) return ls_parameter_error;
  const auto bundle = Bundle::at(url.path());
  if (!bundle) return ls_file_not_found;
  // A folder that exists but whose bundle reports a load error counts as no application.
  if (!bundle->load_error().empty()) return ls_application_not_found;
  const std::vector<std::string> schemes = declared_schemes(*bundle);
  // A bundle declaring no schemes registers nothing and still succeeds, whether or not it has an
  // identifier.
  if (schemes.empty()) return ls_no_error;
  // A missing identifier is passed on as the empty text, and the desktop's result code is answered
  // as it stands.
  return current_desktop().register_url_schemes(bundle->identifier().value_or(""), schemes);
}

int LSRegisterURL(const rt::Value& url, bool update) {
  const Url* file_url = url.if_a<Url>();
  // Any value other than a Url, nil included, is a parameter error.
  return file_url ? LSRegisterURL(*file_url, update) : ls_parameter_error;
}

std::optional<std::string> LSCopyDefaultHandlerForURLScheme(std::string_view scheme) {
  return current_desktop().default_handler(scheme);
}

int LSSetDefaultHandlerForURLScheme(std::string_view scheme, std::string_view bundle_id) {
  return current_desktop().set_default_handler(scheme, bundle_id);
}

std::optional<std::vector<std::string>> LSCopyAllHandlersForURLScheme(std::string_view scheme) {
  std::vector<std::string> handlers = current_desktop().handlers(scheme);
  // No handler is answered as nothing rather than an empty list.
  if (handlers.empty()) return std::nullopt;
  return handlers;
}

}  // namespace platform
