/*
 * Each store loads its persistent domain from a property list once, in the constructor, and sends
 * every later change through change(). That method edits copies of both domains, writes the file
 * before keeping them, then calls the observers of keys whose value moved. An unreadable file is
 * flagged and renamed aside by the first save, and a folder at the path turns saving off. Each
 * store's mutex_ guards its domains and observers; standard_mutex guards only the shared standard
 * store.
 */
#include "platform/user_defaults.hpp"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/bundle.hpp"
#include "platform/log_sinks.hpp"
#include "platform/property_list.hpp"
#include "platform/shared_instance.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* home_variable = "HOME";
constexpr const char* default_config_folder = ".config";
constexpr const char* defaults_extension = ".plist";
constexpr unsigned settings_file_mode = 0600;  // settings are the user's own
constexpr const char* log_name = "NSUserDefaults";
constexpr const char* load_failed = "cannot load the settings: ";
constexpr const char* kept_until_saved = "; the file is kept and set aside before the settings are next saved";
constexpr const char* kept_in_memory = "; the settings are kept in memory only";
constexpr const char* folder_reason = ": cannot be used: it is a folder";
constexpr const char* not_dictionary_reason = ": not a dictionary";
constexpr const char* set_aside_marker = ".unreadable-";
constexpr const char* set_aside_log = "the unreadable settings file ";
constexpr const char* set_aside_log_where = " is kept aside as ";
constexpr const char* set_aside_failed = "cannot keep the unreadable settings file aside: ";
// How many names set_aside_unreadable_file tries (the plain stamp, then the stamp with -1, -2 and
// so on) while earlier names are taken.
constexpr int set_aside_attempts = 100;

std::mutex standard_mutex;
std::shared_ptr<UserDefaults> standard_store;

// The value as it reads back from its file: symbols become texts, and a value without a
// property-list form is refused before anything changes.
rt::Value property_list_form(const rt::Value& value) {
  // Writing the value as XML and reading it back gives exactly what a later load of the file would
  // give, so reads before and after a restart agree.
  try {
    return parse_property_list(xml_property_list(value), "a settings value");
  } catch (const PropertyListError& e) {
    // Turned into TypeError here, in set_object before change() is entered, so a refused value
    // touches neither the file nor memory.
    throw rt::TypeError(e.what());
  }
}

// Errors of the store go to the system log and the terminal, whoever configured logging.
spdlog::logger& settings_log() {
  static spdlog::logger log(log_name, {system_log_sink(), terminal_sink()});
  return log;
}

void log_error(const std::string& text) { settings_log().error(spdlog::string_view_t(text)); }

// The name an unreadable file is kept under: its own with the marker and the time, UTC.
std::filesystem::path set_aside_name(const std::filesystem::path& file, int attempt) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  // The stamp is year, month, day, 'T', hour, minute, second and 'Z', so the names sort by time;
  // attempt 0 takes the bare stamp and later attempts add "-1", "-2" and so on for set-asides
  // within the same second.
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name = file.string() + set_aside_marker + stamp;
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name;
}

rt::DictRef to_dict(const std::map<std::string, rt::Value>& domain) {
  auto dict = rt::dict();
  for (const auto& [key, value] : domain) dict->set(key, value);
  return dict;
}

}  // namespace

std::string defaults_key(const rt::Value& key) {
  const std::string* text = key.if_text();
  if (!text && !key.if_symbol()) throw rt::TypeError("a settings key must be a text or a symbol, not " + key.inspect());
  std::string name = text ? *text : key.if_symbol()->name();
  if (name.find('\0') != std::string::npos)
    throw rt::ArgumentError("a settings key cannot hold a NUL character: " + key.inspect());
  return name;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code error;
  // With an error_code, status raises nothing: a missing file reads as not_found, and any other
  // failure falls through to the read below, whose exception is caught.
  const std::filesystem::file_status status = std::filesystem::status(file_, error);
  if (status.type() == std::filesystem::file_type::not_found) return;
  if (status.type() == std::filesystem::file_type::directory) {
    load_error_ = file_.string() + folder_reason;
    // A non-empty save_error_ makes change() skip the write, so this store's settings stay in
    // memory for its whole life.
    save_error_ = load_error_;
    log_error(load_failed + load_error_ + kept_in_memory);
    return;
  }
  try {
    const rt::Value contents = read_property_list(file_);
    const rt::DictRef* dict = contents.if_dict();
    if (!dict) throw PropertyListError(file_.string() + not_dictionary_reason);
    // Filled completely before it replaces persistent_, so a failure part of the way through
    // leaves the domain empty rather than partial.
    Domain loaded;
    for (const auto& [key, value] : **dict) loaded[key.to_text()] = value;
    persistent_ = std::move(loaded);
  } catch (const std::exception& e) {
    // Whatever the file holds stays the user's: it is set aside, never written over.
    load_error_ = e.what();
    // Saving stays allowed; the flag makes the first write rename the file aside before it
    // replaces it.
    set_aside_pending_ = true;
    log_error(load_failed + load_error_ + kept_until_saved);
  }
}

