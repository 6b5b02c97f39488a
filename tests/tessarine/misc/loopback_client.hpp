// Requests to a loopback server from another thread while the main run loop runs, since the
// server runs its handlers on the main thread.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/run_loop.hpp"

namespace kit_test {

struct Reply {
  int status = 0;  // 0: no reply
  std::string body;
};

inline Reply send_request(int port, const std::string& method, const std::string& path, const std::string& body,
                          const httplib::Headers& headers) {
  Reply reply;
  std::atomic<bool> done{false};
  std::thread client([&] {
    httplib::Client connection("127.0.0.1", port);
    connection.set_connection_timeout(5);
    connection.set_read_timeout(10);
    const httplib::Result result = method == "PUT"    ? connection.Put(path, headers, body, "text/plain")
                                   : method == "POST" ? connection.Post(path, headers, body, "text/plain")
                                                      : connection.Get(path, headers);
    if (result) reply = {result->status, result->body};
    done = true;
  });
  platform::RunLoop::main().run_until([&] { return done.load(); }, std::chrono::seconds(20));
  client.join();
  return reply;
}

// A TCP connection to the loopback server, closed with the object.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Reads until the server closes the connection or `deadline` passes; answers whether it closed.
  bool read_until_closed(std::string& into, std::chrono::steady_clock::duration deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      into.append(buffer, std::size_t(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

struct RawReply {
  std::string text;
  bool closed = false;  // the server closed the connection after its reply
  int status() const { return text.starts_with("HTTP/1.1 ") ? std::atoi(text.substr(9, 3).c_str()) : 0; }
};

// Sends raw bytes from another thread while the main run loop runs; reads what comes back until
// the server closes the connection, for 10 seconds at most.
inline RawReply send_raw(int port, const std::string& bytes) {
  RawReply reply;
  std::atomic<bool> done{false};
  std::thread client([&] {
    const Connection connection(port);
    if (connection.connected() && connection.send(bytes))
      reply.closed = connection.read_until_closed(reply.text, std::chrono::seconds(10));
    done = true;
  });
  platform::RunLoop::main().run_until([&] { return done.load(); }, std::chrono::seconds(20));
  client.join();
  return reply;
}

inline httplib::Headers with_token(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

}  // namespace kit_test
