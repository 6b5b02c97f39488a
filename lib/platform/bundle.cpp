/*
 * Models a bundle folder. The constructor reads Contents/Info.plist once and keeps the identifier
 * and name found in it. A failed read is recorded in load_error_ rather than thrown. One
 * process-wide main bundle is created lazily under a mutex; set_main_bundle_path drops it so the
 * next call builds it again. init_bundle exposes the accessors and resource lookups to the runtime
 * under NSBundle selector names.
 */
#include "platform/bundle.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/property_list.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* contents_folder = "Contents";
constexpr const char* info_plist_name = "Info.plist";
constexpr const char* resources_folder = "Resources";
constexpr const char* running_program = "/proc/self/exe";
constexpr const char* plist_extension = "plist";

// Guards both main_path_override and main_bundle, so Bundle::main and set_main_bundle_path always
// see the two as a consistent pair.
std::mutex main_mutex;
std::optional<std::filesystem::path> main_path_override;
std::shared_ptr<Bundle> main_bundle;

// Absolute, without "." and ".." and without a trailing "/".
std::filesystem::path normalised(const std::filesystem::path& path) {
  std::filesystem::path result = std::filesystem::absolute(path).lexically_normal();
  // lexically_normal keeps a trailing "/" as an empty filename, so "/a/b/" becomes "/a/b", while
  // the root "/" is left as it is.
  if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
  return result;
}

// The caller must hold main_mutex. An empty environment variable counts as unset.
std::filesystem::path main_bundle_path_locked() {
  if (main_path_override) return *main_path_override;
  if (const char* from_environment = std::getenv(main_bundle_variable); from_environment && *from_environment) {
    return from_environment;
  }
  // /proc/self/exe links to the running program. This read_symlink overload throws
  // filesystem_error if the link cannot be read.
  return std::filesystem::read_symlink(running_program).parent_path() / main_bundle_name;
}

}  // namespace

// info_ starts as an empty dictionary, so the lookups below work even when the read fails.
Bundle::Bundle(std::filesystem::path path) : path_(normalised(path)), info_(rt::dict()) {
  const std::filesystem::path info_plist = path_ / contents_folder / info_plist_name;
  try {
    const rt::Value info = read_property_list(info_plist);
    if (const rt::DictRef* dict = info.if_dict()) {
      info_ = *dict;
    } else {
      // A plist that parses but is not a dictionary leaves info_ empty.
      load_error_ = info_plist.string() + ": not a dictionary";
    }
  } catch (const PropertyListError& e) {
    // Only PropertyListError is caught; any other exception escapes the constructor.
    load_error_ = e.what();
  }
  // The identifier is kept only when the value is text; any other type leaves it nullopt, and the
  // same goes for the name below.
  if (const rt::Value* identifier = info_->find(bundle_identifier_key); identifier && identifier->if_text())
    identifier_ = *identifier->if_text();
  if (const rt::Value* name = info_->find(bundle_name_key); name && name->if_text()) name_ = *name->if_text();
}

std::shared_ptr<Bundle> Bundle::main() {
  std::lock_guard lock(main_mutex);
  // Because creation happens under the lock, concurrent first calls share a single bundle.
  if (!main_bundle) main_bundle = rt::make<Bundle>(main_bundle_path_locked());
  return main_bundle;
}

std::shared_ptr<Bundle> Bundle::at(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports an unreadable path as not a directory, so this returns nullptr
  // instead of throwing.
  if (!std::filesystem::is_directory(path, error)) return nullptr;
  return rt::make<Bundle>(path);
}

std::shared_ptr<Url> Bundle::url() const { return Url::from_path(path_, true); }

std::filesystem::path Bundle::resource_path() const { return path_ / contents_folder / resources_folder; }

rt::Value Bundle::object_for_info_key(const rt::Value& key) const { return info_->get(key); }

std::filesystem::path Bundle::resource_file(const std::string& name, const std::string& extension) const {
  // Example: name "data/defaults" with extension "plist" gives
  // <bundle>/Contents/Resources/data/defaults.plist; an empty extension adds no dot.
  return resource_path() / (extension.empty() ? name : name + "." + extension);
}

rt::DictRef Bundle::dictionary_from_plist(const std::string& name) const {
  const std::filesystem::path file = resource_file(name, plist_extension);
  rt::Value contents;
  try {
    contents = read_property_list(file);
  } catch (const PropertyListError& e) {
    // Read failures are rethrown as the runtime's RuntimeError so scripts can handle them.
    throw rt::RuntimeError(e.what());
  }
  if (const rt::DictRef* dict = contents.if_dict()) return *dict;
  throw rt::TypeError(file.string() + ": not a dictionary");
}

std::string Bundle::description() const { return "NSBundle <" + path_.string() + "> (loaded)"; }

void set_main_bundle_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(main_mutex);
  main_path_override = std::move(path);
  // Bundles already handed out stay valid with their holders; only the next Bundle::main builds a
  // new one.
  main_bundle.reset();
}

void init_bundle() {
  rt::Class& cls = rt::define_class<Bundle>("NSBundle");
  cls.def_class("mainBundle", [](rt::Object&) { return Bundle::main(); });
  cls.def_class("bundleWithPath:", [](rt::Object&, std::string path) { return Bundle::at(path); });
  cls.def("bundlePath", [](Bundle& self) { return self.path().string(); });
  cls.def("bundleURL", &Bundle::url);
  cls.def("resourcePath", [](Bundle& self) { return self.resource_path().string(); });
  cls.def("bundleIdentifier", &Bundle::identifier);
  cls.def("infoDictionary", &Bundle::info_dictionary);
  cls.def("objectForInfoDictionaryKey:", &Bundle::object_for_info_key);
  cls.def("pathForResource:ofType:", [](Bundle& self, std::string name, std::string extension) {
    const std::filesystem::path file = self.resource_file(name, extension);
    // Returns a nil Value when the file does not exist; existence is the only check made.
    return std::filesystem::exists(file) ? rt::Value(file.string()) : rt::Value();
  });
  cls.def("dictionary_from_plist:", &Bundle::dictionary_from_plist);
}

}  // namespace platform
