/*
 * URL helpers for texts and URLs, registered on the text value class and on NSURL. to_url picks a
 * method by the first character: a file URL, after tilde expansion, or URL-text parsing. It then
 * writes a debug line through log_made_url. to_base_url and last_path_segment take pieces of a
 * parsed URL.
 */
#include "tessarine/sysint/url.hpp"

#include "platform/string_extensions.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

constexpr std::string_view scheme_separator = "://";

std::string class_name_of(const rt::Value& value) {
  // Objects report their runtime class; any other value reports the class of its value kind.
  if (const rt::ObjectRef* object = value.if_object()) return (*object)->rt_class().name();
  return rt::value_class(value.kind()).name();
}

}  // namespace

std::shared_ptr<platform::Url> to_url(const std::string& text) {
  std::shared_ptr<platform::Url> url;
  if (text.starts_with('~'))
    url = platform::Url::from_path(platform::expanding_tilde_in_path(text));
  else if (text.starts_with('/'))
    url = platform::Url::from_path(text);
  else
    url = platform::Url::from_string(text);
  log_made_url(text, url);
  return url;
}

void log_made_url(const std::string& text, const std::shared_ptr<platform::Url>& url) {
  // Built only when debug lines are written: this is on the request path.
  if (Log().should_log(spdlog::level::debug)) {
    const rt::Value made(url);
    // The input text is the log source. made is nil when from_string did not accept the text.
    pe_debug(text, made.to_text() + ", " + class_name_of(made));
  }
}

std::string to_base_url(const std::string& text) {
  const auto url = platform::Url::from_string(text);
  // A text that does not parse gives just "://".
  if (!url) return std::string(scheme_separator);
  return url->scheme().value_or("").append(scheme_separator).append(url->host().value_or(""));
}

std::optional<std::string> last_path_segment(const platform::Url& url) {
  // A URL without any path answers the empty text, which is distinct from nothing.
  if (!url.has_path()) return std::string();
  const std::string path = url.path();
  // Catches "" and "/", "///" and the like, since none of them has a character other than "/".
  if (path.find_first_not_of('/') == std::string::npos) return std::nullopt;
  return platform::last_path_component(path);
}

void init_url() {
  rt::Class& url = rt::class_named("NSURL");
  url.def("last_path_segment", &last_path_segment);
  url.def("inspect", [](platform::Url& self) { return self.description(); });

  rt::Class& text = rt::value_class(rt::Kind::text);
  text.def("to_url", [](const rt::Value& self) { return to_url(self.as_text()); });
  text.def("to_base_url", [](const rt::Value& self) { return to_base_url(self.as_text()); });
}

}  // namespace tessarine
