/*
 * Implements the request, response and error objects that web views hand their delegates, along
 * with the helpers their loads use: resolving a reference against a page's URL, the rule that
 * keeps remote pages away from local files, and MIME types judged by extension and by what a view
 * can show. Errors built by Error::for_url carry the failing URL. When the code is in the table
 * that the domain selects, they also carry a fixed description, which localized_description reads
 * back. init_url_loading registers the three classes and their methods with the runtime under the
 * platform's class names.
 */
#include "platform/webkit/url_loading.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/class.hpp"

namespace platform {
namespace {

// A code and the fixed text that an error with it shows as its localized description.
struct Description {
  std::int64_t code;
  std::string_view text;
};
// The platform's descriptions of the codes the web views report.
constexpr std::array descriptions{
    Description{NSURLErrorCancelled, "cancelled"},
    Description{NSURLErrorBadURL, "bad URL"},
    Description{NSURLErrorTimedOut, "The request timed out."},
    Description{NSURLErrorUnsupportedURL, "unsupported URL"},
    Description{NSURLErrorCannotFindHost, "A server with the specified hostname could not be found."},
    Description{NSURLErrorCannotConnectToHost, "Could not connect to the server."},
    Description{NSURLErrorNetworkConnectionLost, "The network connection was lost."},
    Description{NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects"},
    Description{NSURLErrorResourceUnavailable, "resource unavailable"},
    Description{NSURLErrorBadServerResponse, "bad server response"},
    Description{NSURLErrorFileDoesNotExist, "The requested URL was not found on this server."},
    Description{NSURLErrorNoPermissionsToReadFile, "You don't have permission to read the file."},
    Description{NSURLErrorDataLengthExceedsMaximum, "The resource exceeds the maximum size."},
};
// Looked up only for WebKitErrorDomain, because codes are unique only within their domain.
constexpr std::array webkit_descriptions{
    Description{WebKitErrorCannotShowMIMEType, "Content with specified MIME type can't be shown"},
    Description{WebKitErrorCannotShowURL, "The URL can't be shown"},
    Description{WebKitErrorFrameLoadInterruptedByPolicyChange, "Frame load interrupted"},
};

// Any domain other than WebKitErrorDomain is searched in the URL table, so an unknown domain with
// code -1001 still gets the timeout text. An unlisted code gives an empty view, which callers
// treat as having no description.
std::string_view text_for(std::string_view domain, std::int64_t code) {
  const auto& table = domain == WebKitErrorDomain ? std::span<const Description>(webkit_descriptions)
                                                  : std::span<const Description>(descriptions);
  for (const Description& d : table)
    if (d.code == code) return d.text;
  return {};
}

// Extensions are stored in lower case, because mime_type_for_path lowers a file's extension before
// comparing.
struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};
constexpr std::array mime_types{
    MimeEntry{"html", "text/html"},
    MimeEntry{"htm", "text/html"},
    MimeEntry{"xhtml", "application/xhtml+xml"},
    MimeEntry{"txt", "text/plain"},
    MimeEntry{"css", "text/css"},
    MimeEntry{"js", "text/javascript"},
    MimeEntry{"json", "application/json"},
    MimeEntry{"xml", "text/xml"},
    MimeEntry{"png", "image/png"},
    MimeEntry{"jpg", "image/jpeg"},
    MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},
    MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"pdf", "application/pdf"},
    MimeEntry{"zip", "application/zip"},
    MimeEntry{"dmg", "application/x-apple-diskimage"},
};

// Lower-cases byte by byte, so that schemes, extensions and MIME types compare without regard to
// case.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

UrlRequest::UrlRequest(std::shared_ptr<Url> url, std::string http_method, std::shared_ptr<Url> initiator,
                       std::string http_body)
    : url_(std::move(url)),
      http_method_(std::move(http_method)),
      initiator_(std::move(initiator)),
      http_body_(std::move(http_body)) {}

// A request without a URL still describes itself, showing (null).
std::string UrlRequest::description() const {
  return "<NSURLRequest: " + rt::address_text(this) + "> { URL: " + (url_ ? url_->absolute_string() : "(null)") + " }";
}

std::string UrlResponse::description() const {
  return "<NSURLResponse: " + rt::address_text(this) + "> { URL: " + (f_.url ? f_.url->absolute_string() : "(null)") +
         " } { Status Code: " + std::to_string(f_.status_code) + ", MIME type: " + f_.mime_type + " }";
}

// A null user_info becomes an empty dictionary, so user_info_ is never null and
// localized_description can look into it without a check.
Error::Error(std::string domain, std::int64_t code, rt::DictRef user_info)
    : domain_(std::move(domain)), code_(code), user_info_(user_info ? std::move(user_info) : rt::dict()) {}

std::shared_ptr<Error> Error::for_url(std::string_view domain, std::int64_t code, const std::shared_ptr<Url>& url) {
  auto info = rt::dict();
  // Without a URL the error carries neither failing-URL key, only the description when there is
  // one.
  if (url) {
    info->set(std::string(NSErrorFailingURLStringKey), url->absolute_string());
    info->set(std::string(NSErrorFailingURLKey), url);
  }
  // An unlisted code leaves NSLocalizedDescription unset, so localized_description falls back to
  // its generic sentence.
  if (const std::string_view text = text_for(domain, code); !text.empty())
    info->set(std::string(NSLocalizedDescriptionKey), text);
  return rt::make<Error>(std::string(domain), code, info);
}

