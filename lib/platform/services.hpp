// The Services menu's side of the application: its services provider (NSApp servicesProvider) and
// NSUpdateDynamicServices, which makes the system read the services on offer again.
//
// Contract:
// - The provider is kept with the shared application (strongly, as the platform does), nil at
//   first; a new application has none.
// - No other application here asks for services, so update_dynamic_services() only counts its
//   calls (dynamic_services_updates()), which is what anyone can observe of it.
// - Main thread, as the application object is.
#pragma once

#include "platform/application.hpp"

namespace platform {

rt::Value services_provider(App& app);                            // servicesProvider
void set_services_provider(App& app, const rt::Value& provider);  // setServicesProvider:

void update_dynamic_services();  // NSUpdateDynamicServices
int dynamic_services_updates();

// Gives NSApplication servicesProvider and setServicesProvider:; after the application.
void init_services();

}  // namespace platform
