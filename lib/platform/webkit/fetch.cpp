/*
 * Loads one URL request and hands a FetchResult to a callback on the main queue. Each fetch first
 * asks may_load whether the initiator may load the URL, then dispatches by kind: a file: URL is
 * read from disk, about:blank gets an empty HTML response, HTTP and HTTPS run through a curl multi
 * handle on a worker thread, and anything else is unsupported. Non-remote loads run on a later
 * turn of the main queue instead of a thread. The Fetch, the posted closures and the thread share
 * one State through a shared_ptr. cancel sets its flag, checked before every delivery, and wakes
 * the poll; the destructor cancels and joins.
 */
#include "platform/webkit/fetch.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/dispatch_queue.hpp"
#include "platform/file_content.hpp"
#include "platform/string_extensions.hpp"
#include "platform/webkit/text_encoding.hpp"

namespace platform {
namespace {

// Passed to curl: connecting may take up to 30 s, the whole transfer up to 60 s.
constexpr long connect_timeout_seconds = 30;
constexpr long total_timeout_seconds = 60;  // the platform's default request time-out
// Upper bound on one curl_multi_poll wait; socket activity or curl_multi_wakeup from cancel ends
// it sooner.
constexpr int poll_interval_ms = 1000;

// Strips spaces, tabs, CR and LF at both ends, e.g. " text/html\r\n" gives "text/html"; all-blank
// text gives an empty string.
std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Goes through unsigned char so bytes above 127 never reach tolower as negative values.
std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "/a/b.txt" gives "b.txt"; a path ending in "/" gives an empty string.
std::string last_component(const Url& url) {
  std::string path = url.path();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Servers that name no type get the one their content looks like, as browsers sniff it.
std::string guessed_type(const Url& url, const std::string& body) {
  // The path's extension decides; only when it maps to the generic octet-stream type does the body
  // count, and then a first non-blank "<" makes it text/html.
  std::string type = mime_type_for_path(url.path());
  if (type != "application/octet-stream") return type;
  const auto first = body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && body[first] == '<' ? "text/html" : type;
}

// Any curl code not listed is reported as a lost connection.
std::int64_t url_error_for(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
    case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
    default: return NSURLErrorNetworkConnectionLost;
  }
}

// Names in the reserved .invalid domain, in any case and with or without a trailing dot, fail
// before curl is started.
bool is_invalid_host(const Url& url) {
  const std::string host = lower(url.host().value_or(""));
  return host == "invalid" || host.ends_with(".invalid") || host.ends_with(".invalid.");
}

struct Headers {
  std::string content_type;
  std::string content_disposition;
};

// curl's header callback, called once per received header line. Returning the full size keeps the
// transfer going. Lines without a colon only matter when they start a new status line, and a
// repeated header overwrites the earlier value.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<Headers*>(user);
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    // A new status line (an interim 100 response) starts the headers afresh.
    if (line.starts_with("HTTP/")) headers = {};
    return size * count;
  }
  const std::string name = lower(std::string(line.substr(0, colon)));
  if (name == "content-type") headers.content_type = trim(line.substr(colon + 1));
  if (name == "content-disposition") headers.content_disposition = trim(line.substr(colon + 1));
  return size * count;
}

struct Body {
  std::string text;
  bool too_long = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  // Checked before appending, so text never passes the limit. The chunk that would cross it is
  // dropped whole, and returning 0 makes curl stop with a write error, which fetch_http replaces.
  if (body.text.size() + size * count > max_response_body_bytes) {
    body.too_long = true;
    return 0;  // ends the transfer
  }
  body.text.append(data, size * count);
  return size * count;
}