std::string Error::localized_description() const {
  // Only a text under the key counts; any other value falls through. For example, domain D with
  // code 7 gives "The operation couldn't be completed. (D error 7.)".
  if (const rt::Value* text = user_info_->find(std::string(NSLocalizedDescriptionKey)); text && text->if_text())
    return *text->if_text();
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " " + rt::quote(localized_description()) +
         " UserInfo=" + rt::Value(user_info_).inspect();
}

std::shared_ptr<Url> resolve_url(const Url& base, std::string_view reference) {
  // A reference that does not parse gives nullptr. A base that is not an absolute URI cannot
  // anchor the reference, so the reference is handed to Url::from_string as it stands.
  const auto ref = boost::urls::parse_uri_reference(reference);
  if (!ref) return nullptr;
  const auto parsed_base = boost::urls::parse_uri(base.absolute_string());
  if (!parsed_base) return Url::from_string(reference);
  boost::urls::url resolved;
  // Resolves by RFC 3986: a reference ../c against a base whose path is /a/b keeps the base's
  // scheme and host and gives path /c. A failed resolution gives nullptr.
  if (!boost::urls::resolve(*parsed_base, *ref, resolved)) return nullptr;
  return Url::from_string(resolved.buffer());
}

bool is_remote_url(const Url& url) {
  // The scheme is compared in lower case, and a URL without a scheme counts as not remote.
  const std::string scheme = lower(url.scheme().value_or(""));
  return scheme == "http" || scheme == "https";
}

bool may_load(const Url* initiator, const Url& target) {
  // Refuses exactly one case: an http or https initiator reaching a file URL. No initiator means
  // the application itself asked, and it may reach anything.
  return !initiator || !is_remote_url(*initiator) || lower(target.scheme().value_or("")) != "file";
}

std::string mime_type_for_path(std::string_view path) {
  // Only the last path segment is searched for a dot, so a dot in a directory name is ignored. In
  // /a.b/c there is no extension, archive.tar.gz is looked up as gz (unknown), and Page.HTML gives
  // text/html.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = lower(name.substr(dot + 1));
    for (const MimeEntry& entry : mime_types)
      if (entry.extension == extension) return std::string(entry.type);
  }
  return "application/octet-stream";
}

bool can_show_mime_type(std::string_view mime_type) {
  // The type is lowered first, so Image/PNG matches the list. text/html is not listed, because the
  // text/ rule below covers it.
  const std::string type = lower(mime_type);
  static constexpr std::array shown{"application/xhtml+xml",
                                    "application/xml",
                                    "application/json",
                                    "application/javascript",
                                    "image/png",
                                    "image/jpeg",
                                    "image/gif",
                                    "image/svg+xml",
                                    "image/webp",
                                    "image/bmp",
                                    "image/x-icon"};
  if (std::find(shown.begin(), shown.end(), type) != shown.end()) return true;
  // Text is shown as text, except the rich formats a text view would be needed for.
  return type.starts_with("text/") && type != "text/rtf" && type != "text/enriched" && type != "text/vcard" &&
         type != "text/calendar";
}

void init_url_loading() {
  rt::Class& request = rt::define_class<UrlRequest>("NSURLRequest");
  request.set_factory(rt::factory<UrlRequest, std::shared_ptr<Url>>());
  // Relies on the constructor's defaults: a GET request with no initiator and no body.
  request.def_class("requestWithURL:", [](rt::Object&, std::shared_ptr<Url> url) { return rt::make<UrlRequest>(url); });
  request.def("URL", [](UrlRequest& self) { return self.url(); });
  request.def("HTTPMethod", &UrlRequest::http_method);
  // The body is given only when the method is exactly "POST", so any other request answers nil
  // even if a body was stored.
  request.def("HTTPBody", [](UrlRequest& self) {
    return self.http_method() == "POST" ? rt::Value(self.http_body()) : rt::Value();
  });

  rt::Class& response = rt::define_class<UrlResponse>("NSURLResponse");
  response.def("URL", [](UrlResponse& self) { return self.url(); });
  response.def("MIMEType", &UrlResponse::mime_type);
  response.def("textEncodingName", [](UrlResponse& self) {
    const std::string& name = self.fields().text_encoding_name;
    // An empty charset answers nil rather than an empty text.
    return name.empty() ? rt::Value() : rt::Value(name);
  });
  response.def("expectedContentLength", [](UrlResponse& self) { return self.fields().expected_content_length; });
  response.def("suggestedFilename", [](UrlResponse& self) { return self.fields().suggested_filename; });
  response.def("statusCode", [](UrlResponse& self) { return self.fields().status_code; });

  rt::Class& error = rt::define_class<Error>("NSError");
  // A null info is allowed, because the Error constructor puts an empty dictionary in its place.
  error.def_class("errorWithDomain:code:userInfo:",
                  [](rt::Object&, std::string domain, std::int64_t code, rt::DictRef info) {
                    return rt::make<Error>(domain, code, info);
                  });
  error.def("domain", &Error::domain);
  error.def("code", &Error::code);
  error.def("userInfo", [](Error& self) { return self.user_info(); });
  error.def("localizedDescription", &Error::localized_description);
}

}  // namespace platform
