#include "tessarine/misc/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/run_loop.hpp"
#include "platform/url.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {

namespace {

constexpr const char* loopback_address = "127.0.0.1";
constexpr const char* server_file_name = "development_server.json";
constexpr const char* bearer = "Bearer ";
constexpr const char* reply_type = "text/plain; charset=utf-8";

using Clock = std::chrono::steady_clock;
// Each read waits this long at most.
constexpr auto read_timeout = std::chrono::seconds(2);
// A whole request, headers and body, arrives within this.
constexpr auto request_deadline = std::chrono::seconds(5);
constexpr auto write_timeout = std::chrono::seconds(2);
// A kept-alive connection waits this long for its next request.
constexpr auto idle_timeout = std::chrono::seconds(2);
// Each connection serves at most this many requests; the last one is sent with the close flag, so
// its reply ends the connection.
constexpr std::size_t requests_per_connection = 16;
constexpr std::size_t worker_count = 8;
// Accepted connections that wait for a worker; more are closed at once.
constexpr std::size_t max_waiting_connections = 32;
// How often a request waiting for the main thread looks whether the server stops.
constexpr auto stop_check_interval = std::chrono::milliseconds(20);

constexpr int status_bad_request = 400;
constexpr int status_unauthorized = 401;
constexpr int status_forbidden = 403;
constexpr int status_too_large = 413;
constexpr int status_failed = 500;
constexpr int status_unavailable = 503;

// Set on the serving thread when the current request's connection must close after its reply.
thread_local bool close_after_reply = false;
// Set on the accepting thread while it closes a connection that found no room to wait.
thread_local bool shedding = false;

// Clamped so that a passed deadline polls with 0, a bare check, instead of a negative timeout,
// which poll takes as waiting forever; a deadline 1500 ms ago gives 0.
int milliseconds_until(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return int(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Whether the socket becomes ready for `events` before `deadline`.
bool ready(int fd, short events, Clock::time_point deadline) {
  // An interrupted poll retries with the time left recomputed from the fixed deadline, so signals
  // cannot stretch the wait.
  for (;;) {
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, milliseconds_until(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// One request's reading and writing on a connection: reads end at the request's deadline.
class ConnectionStream : public httplib::Stream {
 public:
  // The deadline is fixed at construction, and a new stream is made for each request, so each
  // request gets its own five seconds.
  explicit ConnectionStream(int fd) : fd_(fd), deadline_(Clock::now() + request_deadline) {}

  bool is_readable() const override {
    // Buffered bytes count as readable. Otherwise the wait ends at the earlier of the request
    // deadline and two seconds from now, so 4.5 s into a request it waits only 0.5 s.
    return start_ < end_ || ready(fd_, POLLIN, std::min(deadline_, Clock::now() + read_timeout));
  }
  bool is_writable() const override { return ready(fd_, POLLOUT, Clock::now() + write_timeout); }

  // Whether a read timed out or found the connection closed: the connection is done then.
  bool broken() const { return broken_; }

  ssize_t read(char* ptr, std::size_t size) override {
    if (start_ == end_) {
      // A timeout yields -1 without calling recv; that, an error, or 0 for a closed peer all mark
      // the stream broken.
      const ssize_t n = is_readable() ? ::recv(fd_, buffer_, sizeof buffer_, 0) : -1;
      broken_ = n <= 0;
      if (n <= 0) return n;
      start_ = 0;
      end_ = std::size_t(n);
    }
    // Serves from the buffer first; a caller asking for more than is buffered gets only the rest
    // and must call again.
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, n);
    start_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { name_of(&::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { name_of(&::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  void name_of(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // On failure, ip and port keep whatever the caller passed in.
    if (get(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    ip = address_text(address);
    port = ntohs(address.sin_port);
  }

  int fd_;
  Clock::time_point deadline_;
  char buffer_[4096];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool broken_ = false;
};

// The serving threads, with a bounded number of accepted connections waiting for them. The
// newest waiting connection is served first and the oldest gives way when there is no room (the
// accepting thread closes it), so that a crowd of idle or stalled connections cannot keep a new
// request waiting behind it.
class BoundedWorkers : public httplib::TaskQueue {
 public:
  BoundedWorkers() {
    for (std::size_t i = 0; i < worker_count; ++i) threads_.emplace_back([this] { work(); });
  }

  // Runs on the accepting thread. When the 33rd job arrives, the front one, which has waited
  // longest, is taken out and run here with shedding set, so process_and_close_socket closes its
  // socket without reading.
  void enqueue(std::function<void()> job) override {
    std::function<void()> oldest;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (jobs_.size() > max_waiting_connections) {
        oldest = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    changed_.notify_one();
    if (!oldest) return;
    shedding = true;
    oldest();
    shedding = false;
  }

  // Workers exit only once the queue is empty, so jobs already waiting still run before the joins
  // return.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        // Taken from the back, so the newest connection is served first.
        job = std::move(jobs_.back());
        jobs_.pop_back();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Equal texts of the token's length, in time that depends on the length alone.
bool same_token(const std::string& given, const std::string& token) {
  // Lengths are compared directly. For equal lengths every byte is compared and the differences
  // OR-ed together, so the time does not depend on where they differ.
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

class ServerComponent : public Component {
 public:
  using Component::Component;

  // The server binds and starts before the file is written, since the port is known only then. If
  // writing throws, the local server is destroyed and stopped, and server_ stays empty. The port
  // is returned.
  rt::Value on_setup() {
    if (!development_build()) return {};
    const std::string token = LoopbackServer::random_token();
    auto server = std::make_unique<LoopbackServer>(token);
    const int port = server->start();
    const rt::Value app = rt::class_named("NSApplication").send("sharedApplication");
    const std::filesystem::path folder = rt::send(app, "app_support_path").to_text();
    write_server_file(folder / server_file_name, port, token);
    pe_log(self_value(),
           "development server listening on " + std::string(loopback_address) + ":" + std::to_string(port));
    // Locked because add_handler reads server_ under the same mutex.
    std::lock_guard lock(mutex_);
    server_ = std::move(server);
    return port;
  }

  // Answers an empty value when no server runs, as in release builds or before on_setup; otherwise
  // it wraps the callable as a route handler and returns true.
  rt::Value add_handler(const rt::Value& pattern, const rt::Value& method, const rt::CallableRef& handler) {
    std::lock_guard lock(mutex_);
    if (!server_) return {};
    server_->add_route(pattern.to_text(), method.to_text(),
                       [handler](const std::shared_ptr<ServerRequest>& request,
                                 const std::shared_ptr<ServerResponse>& response) { (*handler)(request, response); });
    return true;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace

// cpp-httplib's server, serving each connection through ConnectionStream and keeping the open
// ones so that a stop ends their reads and waits at once.
class LoopbackServer::Http : public httplib::Server {
 public:
  Http() {
    // httplib hands accepted connections to this queue, so BoundedWorkers decides which of them
    // are served.
    new_task_queue = [] { return new BoundedWorkers(); };
    // For the Keep-Alive header; the connection loop below applies them.
    set_keep_alive_max_count(requests_per_connection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(idle_timeout).count());
  }

  // stopping_ is set first, so track refuses new connections and serving loops end. Shutting the
  // open sockets for reading ends their blocked reads, and stop() ends the accept loop.
  void stop_serving() {
    stopping_ = true;
    {
      std::lock_guard lock(mutex_);
      // Reads end at once; a reply being made still goes out.
      for (int fd : open_) ::shutdown(fd, SHUT_RD);
    }
    stop();
  }

  bool stopping() const { return stopping_; }

 private:
  // A shed connection, or one arriving while the server stops, is closed without a read. Otherwise
  // up to 16 requests are served, each waiting at most idle_timeout for its first byte.
  bool process_and_close_socket(socket_t fd) override {
    bool served = false;
    if (!shedding && track(fd)) {
      for (std::size_t left = requests_per_connection; left > 0 && !stopping_; --left) {
        if (!ready(fd, POLLIN, Clock::now() + idle_timeout)) break;
        ConnectionStream stream(fd);
        bool closed = false;
        close_after_reply = false;
        // left == 1 tells httplib this is the connection's last request, so the reply says to
        // close.
        served = process_request(stream, left == 1, closed, [](httplib::Request&) {});
        // Ends the connection after a failed request, a close asked for by either side, a refusal
        // or oversized body, or a broken read.
        if (!served || closed || close_after_reply || stream.broken()) break;
      }
    }
    // Erased under the lock before close, so stop_serving never shuts down a descriptor number
    // that a newer connection has already reused.
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return served;
  }

  // Keeps the connection unless the server stops.
  bool track(int fd) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    open_.insert(fd);
    return true;
  }

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::set<int> open_;
};

ServerRequest::ServerRequest(std::string url, std::string method, std::string body)
    : url_(std::move(url)), method_(method), body_(std::move(body)) {}

// The stored text is parsed anew on each call.
rt::Value ServerRequest::url() const { return rt::Value(platform::Url::from_string(url_)); }

void ServerResponse::respond_with_string(const std::string& text) {
  std::lock_guard lock(mutex_);
  text_ = text;
}

void ServerResponse::set_status(std::int64_t status) {
  // Checked before locking; 600 or 99 throws ArgumentError and leaves the status unchanged.
  if (status < 100 || status > 599) throw rt::ArgumentError("no HTTP status: " + std::to_string(status));
  std::lock_guard lock(mutex_);
  status_ = int(status);
}

std::string ServerResponse::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

int ServerResponse::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// Letters, digits, the unreserved marks, the sub-delimiters, ":", "@" and "/" pass unchanged. Each
// other byte becomes "%" and two upper-case hex digits, so a space gives "%20" and "é" in UTF-8
// gives "%C3%A9". NUL is tested apart because strchr would find the set's terminator.
std::string percent_encoded_path(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || (c != '\0' && std::strchr("-._~/!$&'()*+,;=:@", c))) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 15];
    }
  }
  return encoded;
}

bool path_matches(const std::string& pattern, const std::string& path) {
  if (pattern.ends_with("*")) return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return path == pattern;
}

LoopbackServer::LoopbackServer(std::string token, std::size_t body_limit)
    : token_(std::move(token)), body_limit_(body_limit), server_(std::make_unique<Http>()) {
  // The same limit is also checked from Content-Length in refusal and per chunk in with_body.
  server_->set_payload_max_length(body_limit);
  // Replies go out at once instead of waiting for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // Checked before the body is read, so a refused request costs no more than its headers.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // 0 means there is nothing to refuse, and routing goes on.
    const int status = refusal(request);
    if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
    response.status = status;
    response.set_header("Connection", "close");
    // The body of a refused request may still be on the connection, so the connection closes
    // instead of reading that body as the next request.
    close_after_reply = true;
    return httplib::Server::HandlerResponse::Handled;
  });
  auto answer = [this](const httplib::Request& request, httplib::Response& response, const std::string& body) {
    int status = 200;
    std::string reply;
    dispatch(request.method, request.path, body, status, reply);
    response.status = status;
    response.set_content(reply, reply_type);
  };
  // The body as it arrives, decoded and decompressed, counted against the limit.
  auto with_body = [this, answer](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& read) {
    std::string body;
    bool too_large = false;
    const bool complete = read([&](const char* data, std::size_t length) {
      // Written as a subtraction because body.size() never exceeds the limit, so it cannot wrap;
      // with a limit of 10 and 8 bytes held, a 3-byte chunk is too large.
      too_large = length > body_limit_ - body.size();
      if (!too_large) body.append(data, length);
      return !too_large;
    });
    if (!complete) {
      // An aborted read is 413 only when the limit stopped it, and 400 for any other failure.
      response.status = too_large ? status_too_large : status_bad_request;
      response.set_header("Connection", "close");
      close_after_reply = true;
      return;
    }
    answer(request, response, body);
  };
  auto without_body = [answer](const httplib::Request& request, httplib::Response& response) {
    answer(request, response, std::string());
  };
  // For every method, all paths go to dispatch, which does the actual routing; only GET reads no
  // body.
  for (const char* pattern : {"/.*", "/"}) {
    server_->Get(pattern, without_body);
    server_->Post(pattern, with_body);
    server_->Put(pattern, with_body);
    server_->Patch(pattern, with_body);
    server_->Delete(pattern, with_body);
  }
}

// Stops before joining, since listen_after_bind returns only after stop.
LoopbackServer::~LoopbackServer() {
  server_->stop_serving();
  if (thread_.joinable()) thread_.join();
}

int LoopbackServer::refusal(const httplib::Request& request) const {
  if (request.get_header_value_count("Host") != 1 || request.get_header_value_count("Content-Length") > 1)
    return status_bad_request;
  const bool has_length = request.has_header("Content-Length");
  const bool has_framing = has_length || request.has_header("Transfer-Encoding");
  if (has_length && request.has_header("Transfer-Encoding")) return status_bad_request;
  const bool takes_body =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH" || request.method == "DELETE";
  // Methods without a body may carry framing only as Content-Length "0"; a GET with
  // Transfer-Encoding, whose Content-Length reads as empty, gets 400.
  if (has_framing && !takes_body && request.get_header_value("Content-Length") != "0") return status_bad_request;
  if (request.is_multipart_form_data()) return status_bad_request;
  if (request.has_header("Origin") ||
      request.get_header_value("Host") != loopback_address + (":" + std::to_string(port_)))
    return status_forbidden;
  if (!admitted(request.get_header_value("Authorization"))) return status_unauthorized;
  if (has_length) {
    const std::string length = request.get_header_value("Content-Length");
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // At most 18 digits keeps the value below 10^18, under the 64-bit maximum, so stoull cannot
    // throw for range.
    if (length.empty() || length.size() > 18 || !std::all_of(length.begin(), length.end(), digit))
      return status_bad_request;
    if (std::stoull(length) > body_limit_) return status_too_large;
  }
  return 0;
}

bool LoopbackServer::admitted(const std::string& authorization) const {
  // The scheme is matched case-sensitively, with exactly one space, and the rest is compared to
  // the token.
  if (!authorization.starts_with(bearer)) return false;
  return same_token(authorization.substr(std::string_view(bearer).size()), token_);
}

void LoopbackServer::add_route(std::string pattern, std::string method, Handler handler) {
  std::lock_guard lock(mutex_);
  // Routes are kept in the order added; dispatch takes the first one that fits both path and
  // method.
  routes_.push_back({std::move(pattern), std::move(method), std::move(handler)});
}

int LoopbackServer::start() {
  // bind_to_any_port returns the chosen port, or a non-positive value on failure.
  port_ = server_->bind_to_any_port(loopback_address);
  if (port_ <= 0) throw std::system_error(errno, std::generic_category(), "binding the development server");
  // Shared with the thread so the flag outlives either side; it is set when listening ends,
  // including when it fails at once.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, stopped] {
    server_->listen_after_bind();
    *stopped = true;
  });
  // A stop before the server runs would not reach it, and the destructor would wait forever.
  while (!server_->is_running() && !*stopped) std::this_thread::yield();
  if (*stopped) throw std::runtime_error("the development server did not start");
  return port_;
}

void LoopbackServer::dispatch(const std::string& method, const std::string& path, const std::string& body, int& status,
                              std::string& reply) {
  Handler handler;
  bool path_known = false;
  {
    std::lock_guard lock(mutex_);
    for (const Route& route : routes_) {
      if (!path_matches(route.pattern, path)) continue;
      path_known = true;
      if (route.method == method) {
        handler = route.handler;
        break;
      }
    }
  }
  if (!handler) {
    status = path_known ? 405 : 404;
    return;
  }
  // What the main thread hands back; shared, since the request may give up waiting first.
  struct Handover {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // Stays 500 unless the main thread reports back.
    int status = status_failed;
    std::string reply;
  };
  auto handover = std::make_shared<Handover>();
  auto request = std::make_shared<ServerRequest>(
      "http://" + std::string(loopback_address) + ":" + std::to_string(port_) + percent_encoded_path(path), method,
      body);
  try {
    // The handler runs on the main thread; a thrown std::exception gives 500 with an empty reply,
    // whatever the response held.
    platform::RunLoop::main().queue().post([handover, handler, request] {
      auto response = std::make_shared<ServerResponse>();
      int status = status_failed;
      std::string reply;
      try {
        handler(request, response);
        status = response->status();
        reply = response->text();
      } catch (const std::exception&) {
        reply.clear();
      }
      std::lock_guard lock(handover->mutex);
      handover->status = status;
      handover->reply = std::move(reply);
      handover->done = true;
      handover->done_cv.notify_all();
    });
  } catch (const std::exception&) {
    // A failed post also ends in 500, without waiting.
    status = status_failed;
    return;
  }
  std::unique_lock lock(handover->mutex);
  // Waits in 20 ms slices, so a stopping server gives 503 within about one slice. The handover
  // stays alive for the posted job, which may still write to it after this returns.
  while (!handover->done_cv.wait_for(lock, stop_check_interval, [&] { return handover->done; })) {
    if (server_->stopping()) {
      status = status_unavailable;
      return;
    }
  }
  status = handover->status;
  reply = std::move(handover->reply);
}

std::string LoopbackServer::random_token() {
  unsigned char bytes[32];
  // Loops until all 32 bytes are filled, retrying on EINTR and short reads; any other error
  // throws.
  for (std::size_t filled = 0; filled < sizeof bytes;) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
    if (got > 0) filled += std::size_t(got);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  // Two lower-case hex digits per byte give a 64-character token.
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

void write_server_file(const std::filesystem::path& file, int port, const std::string& token) {
  std::filesystem::create_directories(file.parent_path());
  const std::string content = nlohmann::json{{"port", port}, {"token", token}}.dump() + "\n";
  // O_NOFOLLOW refuses a symbolic link as the file itself; the mode 0600 applies only when the
  // file is created.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "writing " + file.string());
  // An older file keeps its mode through O_CREAT: make it the user's alone before writing.
  bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  for (std::size_t done = 0; written && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += std::size_t(n);
  }
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (!written) throw std::system_error(error, std::generic_category(), "writing " + file.string());
}

void init_loopback_server() {
  rt::define_class_for(typeid(ServerRequest), "ServerRequest", nullptr, nullptr)
      .def("url", &ServerRequest::url)
      .def("body", &ServerRequest::body)
      .def("method", &ServerRequest::method);
  rt::define_class<ServerResponse>("ServerResponse")
      .def("respondWithString:", &ServerResponse::respond_with_string)
      .def("set_status:", &ServerResponse::set_status)
      .def("text", &ServerResponse::text)
      .def("status", &ServerResponse::status);
  // QLFComponent must be defined before this runs, since it becomes ServerComponent's superclass.
  rt::Class& component = *rt::find_class("QLFComponent");
  rt::define_class_for(typeid(ServerComponent), "ServerComponent", &component, &make_component<ServerComponent>)
      .def("on_setup", &ServerComponent::on_setup)
      .def("add_handler", &ServerComponent::add_handler);
}

}  // namespace tessarine