// An RFC 5987 value (charset'language'percent-encoded bytes) as UTF-8; empty when its charset is
// neither UTF-8 nor ISO-8859-1 or its encoding is broken.
std::string decode_extended_value(std::string_view value) {
  // E.g. "UTF-8''a%20b.txt" splits into charset "UTF-8", an empty language and "a%20b.txt", giving
  // "a b.txt"; fewer than two apostrophes gives an empty result.
  const auto first = value.find('\'');
  const auto second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos) return {};
  const auto encoding = encoding_for_label(value.substr(0, first));
  // An unknown label gives an empty optional, which also fails this test.
  if (encoding != TextEncoding::utf8 && encoding != TextEncoding::windows1252) return {};
  // A malformed escape makes the decode fail, and the whole value is then dropped.
  auto bytes = percent_decoded(value.substr(second + 1), true);
  if (!bytes) return {};
  return decode_text(std::move(*bytes), *encoding);
}

// The file name a Content-Disposition header gives (RFC 6266): `filename*` (RFC 5987) wins over
// `filename`; a quoted value may hold ";" and backslash-escaped characters.
std::string filename_from_disposition(std::string_view header) {
  // Parameters are read after the first ";", so the disposition type is ignored. At each loop
  // start i is on a ";", at the end or npos. E.g. `attachment; filename="a;b.txt";
  // filename*=UTF-8''c.txt` gives "c.txt"; without the filename* part it gives "a;b.txt".
  std::string plain, extended;
  std::size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;  // past the ";"
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    const std::size_t name_start = i;
    while (i < header.size() && header[i] != '=' && header[i] != ';') ++i;
    const std::string name = lower(trim(header.substr(name_start, i - name_start)));
    // A parameter without "=" is skipped, with i left on the next ";" or the end.
    if (i >= header.size() || header[i] == ';') continue;
    ++i;  // past the "="
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        // A backslash makes the next character literal, so \" does not end the value; a lone
        // backslash at the very end is kept.
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i];
      }
      // Whatever follows the closing quote up to the next ";" is ignored; an unclosed quote leaves
      // i at the end, where find gives npos.
      i = header.find(';', i);
    } else {
      const std::size_t end = header.find(';', i);
      value = trim(header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end;
    }
    // The first non-empty value of each name is kept.
    if (name == "filename" && plain.empty()) plain = decode_text(std::move(value), TextEncoding::utf8);
    if (name == "filename*" && extended.empty()) extended = decode_extended_value(value);
  }
  return extended.empty() ? plain : extended;
}

}  // namespace

// Shared through a shared_ptr, so it lives until the Fetch, the worker thread and any posted
// closure have all let go.
struct Fetch::State {
  std::shared_ptr<UrlRequest> request;
  Done done;
  // Written by cancel and read by the transfer loop and before each delivery, from different
  // threads.
  std::atomic<bool> cancelled{false};
  std::mutex multi_mutex;
  // Locked because cancel may call curl_multi_wakeup while the worker creates or cleans up the
  // handle.
  CURLM* multi = nullptr;  // while a transfer runs; guarded by multi_mutex
  std::thread thread;

  // Reads the path with the body cap. ENOENT and ENOTDIR count as a missing file; any other open
  // or read failure counts as no permission.
  FetchResult fetch_file() const {
    const auto& url = request->url();
    FetchResult result;
    const std::string path = url->path();
    FileRead read = read_file_content(path, max_response_body_bytes);
    switch (read.failure) {
      case ReadFailure::none: break;
      case ReadFailure::too_large:
        result.error = Error::for_url(NSURLErrorDomain, NSURLErrorDataLengthExceedsMaximum, url);
        return result;
      case ReadFailure::not_a_file:
        result.error = Error::for_url(NSURLErrorDomain, NSURLErrorFileDoesNotExist, url);
        return result;
      case ReadFailure::cannot_open:
      case ReadFailure::cannot_read:
        result.error = Error::for_url(NSURLErrorDomain,
                                      read.error == ENOENT || read.error == ENOTDIR ? NSURLErrorFileDoesNotExist
                                                                                    : NSURLErrorNoPermissionsToReadFile,
                                      url);
        return result;
    }
    // The type comes from the extension alone; file bodies are not sniffed.
    result.body = std::move(read.content);
    result.response = rt::make<UrlResponse>(UrlResponse::Fields{
        .url = url,
        .mime_type = mime_type_for_path(path),
        .expected_content_length = static_cast<std::int64_t>(result.body.size()),
        .suggested_filename = last_component(*url),
    });
    return result;
  }

