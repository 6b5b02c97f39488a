/*
 * Receives Get-URL Apple Events for the object that includes GetUrlHandler and hands each URL on
 * through the main queue. register_url_handling registers the bundle and installs the includer as
 * the event handler. get_url extracts the URL, stores it in requested_url and queues
 * dispatch_step. dispatch_step waits, turn by turn, until the host names a dispatcher, then queues
 * on_get_url: to it. init_get_url_handler defines both modules so that including GetUrlHandler
 * also includes its InstanceMethods.
 */
#include "tessarine/sysint/osx/get_url_handler.hpp"

#include <optional>

#include "platform/bundle.hpp"
#include "platform/launch_services.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine::get_url_handler {
namespace {

constexpr const char* register_result = "result code from LSRegisterURL: ";
constexpr const char* received = "getUrl: ";
constexpr const char* requeueing = "no BrowserDispatch component initialised. requeueing...";
constexpr const char* dispatching = "dispatching ";
constexpr const char* extraction_failed = "error extracting url from ";
// The Apple Event manager calls the handler by this selector, so it must match the
// getUrl:withReplyEvent: operation defined below.
const rt::Symbol handler_selector("getUrl:withReplyEvent:");
// Interned once, since every request uses them.
const rt::Symbol requested_url_key("requested_url");
const rt::Symbol dispatcher_selector("url_dispatcher");
const rt::Symbol on_get_url_selector("on_get_url:");
const rt::Symbol url_event_key("url_event");
const rt::Symbol url_key("url");
const rt::Symbol reply_event_key("reply_event");

// One main-queue turn of a request: hand the record on when the host names a dispatcher, else try
// again on a later turn.
rt::CallableRef dispatch_step(const rt::ObjectRef& host, const rt::DictRef& record) {
  // Host and record are captured by value, so the step keeps them after get_url has returned.
  return rt::callable([host, record] {
    try {
      // url_dispatcher is asked again on every turn, so a dispatcher set up after the event
      // arrived is still found.
      if (const rt::Value dispatcher = host->send(dispatcher_selector)) {
        // The dispatcher gets the record in a further main-queue job, not during this turn.
        on_main_async(host,
                      rt::callable([dispatcher, record] { return rt::send(dispatcher, on_get_url_selector, record); }));
      } else {
        pe_log(host, requeueing);
        // Queues a fresh step with the same host and record, so the wait repeats each turn until a
        // dispatcher appears.
        on_main_async(host, dispatch_step(host, record));
      }
    } catch (const std::exception& error) {
      // Only exceptions from asking url_dispatcher and from queueing land here; the on_get_url:
      // call runs later in its own job, outside this try.
      pe_report(host, exception_value(error), dispatching + rt::Value(record).to_text());
    }
  });
}

}  // namespace

void register_url_handling(rt::Object& self) {
  const int code = platform::LSRegisterURL(rt::Value(platform::Bundle::main()->url()), true);
  // The code is only logged: the handler is installed whatever it is.
  pe_warn(self.self_value(), register_result + std::to_string(code));
  platform::AppleEventManager::shared()->set_event_handler(self.self(), handler_selector, platform::kInternetEventClass,
                                                           platform::kAEGetURL);
}

void get_url(rt::Object& self, const rt::Value& event, const rt::Value& reply_event) {
  // Extraction runs first, so an event without URL text raises before the record is built, logged
  // or stored in requested_url.
  const std::string url = url_string(*event.as<platform::AppleEventDescriptor>());
  const rt::DictRef record = rt::dict({{url_event_key, event}, {url_key, url}, {reply_event_key, reply_event}});
  pe_warn(self.self_value(), received + rt::Value(record).to_text());
  // requested_url holds only the latest URL; each event overwrites it.
  self.set_attribute(requested_url_key, url);
  on_main_async(self.self_value(), dispatch_step(self.self(), record));
}

std::string url_string(const platform::AppleEventDescriptor& event) {
  const auto direct_object = event.param(platform::keyDirectObject);
  const std::optional<std::string> text = direct_object ? direct_object->string_value() : std::nullopt;
  // A missing direct object and one without a string value raise the same error.
  if (!text) throw rt::RuntimeError(extraction_failed + event.description());
  return *text;
}

}  // namespace tessarine::get_url_handler

namespace tessarine {

void init_get_url_handler() {
  using namespace get_url_handler;
  rt::Module& instance_methods = rt::define_module("GetUrlHandler::InstanceMethods");
  // The notification is not read.
  instance_methods.def("applicationWillFinishLaunching:",
                       [](rt::Object& self, const rt::Value&) { register_url_handling(self); });

  rt::Module& handler = rt::define_module("GetUrlHandler");
  handler.def("requested_url", [](rt::Object& self) { return self.field(requested_url_key); });
  handler.def("requested_url=",
              [](rt::Object& self, const rt::Value& url) { self.set_attribute(requested_url_key, url); });
  handler.def("register_url_handling", &register_url_handling);
  handler.def("getUrl:withReplyEvent:", &get_url);
  // Runs when GetUrlHandler is included, and adds InstanceMethods to the including module as well.
  handler.define_singleton_method("included:", [&instance_methods](rt::Object&, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 1, 1);
    // The single argument must be the including module; any other value fails the conversion.
    args[0].as<rt::Module>()->include(instance_methods);
    return rt::Value();
  });

  rt::class_named("NSAppleEventDescriptor").def("url_string", &url_string);
}

}  // namespace tessarine
