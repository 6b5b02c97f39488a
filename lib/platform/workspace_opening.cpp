/*
 * Answers the workspace's bundle calls from the current desktop and adds them to NSWorkspace.
 * open_urls hands each URL's absolute string to the desktop in order. The selector registered for
 * it first turns the list of values into Url objects.
 */
#include "platform/workspace_opening.hpp"

#include "platform/desktop.hpp"
#include "runtime/class.hpp"

namespace platform {

std::optional<std::string> absolute_path_for_app_bundle_with_identifier(std::string_view bundle_id) {
  return current_desktop().application_path(bundle_id);
}

std::shared_ptr<Image> icon_for_file(const std::string& path) { return rt::make<Image>(path); }

bool open_urls(const std::vector<std::shared_ptr<Url>>& urls, std::string_view bundle_id, int) {
  // An empty list answers false without asking the desktop.
  if (urls.empty()) return false;
  // Stops at the first URL the desktop refuses, so the URLs after it are not opened.
  for (const auto& url : urls)
    if (!current_desktop().open_url(url->absolute_string(), bundle_id)) return false;
  return true;
}

void init_workspace_opening() {
  // Reopens the class by name, whichever of the workspace modules registers first.
  rt::Class& workspace = rt::define_class("NSWorkspace");
  workspace.def("absolutePathForAppBundleWithIdentifier:", [](rt::Object&, const std::string& bundle_id) {
    return absolute_path_for_app_bundle_with_identifier(bundle_id);
  });
  workspace.def("iconForFile:", [](rt::Object&, const std::string& path) { return icon_for_file(path); });
  workspace.def("openURLs:withAppBundleIdentifier:options:additionalEventParamDescriptor:launchIdentifiers:",
                [](rt::Object&, std::optional<rt::ListRef> given, const std::string& bundle_id, int options,
                   const rt::Value&, const rt::Value&) {
                  std::vector<std::shared_ptr<Url>> opened;
                  // An absent list gives an empty vector, so open_urls answers false. The
                  // descriptor and launch identifiers are taken and not read.
                  if (given)
                    for (const rt::Value& url : **given) opened.push_back(url.as<Url>());
                  return open_urls(opened, bundle_id, options);
                });
}

}  // namespace platform