  // One request with redirects not followed. A 3xx with a Location comes back in redirect_to with
  // an empty body, unless may_load refuses the target.
  FetchResult fetch_http() {
    const auto& url = request->url();
    FetchResult result;
    if (is_invalid_host(*url)) {
      result.error = Error::for_url(NSURLErrorDomain, NSURLErrorCannotFindHost, url);
      return result;
    }
    CURL* easy = curl_easy_init();
    Headers headers;
    Body body;
    curl_easy_setopt(easy, CURLOPT_URL, url->absolute_string().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, as needed when it runs off the main thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, total_timeout_seconds);
    // The empty string offers every encoding curl supports and has it decode the body, so on_body
    // sees decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // Lets curl refuse early when the server announces a longer body; on_body enforces the cap
    // when no length is announced.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_response_body_bytes));
    if (request->http_method() == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_slist* request_headers = nullptr;
    if (request->http_method() == "POST") {
      const std::string& sent = request->http_body();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sent.data());
      request_headers = curl_slist_append(request_headers, ("Content-Type: " + std::string(form_content_type)).c_str());
      // No wait for a "100 Continue" the server may never send.
      request_headers = curl_slist_append(request_headers, "Expect:");
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request_headers);
    }
    {
      // Published under the lock, so a concurrent cancel sees either null or a complete handle.
      std::lock_guard lock(multi_mutex);
      multi = curl_multi_init();
      curl_multi_add_handle(multi, easy);
    }
    CURLcode code = CURLE_OK;
    // Runs until curl reports nothing running or cancel is set.
    for (int running = 1; running && !cancelled;) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, poll_interval_ms, nullptr);
    }
    int queued = 0;
    // Takes the final code from the DONE message; an early exit on cancel may leave CURLE_OK, but
    // the cancelled check below returns first.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // location points into the easy handle, so it is copied before curl_easy_cleanup frees that
    // handle.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    const std::string redirect = location ? location : "";
    {
      std::lock_guard lock(multi_mutex);
      curl_multi_remove_handle(multi, easy);
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(request_headers);
    // A cancelled transfer returns an empty result, which deliver would drop anyway.
    if (cancelled) return result;
    // The body cap overrides curl's write error, so an overlong body reports the data-length
    // error.
    if (body.too_long) code = CURLE_FILESIZE_EXCEEDED;
    if (code != CURLE_OK) {
      result.error = Error::for_url(NSURLErrorDomain, url_error_for(code), url);
      return result;
    }
    result.body = std::move(body.text);
    UrlResponse::Fields fields{.url = url, .status_code = static_cast<int>(status)};
    std::string type = headers.content_type;
    // E.g. `text/html; Charset="UTF-8"` gives mime type "text/html" and encoding name "utf-8",
    // lower-cased with the quotes removed.
    if (const auto semicolon = type.find(';'); semicolon != std::string::npos) {
      const std::string parameters = lower(type.substr(semicolon + 1));
      if (const auto charset = parameters.find("charset="); charset != std::string::npos) {
        std::string_view value = std::string_view(parameters).substr(charset + 8);
        value = value.substr(0, value.find(';'));
        fields.text_encoding_name = trim(value);
        std::erase(fields.text_encoding_name, '"');
      }
      type.resize(semicolon);
    }
    type = lower(trim(type));
    fields.mime_type = type.empty() ? guessed_type(*url, result.body) : type;
    fields.expected_content_length = static_cast<std::int64_t>(result.body.size());
    // Fallback order: the Content-Disposition name, the last path component, then "Unknown".
    fields.suggested_filename = filename_from_disposition(headers.content_disposition);
    if (fields.suggested_filename.empty()) fields.suggested_filename = last_component(*url);
    if (fields.suggested_filename.empty()) fields.suggested_filename = "Unknown";
    result.response = rt::make<UrlResponse>(std::move(fields));
    // A 3xx without a Location is delivered as a plain response with its body. An unparsable
    // Location leaves redirect_to empty but still clears the body.
    if (status >= 300 && status < 400 && !redirect.empty()) {
      result.redirect_to = Url::from_string(redirect);
      result.body.clear();
      // The current URL is the initiator for the check; a refusal replaces the whole result with a
      // cannot-show error.
      if (result.redirect_to && !may_load(url.get(), *result.redirect_to))
        return FetchResult{.error = Error::for_url(WebKitErrorDomain, WebKitErrorCannotShowURL, result.redirect_to)};
    }
    return result;
  }

  // On the main queue: the result to `done`, unless the hop was cancelled meanwhile.
  void deliver(FetchResult result) {
    // Checked again on the main queue because cancel may come between posting and running.
    if (!cancelled) done(std::move(result));
  }

  // A null url skips may_load and falls through every branch to the unsupported-URL error.
  FetchResult fetch() {
    const auto& url = request->url();
    // Lower-cased so that "FILE:" URLs also take the file path.
    const std::string scheme = lower(url ? url->scheme().value_or("") : "");
    if (url && !may_load(request->initiator().get(), *url))
      return FetchResult{.error = Error::for_url(WebKitErrorDomain, WebKitErrorCannotShowURL, url)};
    if (scheme == "file") return fetch_file();
    if (url && is_remote_url(*url)) return fetch_http();
    FetchResult result;
    if (url && url->absolute_string() == "about:blank") {
      result.response = rt::make<UrlResponse>(
          UrlResponse::Fields{.url = url, .mime_type = "text/html", .expected_content_length = 0});
      return result;
    }
    result.error = Error::for_url(NSURLErrorDomain, NSURLErrorUnsupportedURL, url);
    return result;
  }
};

