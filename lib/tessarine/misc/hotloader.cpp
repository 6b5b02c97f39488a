/*
 * Implements HotloaderComponent, which in development builds registers a PUT route under
 * "/source/" with the application's ServerComponent and evaluates each request body as program
 * text. on_setup wires the route once. Each request reaches on_request through a handler that
 * holds the component weakly. The evaluator is created on the first request and kept for the
 * component's life.
 */
#include "tessarine/misc/hotloader.hpp"

#include "runtime/class.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/misc/loopback_server.hpp"

namespace tessarine {

namespace {

const rt::Symbol url_selector("url");
const rt::Symbol path_selector("path");
const rt::Symbol body_selector("body");
const rt::Symbol respond_selector("respondWithString:");
const rt::Symbol set_status_selector("set_status:");
const rt::Symbol on_request_selector("on_request:");
constexpr int failure_status = 500;

}  // namespace

LuaEvaluator& HotloaderComponent::evaluator() {
  // Created lazily, so a component that never gets a request never builds an evaluator; later
  // requests reuse the same one, so what earlier bodies define stays in place.
  if (!evaluator_) evaluator_ = LuaEvaluator::make();
  return *evaluator_;
}

rt::Value HotloaderComponent::on_setup() {
  if (!development_build()) return {};
  const rt::Value app = rt::class_named("NSApplication").send("sharedApplication");
  const rt::Value host = rt::send(app, "delegate");
  const rt::Value server = rt::send(host, "component:", rt::Value(rt::class_named("ServerComponent").self()));
  // Held weakly so the server's route does not keep the component alive; once the component is
  // gone, the handler answers with an empty value.
  std::weak_ptr<rt::Object> component = self();
  auto handler = rt::callable(
      [component](rt::Args args) -> rt::Value {
        // The server calls with exactly a request and a response; any other argument count is
        // rejected.
        rt::check_arity(args.size(), 2, 2);
        const rt::ObjectRef hotloader = component.lock();
        return hotloader ? hotloader->send(on_request_selector, args[0], args[1]) : rt::Value();
      },
      "#<Proc:hotloader>");
  return rt::send(server, "add_handler", "/source/*", rt::Symbol("PUT"), handler);
}

rt::Value HotloaderComponent::on_request(const rt::Value& request, const rt::Value& response) {
  // Declared outside the try so the warning can name the path; it stays empty when reading the URL
  // itself fails.
  std::string path;
  try {
    path = rt::send(rt::send(request, url_selector), path_selector).to_text();
    const std::string body = rt::send(request, body_selector).to_text();
    const rt::Value result = evaluator().evaluate(body, self_value());
    pe_log(self_value(), "hotloaded " + path + ": " + result.to_text());
    return rt::send(response, respond_selector, "OK!");
  } catch (const std::exception& error) {
    pe_warn(self_value(), "hotloading " + path + " threw: " + exception_value(error).to_text());
  }
  // Reached only after a caught failure, including one thrown by the reply inside the try block.
  if (rt::responds_to(response, set_status_selector)) rt::send(response, set_status_selector, failure_status);
  return rt::send(response, respond_selector, "Hotload failed");
}

void init_hotloader() {
  init_loopback_server();
  rt::define_class_for(typeid(HotloaderComponent), "HotloaderComponent", rt::find_class("QLFComponent"),
                       &make_component<HotloaderComponent>)
      .def("on_setup", &HotloaderComponent::on_setup)
      .def("on_request:", &HotloaderComponent::on_request);
}

}  // namespace tessarine