void UserDefaults::set_aside_unreadable_file() {
  for (int attempt = 0; attempt < set_aside_attempts; ++attempt) {
    const std::filesystem::path aside = set_aside_name(file_, attempt);
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting a file already at the new name, so
    // an earlier set-aside is never lost; that error moves on to the next attempt.
    if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      set_aside_pending_ = false;
      log_error(set_aside_log + file_.string() + set_aside_log_where + aside.string());
      return;
    }
    if (errno == ENOENT) {  // gone since it was read: nothing left to keep
      set_aside_pending_ = false;
      return;
    }
    if (errno != EEXIST) break;
  }
  // Raised inside change() before the new file is written, so the flag stays on, the kept domains
  // stay as they were, and the next change tries again.
  throw rt::RuntimeError(set_aside_failed + file_.string() + ": " + std::strerror(errno));
}

std::filesystem::path UserDefaults::standard_file() {
  std::filesystem::path folder;
  if (const char* config = std::getenv(config_home_variable); config && *config) {
    folder = config;
  } else if (const char* home = std::getenv(home_variable); home && *home) {
    folder = std::filesystem::path(home) / default_config_folder;
  } else {
    // With neither variable set, the folder is relative, so the file lands under the current
    // folder.
    folder = default_config_folder;
  }
  const std::optional<std::string> identifier = Bundle::main()->identifier();
  // Example: the identifier "org.example.app" gives "<folder>/org.example.app.plist"; a missing or
  // empty identifier uses fallback_defaults_name instead.
  return folder / ((identifier && !identifier->empty() ? *identifier : fallback_defaults_name) + defaults_extension);
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(standard_mutex);
  // Made on the first call and kept until reset_standard, so every caller shares one store and the
  // file is read once.
  if (!standard_store) standard_store = rt::make<UserDefaults>(standard_file());
  return standard_store;
}

void UserDefaults::reset_standard() {
  std::lock_guard lock(standard_mutex);
  standard_store.reset();
}

// The caller must hold mutex_. Persistent wins over registered, and an empty Value (nil) is
// returned when neither domain has the key.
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
  // All keys are converted before change(), so one bad key raises with nothing registered; values
  // keep the form they were given, since this domain is never written.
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
    if (persistent != persistent_ && save_error_.empty()) {
      std::error_code error;
      if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), error);
      const std::string content = xml_property_list(to_dict(persistent));
      // Must come before the write, which would otherwise replace the unreadable file.
      if (set_aside_pending_) set_aside_unreadable_file();
      write_file_atomically(file_, content, settings_file_mode, ExistingPermissions::replace);
    }

    std::set<std::string> watched;
    for (const auto& [key, observer] : observers_) watched.insert(key);
    std::vector<std::pair<std::string, rt::Value>> before;
    // Watched keys are read from the old domains, before the swap, so each can be compared with
    // its value afterwards; a key with several observers is read once.
    for (const std::string& key : watched) before.emplace_back(key, read_locked(key));
    persistent_ = std::move(persistent);
    registered_ = std::move(registered);
    for (const auto& [key, old_value] : before) {
      const rt::Value now = read_locked(key);
      // Example: registering a default for a key that already has a persistent value changes
      // nothing that is read, so that key's observers are not called.
      if (now == old_value) continue;
      auto [first, last] = observers_.equal_range(key);
      // The shared_ptr is copied, so an observer removed before it runs still lives until it has
      // been called.
      for (auto it = first; it != last; ++it) calls.push_back({it->second.second, {key, now}});
    }
  }
  // Called after the lock is released, so an observer may read or change the store; a change it
  // makes runs its own change() and notifies separately.
  for (const auto& [observer, change] : calls) (*observer)(change.first, change.second);
}

std::uint64_t UserDefaults::add_observer(const rt::Value& key, Observer observer) {
  const std::string name = defaults_key(key);
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_observer_++;
  // A multimap, so one key may have many observers, kept and called in the order they were added.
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