Fetch::Fetch(std::shared_ptr<UrlRequest> request, Done done) : state_(std::make_shared<State>()) {
  state_->request = std::move(request);
  state_->done = std::move(done);
  // A local hop (a regular file, bounded like any body, or about:blank) costs less than a thread's
  // start and the hop back to the main thread, so it is made on a later turn of the main queue.
  if (const auto& url = state_->request->url(); !url || !is_remote_url(*url)) {
    // The closure holds state, so the work outlives the Fetch; a cancel before this turn skips the
    // fetch itself.
    DispatchQueue::main().post([state = state_] {
      if (!state->cancelled) state->deliver(state->fetch());
    });
    return;
  }
  static std::once_flag curl_ready;
  // curl_global_init is not thread-safe, so it runs once, before the first worker thread uses
  // curl.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  state_->thread = std::thread([state = state_] {
    FetchResult result = state->fetch();
    // A cancel during the transfer posts nothing.
    if (state->cancelled) return;
    try {
      DispatchQueue::main().post(
          [state, result = std::move(result)]() mutable { state->deliver(std::move(result)); });
    } catch (const std::logic_error&) {
      // The main run loop is gone: nobody is waiting for the hop any more.
    }
  });
}

Fetch::~Fetch() {
  // Cancelling first makes the worker leave its poll loop, so the join returns once the flag is
  // seen rather than after the whole transfer.
  cancel();
  if (state_->thread.joinable()) state_->thread.join();
}

// The wakeup is sent only while a multi handle exists; a cancel outside a transfer just sets the
// flag.
void Fetch::cancel() {
  state_->cancelled = true;
  std::lock_guard lock(state_->multi_mutex);
  if (state_->multi) curl_multi_wakeup(state_->multi);
}

}  // namespace platform
