// Requests, responses and errors of URL loading (NSURLRequest, NSURLResponse, NSError), as the
// web views hand them to their delegates. Immutable once made, so any thread may read one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/url.hpp"
#include "runtime/object.hpp"

namespace platform {

// Error domains and codes, at the platform's values.
inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view WebKitErrorDomain = "WebKitErrorDomain";
inline constexpr std::string_view NSErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
inline constexpr std::string_view NSErrorFailingURLKey = "NSErrorFailingURLKey";
inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view form_content_type = "application/x-www-form-urlencoded";
enum UrlErrorCode : std::int64_t {
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorResourceUnavailable = -1008,
  NSURLErrorBadServerResponse = -1011,
  NSURLErrorFileDoesNotExist = -1100,
  NSURLErrorNoPermissionsToReadFile = -1102,
  NSURLErrorDataLengthExceedsMaximum = -1103,
};
enum WebKitErrorCode : std::int64_t {
  WebKitErrorCannotShowMIMEType = 100,
  WebKitErrorCannotShowURL = 101,
  WebKitErrorFrameLoadInterruptedByPolicyChange = 102,
};

class UrlRequest : public rt::Object {
 public:
  // `initiator` is the page that asked for the load (a link, a frame, a script, a refresh), or
  // nullptr for a load the application started itself. `http_body` is what a POST sends: the
  // only bodies web views send are forms', so it goes as form_content_type.
  explicit UrlRequest(std::shared_ptr<Url> url, std::string http_method = "GET",
                      std::shared_ptr<Url> initiator = nullptr, std::string http_body = {});

  const std::shared_ptr<Url>& url() const { return url_; }
  const std::string& http_method() const { return http_method_; }
  const std::shared_ptr<Url>& initiator() const { return initiator_; }
  const std::string& http_body() const { return http_body_; }
  // "<NSURLRequest: 0x…> { URL: … }"
  std::string description() const override;

 private:
  std::shared_ptr<Url> url_;
  std::string http_method_;
  std::shared_ptr<Url> initiator_;
  std::string http_body_;
};

class UrlResponse : public rt::Object {
 public:
  struct Fields {
    std::shared_ptr<Url> url{};
    std::string mime_type{};           // lower case, without parameters
    std::string text_encoding_name{};  // the charset parameter, or empty
    std::int64_t expected_content_length = -1;
    std::string suggested_filename{};
    int status_code = 0;  // 0 for responses that are not HTTP
  };
  explicit UrlResponse(Fields fields) : f_(std::move(fields)) {}

  const Fields& fields() const { return f_; }
  const std::shared_ptr<Url>& url() const { return f_.url; }
  const std::string& mime_type() const { return f_.mime_type; }
  std::string description() const override;

 private:
  Fields f_;
};

class Error : public rt::Object {
 public:
  Error(std::string domain, std::int64_t code, rt::DictRef user_info);
  // An error about `url`: its text under NSErrorFailingURLStringKey and the URL under
  // NSErrorFailingURLKey, with the platform's description of the code.
  static std::shared_ptr<Error> for_url(std::string_view domain, std::int64_t code, const std::shared_ptr<Url>& url);

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const rt::DictRef& user_info() const { return user_info_; }
  std::string localized_description() const;
  // "Error Domain=D Code=C \"…\" UserInfo={…}"
  std::string description() const override;

 private:
  std::string domain_;
  std::int64_t code_;
  rt::DictRef user_info_;
};

// `reference` read relative to `base` (RFC 3986), as a page's links are; nullptr when it is no URL.
std::shared_ptr<Url> resolve_url(const Url& base, std::string_view reference);

// Whether `url` is of the network (http or https).
bool is_remote_url(const Url& url);
// Whether a page at `initiator` may have `target` loaded: a remote page never reaches a local
// file, whether by a link, a frame, a script or a redirect; pages from files reach anything.
bool may_load(const Url* initiator, const Url& target);

// The MIME type of a file by its name's extension; "application/octet-stream" when unknown.
std::string mime_type_for_path(std::string_view path);
// Whether a web view shows the type itself (HTML, XML, text, the common images) rather than
// handing it to a download.
bool can_show_mime_type(std::string_view mime_type);

// Registers NSURLRequest (requestWithURL:, URL, HTTPMethod, HTTPBody: the body's text or nil), NSURLResponse (URL,
// MIMEType, textEncodingName, expectedContentLength, suggestedFilename, statusCode) and NSError (domain, code,
// userInfo, localizedDescription, errorWithDomain:code:userInfo:).
void init_url_loading();

}  // namespace platform
