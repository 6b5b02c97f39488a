#include "tessarine/misc/loopback_server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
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

// Equal texts of the token's length, in time that depends on the length alone.
bool same_token(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

class ServerComponent : public Component {
 public:
  using Component::Component;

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
    std::lock_guard lock(mutex_);
    server_ = std::move(server);
    return port;
  }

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

ServerRequest::ServerRequest(std::string url, std::string method, std::string body)
    : url_(std::move(url)), method_(method), body_(std::move(body)) {}

rt::Value ServerRequest::url() const { return rt::Value(platform::Url::from_string(url_)); }

void ServerResponse::respond_with_string(const std::string& text) {
  std::lock_guard lock(mutex_);
  text_ = text;
}

void ServerResponse::set_status(std::int64_t status) {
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

bool path_matches(const std::string& pattern, const std::string& path) {
  if (pattern.ends_with("*")) return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return path == pattern;
}

LoopbackServer::LoopbackServer(std::string token, std::size_t body_limit)
    : token_(std::move(token)), server_(std::make_unique<httplib::Server>()) {
  server_->set_payload_max_length(body_limit);
  // Replies go out at once instead of waiting for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // Checked before the body is read, so a refused request costs no more than its headers.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    const std::string host = request.get_header_value("Host");
    if (request.has_header("Origin") || host != loopback_address + (":" + std::to_string(port_))) {
      response.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!admitted(request.get_header_value("Authorization"))) {
      response.status = 401;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    int status = 200;
    std::string reply;
    dispatch(request.method, request.path, request.body, status, reply);
    response.status = status;
    response.set_content(reply, "text/plain; charset=utf-8");
  };
  for (const char* pattern : {"/.*", "/"}) {
    server_->Get(pattern, handle);
    server_->Post(pattern, handle);
    server_->Put(pattern, handle);
    server_->Patch(pattern, handle);
    server_->Delete(pattern, handle);
  }
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool LoopbackServer::admitted(const std::string& authorization) const {
  if (!authorization.starts_with(bearer)) return false;
  return same_token(authorization.substr(std::string_view(bearer).size()), token_);
}

void LoopbackServer::add_route(std::string pattern, std::string method, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(pattern), std::move(method), std::move(handler)});
}

int LoopbackServer::start() {
  port_ = server_->bind_to_any_port(loopback_address);
  if (port_ <= 0) throw std::system_error(errno, std::generic_category(), "binding the development server");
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
  auto request = std::make_shared<ServerRequest>(
      "http://" + std::string(loopback_address) + ":" + std::to_string(port_) + path, method, body);
  auto response = std::make_shared<ServerResponse>();
  try {
    platform::RunLoop::main().perform_and_wait([&] { handler(request, response); });
    status = response->status();
    reply = response->text();
  } catch (const std::exception&) {
    status = 500;
  }
}

std::string LoopbackServer::random_token() {
  unsigned char bytes[32];
  for (std::size_t filled = 0; filled < sizeof bytes;) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
    if (got > 0) filled += std::size_t(got);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

void write_server_file(const std::filesystem::path& file, int port, const std::string& token) {
  std::filesystem::create_directories(file.parent_path());
  const std::string content = nlohmann::json{{"port", port}, {"token", token}}.dump() + "\n";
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
  rt::Class& component = *rt::find_class("QLFComponent");
  rt::define_class_for(typeid(ServerComponent), "ServerComponent", &component, &make_component<ServerComponent>)
      .def("on_setup", &ServerComponent::on_setup)
      .def("add_handler", &ServerComponent::add_handler);
}

}  // namespace tessarine
