// A preferences host and small components for the preferences window's tests: the host keeps its
// settings in the standard user defaults of a scratch configuration folder and counts the watches
// its clients are asked for.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../../platform/scoped_home.hpp"
#include "platform/box.hpp"
#include "platform/button.hpp"
#include "platform/control.hpp"
#include "platform/menu.hpp"
#include "platform/task_environment.hpp"
#include "platform/user_defaults.hpp"
#include "runtime/class.hpp"
#include "tessarine/app/osx/defaults_access.hpp"

namespace prefs_test {

using rt::Symbol;
using rt::Value;

// The tag that the host's `to_sym:` answers menu_item_prefs_DEV for.
inline constexpr std::int64_t developer_tag = 42;

// Settings in a folder of the test's own, read afresh.
class ScratchSettings {
 public:
  ScratchSettings()
      : folder_(std::filesystem::temp_directory_path() /
                ("kit_prefs_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        variable_(platform::config_home_variable, folder_.string()) {
    platform::UserDefaults::reset_standard();
  }
  ~ScratchSettings() {
    platform::UserDefaults::reset_standard();
    std::filesystem::remove_all(folder_);
  }
  ScratchSettings(const ScratchSettings&) = delete;
  ScratchSettings& operator=(const ScratchSettings&) = delete;

 private:
  std::filesystem::path folder_;
  test_support::ScopedVariable variable_;
};

inline Value stored(const std::string& key) { return platform::UserDefaults::standard()->object_for_key(Value(key)); }
inline void store(const std::string& key, const Value& value) { tessarine::write_default(Value(key), value); }

inline std::shared_ptr<platform::MenuItem> item(const std::string& title, const Value& value) {
  auto made = rt::make<platform::MenuItem>(title, std::nullopt, std::string());
  made->set_represented_object(value);
  return made;
}

// The host: a component client with the settings operations and the preferences mix-in; it counts
// the `watch_default:` it is sent in the field watch_count, its toggle item's updates in
// toggle_updates.
inline rt::Class& host_class() {
  if (rt::Class* existing = rt::find_class("PrefsTestHost")) return *existing;
  rt::Class& cls = rt::define_class("PrefsTestHost");
  cls.include(*rt::find_module("ComponentClient"));
  cls.include(*rt::find_module("DefaultsAccess"));
  cls.include(*rt::find_module("Preferences"));
  cls.def("to_sym:", [](rt::Object&, const Value& tag) {
    return Symbol(tag == Value(developer_tag) ? "menu_item_prefs_DEV" : "menu_item_other");
  });
  cls.def("update_toggle_menu_item", [](rt::Object& self) {
    self.set_field("toggle_updates",
                   self.field("toggle_updates").is_nil() ? 1 : self.field("toggle_updates").as_int() + 1);
    return Value("toggled");
  });
  cls.define_method(
      "watch_default:",
      [](rt::Object& self, rt::Args args, const Value&) {
        self.set_field("watch_count", self.field("watch_count").is_nil() ? 1 : self.field("watch_count").as_int() + 1);
        tessarine::watch_default(args[0], args[1].as_callable());
        return Value();
      },
      rt::Arity::exactly(2));  // the key and the callable
  return cls;
}

// A component class of that name with the given settings and list menus.
template <class Define>
rt::Class& component_class(const std::string& name, Define define) {
  if (rt::Class* existing = rt::find_class(name)) return *existing;
  rt::Class& cls = rt::define_class(name, &rt::class_named("QLFComponent"));
  cls.def("on_setup", [](rt::Object&) {});
  define(cls);
  return cls;
}

inline rt::DictRef entry(const char* type, const char* label, const Value& depends_on = {},
                         const Value& accessor = {}) {
  auto spec = rt::dict({{Symbol("view_type"), Symbol(type)}, {Symbol("label"), label}});
  if (!accessor.is_nil()) spec->set(Symbol("list_items_accessor"), accessor);
  auto made = rt::dict({{Symbol("preference_spec"), spec}});
  if (!depends_on.is_nil()) made->set(Symbol("depends_on"), depends_on);
  return made;
}

// DefaultBrowserHandler: whether to act as the default browser, and which browser, the list
// enabled while the first is on.
inline rt::Class& default_browser_handler() {
  return component_class("DefaultBrowserHandler", [](rt::Class& cls) {
    cls.def("defaults_spec", [](rt::Object&) {
      return rt::dict({{Symbol("active"), entry("boolean", "Handle web links")},
                       {Symbol("browser"),
                        entry("list", "Browser", Value("DefaultBrowserHandler.active"), Value("browser_menu"))}});
    });
    cls.def("browser_menu", [](rt::Object&) {
      auto menu = rt::make<platform::Menu>("browsers");
      menu->add_item(item("Safari", "Safari"));
      menu->add_item(item("Chrome", "Chrome"));
      menu->add_item(item("Firefox", Symbol("firefox")));
      return menu;
    });
  });
}

// BrowserDispatch: a checkbox, a text setting (no control) and a second checkbox.
inline rt::Class& browser_dispatch() {
  return component_class("BrowserDispatch", [](rt::Class& cls) {
    cls.def("defaults_spec", [](rt::Object&) {
      return rt::dict({{Symbol("new_window"), entry("boolean", "Open in a new window")},
                       {Symbol("suffix"), entry("text", "Suffix")},
                       {Symbol("activate"), entry("boolean", "Bring the browser forward")}});
    });
  });
}

// A host with the two General pane components registered.
inline rt::ObjectRef new_host() {
  const rt::ObjectRef host = host_class().new_instance();
  host->send("register:", Value(default_browser_handler().self()), Value());
  host->send("register:", Value(browser_dispatch().self()), Value());
  return host;
}

// Views of a tree of one class, depth first in subview order.
template <class T>
void collect(platform::View& view, std::vector<std::shared_ptr<T>>& found) {
  if (auto typed = std::dynamic_pointer_cast<T>(view.self_view())) found.push_back(typed);
  for (const auto& subview : view.subviews()) collect(*subview, found);
}
template <class T>
std::vector<std::shared_ptr<T>> all_of(platform::View& view) {
  std::vector<std::shared_ptr<T>> found;
  collect(view, found);
  return found;
}

}  // namespace prefs_test
