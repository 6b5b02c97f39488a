// Bundles (NSBundle): a folder with Contents/Info.plist and Contents/Resources.
//
// Contract:
// - A bundle reads its Info.plist once, when it is made. A bundle whose Info.plist is missing or
//   unreadable still exists, with an empty info dictionary and no identifier (load_error() says
//   why), as the platform's main bundle does for a bare program.
// - The main bundle's folder is, first found:
//     1. the folder given to set_main_bundle_path() (the environment of tests uses this);
//     2. the folder named by the environment variable HITHERLANE_BUNDLE;
//     3. "Hitherlane.app" next to the running program (the build puts it beside the programs).
//   The main bundle is made on first use and made again after set_main_bundle_path().
// - Bundles are immutable once made (the info dictionary is shared; do not change it), so any
//   thread may read them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/url.hpp"
#include "runtime/object.hpp"

namespace platform {

inline constexpr const char* main_bundle_variable = "HITHERLANE_BUNDLE";
inline constexpr const char* main_bundle_name = "Hitherlane.app";
// Info.plist keys, made once as values: the request path reads them several times per request.
inline const rt::Value bundle_name_key("CFBundleName");
inline const rt::Value bundle_identifier_key("CFBundleIdentifier");

class Bundle : public rt::Object {
 public:
  explicit Bundle(std::filesystem::path path);

  static std::shared_ptr<Bundle> main();  // mainBundle
  // bundleWithPath:; nullptr when there is no such folder.
  static std::shared_ptr<Bundle> at(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }                   // bundlePath
  std::shared_ptr<Url> url() const;                                             // bundleURL
  std::filesystem::path resource_path() const;                                  // resourcePath
  const std::optional<std::string>& identifier() const { return identifier_; }  // bundleIdentifier
  const std::optional<std::string>& name() const { return name_; }              // its CFBundleName text
  const rt::DictRef& info_dictionary() const { return info_; }                  // infoDictionary
  rt::Value object_for_info_key(const rt::Value& key) const;                    // objectForInfoDictionaryKey:
  // The resource `name` (a path under Resources, such as "data/defaults") with `extension`.
  std::filesystem::path resource_file(const std::string& name, const std::string& extension) const;
  // dictionary_from_plist:: the resource property list `name` (without ".plist") read into a
  // dictionary, read afresh at each call. RuntimeError naming the file when it is missing or
  // unreadable, TypeError when it holds something else than a dictionary.
  rt::DictRef dictionary_from_plist(const std::string& name) const;
  // Why the Info.plist could not be read; empty when it was.
  const std::string& load_error() const { return load_error_; }

  // "NSBundle </path/Hitherlane.app> (loaded)"
  std::string description() const override;

 private:
  std::filesystem::path path_;
  rt::DictRef info_;
  // Read once: the bundle is immutable.
  std::optional<std::string> identifier_;
  std::optional<std::string> name_;
  std::string load_error_;
};

// Rule 1 of the main bundle's folder; nullopt goes back to rules 2 and 3.
void set_main_bundle_path(std::optional<std::filesystem::path> path);

// Registers NSBundle.
void init_bundle();

}  // namespace platform
