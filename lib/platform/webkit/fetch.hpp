// One hop of a web view's load: a file: or http(s): request fetched once, redirects not
// followed, so that the caller reports every hop itself.
//
// Contract:
// - An http or https hop runs on a thread of its own (libcurl); a file: hop (a regular file only:
//   opening a pipe or a device fails at once) and about:blank run on a later turn of the main
//   queue. Either way `done` runs on the main queue with the result, never from the constructor,
//   unless the fetch was cancelled or destroyed first, in which case it never runs.
// - cancel() and the destructor come from the main thread; cancel() wakes a transfer waiting on
//   the network at once, and the destructor waits for the thread to end.
// - A response with a redirect status and a location answers `redirect_to` (resolved against the
//   request's URL) and no body. HTTP error statuses are ordinary responses, as for a browser.
// - Host names under the reserved domain "invalid" never resolve (RFC 6761): they fail at once
//   with NSURLErrorCannotFindHost instead of waiting on the name service.
// - A body longer than max_response_body_bytes ends the hop with NSURLErrorDataLengthExceedsMaximum
//   as soon as the limit is passed, whether it comes from the network or from a file; a file is
//   read for what it holds, not for the size it claims.
// - A request whose initiator is a remote page, or a remote response's redirect, never reaches a
//   file: URL (see may_load): the hop fails with WebKitErrorCannotShowURL.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/webkit/url_loading.hpp"

namespace platform {

inline constexpr std::size_t max_response_body_bytes = std::size_t{64} << 20;

struct FetchResult {
  std::shared_ptr<Error> error{};  // set when the hop failed
  std::shared_ptr<UrlResponse> response{};
  std::string body{};
  std::shared_ptr<Url> redirect_to{};
};

class Fetch {
 public:
  using Done = std::function<void(FetchResult)>;
  Fetch(std::shared_ptr<UrlRequest> request, Done done);
  ~Fetch();
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
