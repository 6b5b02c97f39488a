// The user's settings (NSUserDefaults): a registration domain of factory values over a persistent
// domain kept in a property list in the user's configuration folder.
//
// Contract:
// - A key is a text; a symbol given as a key names the same setting as the text of its name.
//   Other kinds of key raise TypeError; a key holding a NUL raises ArgumentError.
// - A read answers the persistent value under the key, else the registered one, else nil.
// - The persistent domain is read once, when the store is made, and making a store never raises.
//   A missing file is an empty domain. A file that cannot be read or parsed (no permission, cut
//   off, not a dictionary, nested too deeply) is an empty domain too, logged at error level with
//   its path and the reason (load_error() answers them); the file is never written over: before
//   the first save it is renamed to "<name>.unreadable-<UTC time>", and the log says so.
//   A folder at the path is logged the same way, and the store then keeps its settings in memory
//   only (save_error() says why).
// - Every change of the persistent domain (set, remove) replaces the file atomically at once
//   (atomic_file.hpp) with a file only the user may read and write, so settings survive the end
//   of the program and a crash never leaves a half-written file. A write that fails raises
//   RuntimeError and changes nothing: neither the file nor the value read afterwards. Values are
//   stored in their property-list form (property_list.hpp), so a symbol reads back as a text, a
//   text keeps every byte, NUL included, and a value with no such form is refused (TypeError).
// - Registration (registerDefaults:) merges into the registration domain, is never written and
//   lasts for the life of the store.
// - Observers of a key are called with the key and the new value read under it, after every set,
//   remove or registration that changes that value, on the thread that made the change and outside
//   the store's lock. An observer lasts until removed.
// - The standard store's file is "<bundle identifier>.plist" in $XDG_CONFIG_HOME (else
//   "$HOME/.config"), named by the main bundle's identifier ("hitherlane" without one), as it is
//   when the store is first used. reset_standard() drops it, so the next use reads the file again
//   (as a new run of the program does).
// - Any thread may use a store; one lock guards it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/object.hpp"

namespace platform {

inline constexpr const char* config_home_variable = "XDG_CONFIG_HOME";
inline constexpr const char* fallback_defaults_name = "hitherlane";

class UserDefaults : public rt::Object {
 public:
  using Observer = std::function<void(const std::string& key, const rt::Value& value)>;

  explicit UserDefaults(std::filesystem::path file);

  static std::shared_ptr<UserDefaults> standard();  // standardUserDefaults
  static void reset_standard();
  // Where the standard store keeps its persistent domain, by the rules above.
  static std::filesystem::path standard_file();

  const std::filesystem::path& file() const { return file_; }
  // Why the file could not be loaded ("" when it was, or was missing).
  const std::string& load_error() const { return load_error_; }
  // Why changes are kept in memory only ("" when they are saved).
  const std::string& save_error() const { return save_error_; }

  rt::Value object_for_key(const rt::Value& key) const;           // objectForKey:
  void set_object(const rt::Value& value, const rt::Value& key);  // setObject:forKey:; nil removes
  void remove_object(const rt::Value& key);                       // removeObjectForKey:
  void register_defaults(const rt::DictRef& defaults);            // registerDefaults:
  // The persistent domain over the registration domain, as one new dictionary with text keys.
  rt::DictRef dictionary_representation() const;  // dictionaryRepresentation

  // Answers an identifier for remove_observer.
  std::uint64_t add_observer(const rt::Value& key, Observer observer);
  void remove_observer(std::uint64_t id);

 private:
  using Domain = std::map<std::string, rt::Value>;
  // Applies `change` to a copy of the domains, writes the persistent one when it changed, then
  // keeps the copy and tells the observers of the keys whose value changed.
  void change(const std::function<void(Domain& persistent, Domain& registered)>& change);
  rt::Value read_locked(const std::string& key) const;
  // Renames the unreadable file out of the way; RuntimeError when it cannot.
  void set_aside_unreadable_file();

  std::filesystem::path file_;
  std::string load_error_;
  std::string save_error_;
  bool set_aside_pending_ = false;
  mutable std::mutex mutex_;
  Domain persistent_;
  Domain registered_;
  std::uint64_t next_observer_ = 1;
  std::multimap<std::string, std::pair<std::uint64_t, std::shared_ptr<Observer>>> observers_;
};

// A settings key as its text: a text itself, a symbol its name; TypeError for anything else.
std::string defaults_key(const rt::Value& key);

// Registers NSUserDefaults.
void init_user_defaults();

}  // namespace platform
