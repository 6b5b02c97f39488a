/*
 * Gives AppDelegate its operations and registers them under their runtime names. setup prints the
 * launch line, builds the menu and keeps one SpacesManager in a named field. A URL request arrives
 * through the GetUrlHandler mix-in, which asks url_dispatcher for its receiver and sends it
 * on_get_url:. That logs the record and hands it to show_hitherlane:, which opens the URL through
 * a new SafariProcess bound to the stored manager.
 */
#include "app/app_delegate.hpp"

#include <iostream>

#include "app/browsers.hpp"
#include "app/menu.hpp"
#include "platform/bundle.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

namespace hitherlane {
namespace {

constexpr const char* url_invoked = "url invoked. ";
const rt::Symbol spaces_manager_field("spaces_manager");
const rt::Symbol main_window_field("mainWindow");
const rt::Symbol url_key("url");

constexpr rt::Rect main_window_frame{{240, 180}, {480, 360}};
constexpr std::uint64_t main_window_style = platform::NSTitledWindowMask | platform::NSClosableWindowMask |
                                            platform::NSMiniaturizableWindowMask | platform::NSResizableWindowMask;

}  // namespace

rt::Value AppDelegate::setup() {
  std::cout << launch_line << std::endl;
  build_menu(*this);
  // The manager is made only while the field is empty, so repeated setup calls keep one manager,
  // and every later SafariProcess shares it.
  if (!spaces_manager()) set_field(spaces_manager_field, rt::make<tessarine::SpacesManager>());
  return field(spaces_manager_field);
}

rt::Value AppDelegate::show_hitherlane(const std::optional<rt::Value>& record) {
  // An absent or nil record gives a nil URL, which open_space_aware passes on without validating
  // it; otherwise the record is read as a dictionary and its url entry is taken.
  const rt::Value url = record && !record->is_nil() ? record->as_dict()->get(url_key) : rt::Value();
  // Before setup the manager is null; windows_in_space then raises NilReceiverError once it is
  // reached.
  return rt::make<SafariProcess>(spaces_manager())->open_space_aware(url);
}

// Answering itself makes the mix-in send on_get_url: to this same object.
rt::Value AppDelegate::url_dispatcher() { return self_value(); }

rt::Value AppDelegate::on_get_url(const rt::Value& record) {
  tessarine::pe_log(self_value(), url_invoked + record.to_text());
  return show_hitherlane(record);
}

void AppDelegate::build_window() {
  const auto window = rt::make<platform::AppWindow>(main_window_frame, main_window_style);
  set_field(main_window_field, window);
  window->set_title(platform::Bundle::main()->object_for_info_key(platform::bundle_name_key).to_text());
  window->order_front_regardless();
}

std::shared_ptr<tessarine::SpacesManager> AppDelegate::spaces_manager() const {
  const rt::Value manager = field(spaces_manager_field);
  // An unset field answers null instead of attempting the cast.
  return manager ? manager.as<tessarine::SpacesManager>() : nullptr;
}

void init_app_delegate() {
  // The parent class is looked up by name, so it must be registered before this runs.
  rt::Class& delegate = rt::define_class<AppDelegate>("AppDelegate", &rt::class_named("VellumAppDelegate"));
  delegate.def("setup", &AppDelegate::setup);
  delegate.def("show_hitherlane:", &AppDelegate::show_hitherlane);
  delegate.include(rt::define_module("GetUrlHandler"));
  delegate.def("url_dispatcher", &AppDelegate::url_dispatcher);
  delegate.def("on_get_url:", &AppDelegate::on_get_url);
  // All three activation hooks share the one empty handler.
  for (const char* hook : {"on_active", "on_will_become_active", "on_will_resign"})
    delegate.def(hook, &AppDelegate::on_activation_change);
  delegate.def("buildWindow", &AppDelegate::build_window);
}

}  // namespace hitherlane
