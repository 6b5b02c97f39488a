#include "platform/user_defaults.hpp"

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/bundle.hpp"
#include "platform/property_list.hpp"
#include "platform/shared_instance.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* home_variable = "HOME";
constexpr const char* default_config_folder = ".config";
constexpr const char* defaults_extension = ".plist";

std::mutex standard_mutex;
std::shared_ptr<UserDefaults> standard_store;

// The value as it reads back from its file: symbols become texts, and a value without a
// property-list form is refused before anything changes.
rt::Value property_list_form(const rt::Value& value) {
  try {
    return parse_property_list(xml_property_list(value), "a settings value");
  } catch (const PropertyListError& e) {
    throw rt::TypeError(e.what());
  }
}

rt::DictRef to_dict(const std::map<std::string, rt::Value>& domain) {
  auto dict = rt::dict();
  for (const auto& [key, value] : domain) dict->set(key, value);
  return dict;
}

}  // namespace

std::string defaults_key(const rt::Value& key) {
  if (const std::string* text = key.if_text()) return *text;
  if (const rt::Symbol* symbol = key.if_symbol()) return symbol->name();
  throw rt::TypeError("a settings key must be a text or a symbol, not " + key.inspect());
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return;
  try {
    const rt::Value contents = read_property_list(file_);
    const rt::DictRef* dict = contents.if_dict();
    if (!dict) {
      load_error_ = file_.string() + ": not a dictionary";
      return;
    }
    for (const auto& [key, value] : **dict) persistent_[key.to_text()] = value;
  } catch (const PropertyListError& e) {
    load_error_ = e.what();
  }
}

std::filesystem::path UserDefaults::standard_file() {
  std::filesystem::path folder;
  if (const char* config = std::getenv(config_home_variable); config && *config) {
    folder = config;
  } else if (const char* home = std::getenv(home_variable); home && *home) {
    folder = std::filesystem::path(home) / default_config_folder;
  } else {
    folder = default_config_folder;
  }
  const std::optional<std::string> identifier = Bundle::main()->identifier();
  return folder / ((identifier && !identifier->empty() ? *identifier : fallback_defaults_name) + defaults_extension);
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(standard_mutex);
  if (!standard_store) standard_store = rt::make<UserDefaults>(standard_file());
  return standard_store;
}

void UserDefaults::reset_standard() {
  std::lock_guard lock(standard_mutex);
  standard_store.reset();
}

rt::Value UserDefaults::read_locked(const std::string& key) const {
  if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return {};
}

rt::Value UserDefaults::object_for_key(const rt::Value& key) const {
  const std::string name = defaults_key(key);
  std::lock_guard lock(mutex_);
  return read_locked(name);
}

void UserDefaults::set_object(const rt::Value& value, const rt::Value& key) {
  if (value.is_nil()) return remove_object(key);
  const std::string name = defaults_key(key);
  const rt::Value stored = property_list_form(value);
  change([&](Domain& persistent, Domain&) { persistent[name] = stored; });
}

void UserDefaults::remove_object(const rt::Value& key) {
  const std::string name = defaults_key(key);
  change([&](Domain& persistent, Domain&) { persistent.erase(name); });
}

void UserDefaults::register_defaults(const rt::DictRef& defaults) {
  if (!defaults) return;
  std::vector<std::pair<std::string, rt::Value>> entries;
  for (const auto& [key, value] : *defaults) entries.emplace_back(defaults_key(key), value);
  change([&](Domain&, Domain& registered) {
    for (const auto& [key, value] : entries) registered[key] = value;
  });
}

rt::DictRef UserDefaults::dictionary_representation() const {
  std::lock_guard lock(mutex_);
  Domain merged = registered_;
  for (const auto& [key, value] : persistent_) merged[key] = value;
  return to_dict(merged);
}

void UserDefaults::change(const std::function<void(Domain&, Domain&)>& apply) {
  std::vector<std::pair<std::shared_ptr<Observer>, std::pair<std::string, rt::Value>>> calls;
  {
    std::lock_guard lock(mutex_);
    Domain persistent = persistent_;
    Domain registered = registered_;
    apply(persistent, registered);
    // Written before anything is kept, so a failed write leaves the store as it was.
    if (persistent != persistent_) {
      std::error_code error;
      if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), error);
      write_file_atomically(file_, xml_property_list(to_dict(persistent)), 0600);
    }

    std::set<std::string> watched;
    for (const auto& [key, observer] : observers_) watched.insert(key);
    std::vector<std::pair<std::string, rt::Value>> before;
    for (const std::string& key : watched) before.emplace_back(key, read_locked(key));
    persistent_ = std::move(persistent);
    registered_ = std::move(registered);
    for (const auto& [key, old_value] : before) {
      const rt::Value now = read_locked(key);
      if (now == old_value) continue;
      auto [first, last] = observers_.equal_range(key);
      for (auto it = first; it != last; ++it) calls.push_back({it->second.second, {key, now}});
    }
  }
  for (const auto& [observer, change] : calls) (*observer)(change.first, change.second);
}

std::uint64_t UserDefaults::add_observer(const rt::Value& key, Observer observer) {
  const std::string name = defaults_key(key);
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_observer_++;
  observers_.emplace(name, std::make_pair(id, std::make_shared<Observer>(std::move(observer))));
  return id;
}

void UserDefaults::remove_observer(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.second.first == id; });
}

void init_user_defaults() {
  rt::Class& cls = rt::define_class<UserDefaults>("NSUserDefaults");
  cls.def_class("standardUserDefaults", [](const rt::Value&) { return rt::Value(UserDefaults::standard()); });
  cls.def("objectForKey:", &UserDefaults::object_for_key);
  cls.def("setObject:forKey:", &UserDefaults::set_object);
  cls.def("removeObjectForKey:", &UserDefaults::remove_object);
  cls.def("registerDefaults:", &UserDefaults::register_defaults);
  cls.def("dictionaryRepresentation", &UserDefaults::dictionary_representation);
}

}  // namespace platform
