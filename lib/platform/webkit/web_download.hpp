// Downloads of web views (WebDownload): a response the web view hands over instead of showing.
//
// Contract:
// - Main thread only. A web view whose download delegate is set hands each download to a new
//   WebDownload; its messages reach that delegate (kept alive until the download ends), each from
//   the main queue, never inside the load callback that started it:
//   downloadDidBegin:, then download:decideDestinationWithSuggestedFilename: (the response's
//   suggested file name, else the URL's last path component, else "Unknown"), in which the
//   delegate calls setDestination:allowOverwrite:, then downloadDidFinish: or
//   download:didFailWithError:. A download without a fetched response fetches its request first,
//   following redirects.
// - The content is written to a temporary file beside the destination and renamed over it when
//   complete, so the destination holds the whole download or what it held before. With overwrite
//   not allowed and a file already there, a number is added to the name ("a-1.zip", "a-2.zip" …).
// - A download given no destination fails (NSURLErrorCannotCreateFile), as does one whose file
//   cannot be written. After cancel the delegate receives nothing more and no file is written.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/webkit/fetch.hpp"
#include "platform/webkit/url_loading.hpp"
#include "runtime/object.hpp"

namespace platform {

inline constexpr std::int64_t NSURLErrorCannotCreateFile = -3000;

class WebDownload : public rt::Object {
 public:
  WebDownload(std::shared_ptr<UrlRequest> request, rt::Value delegate);

  const std::shared_ptr<UrlRequest>& request() const { return request_; }
  void set_destination(const std::string& path, bool allow_overwrite);
  void cancel();

  // Starts the download with the response and its body when they were fetched already.
  void start(std::shared_ptr<UrlResponse> response, std::string body);

 private:
  void fetch();
  void finish(const std::shared_ptr<UrlResponse>& response, const std::string& body);
  void fail(std::int64_t code, const std::string& reason);
  void tell(const char* selector, std::initializer_list<rt::Value> more = {});
  void end();

  std::shared_ptr<UrlRequest> request_;
  rt::Value delegate_;  // kept until the download ends
  std::string destination_;
  bool allow_overwrite_ = false;
  bool ended_ = false;
  int hops_ = 0;
  std::unique_ptr<Fetch> fetch_;
};

// Registers WebDownload (request, setDestination:allowOverwrite:, cancel) and makes web views hand
// their downloads to one when their download delegate is set. Calls init_webkit first.
void init_web_download();

}  // namespace platform
