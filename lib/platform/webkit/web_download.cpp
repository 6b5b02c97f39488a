/*
 * Carries one download from the web view's hand-off to a written file, reporting each step to the
 * download delegate. start posts a job to the main queue that says downloadDidBegin:. The job then
 * either uses the response the web view already fetched, or calls fetch, which follows redirects
 * through fresh fetches, each posted to the main queue. finish asks the delegate for a
 * destination, picks a free name unless overwrite is allowed, writes the body atomically and
 * reports success; fail builds an NSURLErrorDomain error naming the failing URL. Success, failure
 * and cancel all call end, which drops the delegate and the fetch, and the ended flag turns every
 * later callback and message into nothing.
 */
#include "platform/webkit/web_download.hpp"

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/dispatch_queue.hpp"
#include "platform/string_extensions.hpp"
#include "platform/webkit/web_view.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// Redirect hops one download may follow before it fails with NSURLErrorHTTPTooManyRedirects; hops_
// counts them across every fetch of the download.
constexpr int max_redirects = 20;

// Prefers the response's suggested file name, then the last path component of the request's URL.
// An empty component or "/" gives "Unknown". A null response, a null request or a request without
// a URL skips that source.
std::string suggested_name(const std::shared_ptr<UrlResponse>& response, const std::shared_ptr<UrlRequest>& request) {
  if (response && !response->fields().suggested_filename.empty()) return response->fields().suggested_filename;
  const std::string last = request && request->url() ? last_path_component(request->url()->path()) : std::string();
  return last.empty() || last == "/" ? std::string("Unknown") : last;
}

// "a.zip" → "a-1.zip", "a-2.zip" …: the first name that no file has.
std::filesystem::path unused_path(const std::filesystem::path& wanted) {
  // The error_code overload does not throw; a failed check reads as "not there", so that name is
  // chosen.
  std::error_code error;
  if (!std::filesystem::exists(wanted, error)) return wanted;
  const auto folder = wanted.parent_path();
  const auto stem = wanted.stem().string();
  const auto extension = wanted.extension().string();
  // Counts up without bound until a name is free: with a.zip and a-1.zip present, n=1 is taken and
  // a-2.zip is returned. stem and extension split at the last dot, so a.tar.gz becomes a.tar-1.gz.
  for (int n = 1;; ++n) {
    auto candidate = folder / (stem + "-" + std::to_string(n) + extension);
    if (!std::filesystem::exists(candidate, error)) return candidate;
  }
}

}  // namespace

WebDownload::WebDownload(std::shared_ptr<UrlRequest> request, rt::Value delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)) {}

// finish reads both values right after download:decideDestinationWithSuggestedFilename: returns,
// so the delegate sets them inside that message.
void WebDownload::set_destination(const std::string& path, bool allow_overwrite) {
  destination_ = path;
  allow_overwrite_ = allow_overwrite;
}

// Cancels a running fetch and then ends. The ended flag silences every later step, including a
// start job already posted, so no file is written and the delegate hears nothing more.
void WebDownload::cancel() {
  if (fetch_) fetch_->cancel();
  end();
}

// Sends the selector with this download as the first argument, followed by more. It sends only
// while the download runs and the delegate implements the selector; anything else is skipped
// quietly.
void WebDownload::tell(const char* selector, std::initializer_list<rt::Value> more) {
  if (ended_ || delegate_.is_nil() || !rt::responds_to(delegate_, selector)) return;
  std::vector<rt::Value> args{self_value()};
  args.insert(args.end(), more.begin(), more.end());
  rt::send_args(delegate_, selector, rt::Args(args.data(), args.size()));
}

void WebDownload::end() {
  ended_ = true;
  delegate_ = rt::Value();
  // The fetch's callback holds this download: letting the fetch go breaks that circle, so an
  // ended download is freed and its fetch thread joined. Safe inside that callback too, which the
  // main queue's job keeps alive while it runs.
  fetch_.reset();
}

// Posting keeps every delegate message out of the load callback that handed over the download.
// keep is what holds the download alive until the job runs, because the caller drops its own
// reference at once.
void WebDownload::start(std::shared_ptr<UrlResponse> response, std::string body) {
  auto keep = std::static_pointer_cast<WebDownload>(self());
  DispatchQueue::main().post([keep, response = std::move(response), body = std::move(body)] {
    keep->tell("downloadDidBegin:");
    // The delegate may cancel inside downloadDidBegin:.
    if (keep->ended_) return;
    // A response given here was fetched by the web view already, so its body is written without a
    // second request.
    if (response)
      keep->finish(response, body);
    else
      keep->fetch();
  });
}

