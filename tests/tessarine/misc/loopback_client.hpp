// Requests to a loopback server from another thread while the main run loop runs, since the
// server runs its handlers on the main thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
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

inline httplib::Headers with_token(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

}  // namespace kit_test
