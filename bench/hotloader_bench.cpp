// A hot-load round trip against an empty PUT to a bare cpp-httplib server: what the token and
// header checks, the hop to the main thread, the Lua evaluation and the reply add to HTTP itself.
// The benchmark program is a release build, where the hot loader registers no route: the server
// and the hot loader's request handling are put together here directly, with a test token.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "tessarine/misc/loopback_server.hpp"

namespace {

constexpr const char* bench_token = "bench-token-0123456789abcdef";

// The main run loop on a thread of its own, for as long as the object lives.
class MainLoopThread {
 public:
  MainLoopThread() {
    std::promise<void> ready;
    thread_ = std::thread([&ready] {
      platform::TaskEnvironment environment;
      ready.set_value();
      platform::RunLoop::main().run();
    });
    ready.get_future().wait();
  }
  ~MainLoopThread() {
    platform::RunLoop::main().stop();
    thread_.join();
  }

 private:
  std::thread thread_;
};

void hotload_put_round_trip(benchmark::State& state) {
  MainLoopThread main_loop;
  const rt::ObjectRef client = rt::make<rt::Object>();
  const rt::ObjectRef hotloader = rt::class_named("HotloaderComponent").make_instance(client);
  tessarine::LoopbackServer server(bench_token);
  server.add_route("/source/*", "PUT", [hotloader](const auto& request, const auto& response) {
    hotloader->send("on_request:", rt::Value(request), rt::Value(response));
  });
  httplib::Client connection("127.0.0.1", server.start());
  connection.set_keep_alive(true);
  connection.set_tcp_nodelay(true);
  const httplib::Headers headers{{"Authorization", std::string("Bearer ") + bench_token}};
  for (auto _ : state) {
    const httplib::Result result = connection.Put("/source/bench.lua", headers, "return 1", "text/plain");
    if (!result || result->body != "OK!") state.SkipWithError("the hot load failed");
  }
}
BENCHMARK(hotload_put_round_trip)->UseRealTime();

void bare_httplib_empty_put(benchmark::State& state) {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Put("/source/.*",
             [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  httplib::Client connection("127.0.0.1", port);
  connection.set_keep_alive(true);
  connection.set_tcp_nodelay(true);
  for (auto _ : state) {
    const httplib::Result result = connection.Put("/source/bench.lua", "", "text/plain");
    if (!result || result->status != 200) state.SkipWithError("the PUT failed");
  }
  server.stop();
  serving.join();
}
BENCHMARK(bare_httplib_empty_put)->UseRealTime();

}  // namespace
