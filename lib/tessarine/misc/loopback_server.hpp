// The development server: HTTP on the loopback interface for tools such as the hot loader, and
// `ServerComponent`, the component that runs one for its client.
//
// Contract:
// - LoopbackServer listens on 127.0.0.1 alone, on a free port. Every request must carry
//   "Authorization: Bearer <token>" (compared in constant time; else 401), must have no Origin
//   header and a Host of exactly "127.0.0.1:<port>" (else 403, so that a web page cannot reach it,
//   not even through DNS rebinding), and a body of at most the body limit, counted as decoded
//   whatever its framing or encoding (else 413). Repeated Host or Content-Length headers, a
//   Content-Length beside a Transfer-Encoding, a body on a method that takes none and multipart
//   bodies answer 400. Nothing of a refused request reaches a handler, and its connection is
//   closed after the reply.
// - Slow and idle clients cannot hold it: each read waits a few seconds at most, a whole request
//   (headers and body) must arrive within a few seconds, a kept-alive connection closes after a
//   few idle seconds or a number of requests, and connections beyond a bound of waiting ones are
//   closed at once.
// - Paths are percent-decoded once: routes match the decoded path, and the request's `url`
//   answers it as its `path`.
// - Routes: a path pattern ("*" stands for any rest of the path) and a method; the first matching
//   route's handler runs on the main thread (the main run loop must be running), with a
//   ServerRequest and a ServerResponse. A path no route matches answers 404, a method no route of
//   a matching path takes 405. A handler's exception answers 500.
// - Stopping (destroying) the server never waits for the main thread: a request still waiting
//   for it gives up and answers 503.
// - `ServerComponent` (< QLFComponent) starts a server in development builds only: `on_setup`
//   writes the port and a fresh random token to "development_server.json" in the application's
//   support folder, readable by the user alone, and logs neither the token nor the file's content.
//   `add_handler` (pattern, method, handler callable) adds a route then; in a release build it
//   registers nothing and `on_setup` starts nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/object.hpp"
#include "tessarine/component/component.hpp"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace tessarine {

// A request as handlers see it: `url` (with the request's path), `body`, `method` (a symbol).
class ServerRequest : public rt::Object {
 public:
  // `url` as text, its path percent-encoded.
  ServerRequest(std::string url, std::string method, std::string body);
  rt::Value url() const;
  const std::string& body() const { return body_; }
  rt::Symbol method() const { return method_; }

 private:
  std::string url_;
  rt::Symbol method_;
  std::string body_;
};

// The reply: `respondWithString:` sets its text, `set_status:` its HTTP status (200 unless set).
class ServerResponse : public rt::Object {
 public:
  void respond_with_string(const std::string& text);
  void set_status(std::int64_t status);
  std::string text() const;
  int status() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int status_ = 200;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const std::shared_ptr<ServerRequest>&, const std::shared_ptr<ServerResponse>&)>;
  static constexpr std::size_t default_body_limit = std::size_t(1) << 20;

  LoopbackServer(std::string token, std::size_t body_limit = default_body_limit);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void add_route(std::string pattern, std::string method, Handler handler);
  // Binds and starts serving on a thread of its own; answers the port.
  int start();
  int port() const { return port_; }

  // 32 random bytes from the system, as hexadecimal text.
  static std::string random_token();

 private:
  struct Route {
    std::string pattern;
    std::string method;
    Handler handler;
  };
  class Http;
  // The status that refuses a request before its body is read, or 0.
  int refusal(const httplib::Request& request) const;
  bool admitted(const std::string& authorization) const;
  void dispatch(const std::string& method, const std::string& path, const std::string& body, int& status,
                std::string& reply);

  std::string token_;
  std::size_t body_limit_;
  std::unique_ptr<Http> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
};

// The path with every byte outside the unreserved ones, "/" and the sub-delimiters percent-encoded.
std::string percent_encoded_path(const std::string& path);
// Whether a path lies under a pattern: "*" at the end stands for any rest; otherwise equal.
bool path_matches(const std::string& pattern, const std::string& path);
// Writes the port and token for the developer's tools, readable by the user alone.
void write_server_file(const std::filesystem::path& file, int port, const std::string& token);

// Defines ServerRequest, ServerResponse and ServerComponent.
void init_loopback_server();

}  // namespace tessarine
