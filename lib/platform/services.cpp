/*
 * Keeps the application's services provider in a field of the App object, and counts calls to
 * update_dynamic_services in an atomic counter.
 */
#include "platform/services.hpp"

#include <atomic>

#include "runtime/class.hpp"

namespace platform {
namespace {

const rt::Symbol provider_field("servicesProvider");
std::atomic<int> updates{0};

}  // namespace

rt::Value services_provider(App& app) { return app.field(provider_field); }
void set_services_provider(App& app, const rt::Value& provider) { app.set_field(provider_field, provider); }

void update_dynamic_services() { ++updates; }
int dynamic_services_updates() { return updates.load(); }

void init_services() {
  rt::Class& application = rt::class_named("NSApplication");
  application.def("servicesProvider", &services_provider);
  application.def("setServicesProvider:", &set_services_provider);
}

}  // namespace platform