void WebDownload::fetch() {
  auto keep = std::static_pointer_cast<WebDownload>(self());
  // The callback holds keep, so the download lives as long as its fetch; end releases the fetch to
  // break that circle.
  fetch_ = std::make_unique<Fetch>(request_, [keep](FetchResult result) {
    if (keep->ended_) return;
    if (result.error) {
      keep->tell("download:didFailWithError:", {rt::Value(result.error)});
      return keep->end();
    }
    if (result.redirect_to) {
      // hops_ is incremented before the check, so the 21st redirect fails.
      if (++keep->hops_ > max_redirects) return keep->fail(NSURLErrorHTTPTooManyRedirects, "too many redirects");
      // A request built from the redirect URL alone replaces the old one, so a later failure names
      // the newest URL.
      keep->request_ = rt::make<UrlRequest>(result.redirect_to);
      // A new fetch replaces the one whose callback this is only after it has returned.
      DispatchQueue::main().post([keep] {
        if (!keep->ended_) keep->fetch();
      });
      return;
    }
    keep->finish(result.response, result.body);
  });
}

void WebDownload::finish(const std::shared_ptr<UrlResponse>& response, const std::string& body) {
  // The delegate calls setDestination:allowOverwrite: inside this message. It may cancel instead,
  // which the ended check below catches.
  tell("download:decideDestinationWithSuggestedFilename:", {rt::Value(suggested_name(response, request_))});
  if (ended_) return;
  // A destination that was never set, or was set to the empty path, fails the download.
  if (destination_.empty()) return fail(NSURLErrorCannotCreateFile, "no destination was set");
  // With overwrite allowed the named path is written over; otherwise unused_path numbers the name
  // when a file is already there.
  const std::filesystem::path target =
      allow_overwrite_ ? std::filesystem::path(destination_) : unused_path(destination_);
  try {
    // Any std::exception from the write becomes a failure carrying its message.
    write_file_atomically(target, body);
  } catch (const std::exception& error) {
    return fail(NSURLErrorCannotCreateFile, error.what());
  }
  tell("downloadDidFinish:");
  end();
}

// The error's description is reason. When the request has a URL, it is added both as text and as a
// URL object. The delegate hears the error before end drops the delegate.
void WebDownload::fail(std::int64_t code, const std::string& reason) {
  auto info = rt::dict();
  info->set(std::string(NSLocalizedDescriptionKey), reason);
  if (request_ && request_->url()) {
    info->set(std::string(NSErrorFailingURLStringKey), request_->url()->absolute_string());
    info->set(std::string(NSErrorFailingURLKey), request_->url());
  }
  tell("download:didFailWithError:", {rt::Value(rt::make<Error>(std::string(NSURLErrorDomain), code, info))});
  end();
}

// call_once makes repeated calls do nothing. init_webkit registers WebView first, which
// class_named("WebView") below needs.
void init_web_download() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_webkit();
    rt::define_class<WebDownload>("WebDownload")
        .def("request", [](WebDownload& self) { return self.request(); })
        .def("setDestination:allowOverwrite:", &WebDownload::set_destination)
        .def("cancel", &WebDownload::cancel);
    // Setting the download delegate also gives the web view its way to start downloads.
    rt::class_named("WebView").def("setDownloadDelegate:", [](WebView& self, const rt::Value& delegate) {
      self.set_delegate(WebView::Delegate::download, delegate);
      // Held weakly because the starter is stored in the view itself; a strong capture would make
      // the view own itself.
      std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(self.self());
      self.set_download_starter([weak](const std::shared_ptr<UrlRequest>& request,
                                       const std::shared_ptr<UrlResponse>& response, std::string body) {
        const auto view = weak.lock();
        if (!view) return;
        // The delegate is read again for each download, so a later setDownloadDelegate: takes
        // effect. A cleared delegate, or one freed elsewhere (the view holds it weakly), starts
        // nothing.
        const rt::Value delegate = view->delegate(WebView::Delegate::download);
        if (delegate.is_nil()) return;
        // The new download's only owner after this line is the job that start posts.
        rt::make<WebDownload>(request, delegate)->start(response, std::move(body));
      });
    });
  });
}

}  // namespace platform
