/*
 * Builds the preferences window for a host object. `new_pref_window:` closes any previous window
 * and asks `preference_pane_controllers:` for the panes; building the panes calls back into
 * `new_pref_section:` once for each component. That method turns each entry of the component's
 * `defaults_spec` into a checkbox view, a pop-up view or a placeholder, and lays them out in a
 * section box. A setting with `depends_on` registers with the host's SettingWatchers, which asks
 * each client once to watch a key and then enables or disables the views that follow it; views
 * built while a window's group is open belong to that group, and the window controller drops the
 * group when it closes.
 */
#include "tessarine/misc/osx/preferences.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "platform/application.hpp"
#include "platform/box.hpp"
#include "platform/button.hpp"
#include "platform/control.hpp"
#include "platform/menu.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/core/kvc.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/misc/osx/preference_panes.hpp"
#include "tessarine/ui/osx/controls.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"

namespace tessarine {

// The watches of `depends_on` settings made by one host's section builder: one `watch_default:`
// per client and key for the client's life, and the setting views that follow it, grouped by the
// window they were built for. Views built outside any window (group 0) follow it while they live.
class SettingWatchers : public rt::Object {
 public:
  // Starts the group of the next window's views; answers it.
  std::uint64_t begin_group() {
    // Group numbers start at 1 (the first window gets 1, the next 2), so 0 is left for views built
    // outside any window.
    current_ = ++last_group_;
    return current_;
  }
  // Views followed after this land in group 0 and are never dropped by a window.
  void end_group() { current_ = 0; }

  void follow(const rt::ObjectRef& client, const rt::Value& key, const std::shared_ptr<platform::View>& view);
  // Lets the group's views go.
  void drop(std::uint64_t group) {
    // Only followers are erased; the client's watch stays in watches_, so a later window reuses it
    // instead of watching again.
    std::erase_if(followers_, [group](const Follower& f) { return f.group == group; });
  }

 private:
  // Everything is held weakly, so following keeps neither client nor view alive; dead entries are
  // pruned in changed.
  struct Follower {
    std::weak_ptr<rt::Object> client;
    std::string key;
    std::weak_ptr<platform::View> view;
    std::uint64_t group;
  };
  // One entry per client and key that has been sent watch_default:.
  struct Watch {
    std::weak_ptr<rt::Object> client;
    std::string key;
  };
  void changed(const rt::Object* client, const std::string& key, const rt::Value& value);

  std::vector<Follower> followers_;
  std::vector<Watch> watches_;
  std::uint64_t current_ = 0;
  std::uint64_t last_group_ = 0;
};

namespace {

using platform::Box;
using platform::Button;
using platform::PopUpButton;
using platform::View;
using ViewRef = std::shared_ptr<View>;

const rt::Symbol tag_defs_key("tag_defs");
const rt::Symbol prefs_window_controller_key("prefs_window_controller");
const rt::Symbol setting_watchers_field("setting_watchers");
const rt::Symbol preference_spec_key("preference_spec");
const rt::Symbol view_type_key("view_type");
const rt::Symbol label_key("label");
const rt::Symbol list_items_accessor_key("list_items_accessor");
const rt::Symbol depends_on_key("depends_on");
const rt::Symbol checkbox_name("checkbox");
const rt::Symbol popup_button_name("popup_button");
const rt::Symbol label_name("label");
const rt::Symbol dev_mode("dev");
const rt::Symbol standard_mode("standard");

// A control's label as the platform shows it: followed by a colon.
std::string label_text(std::string label) {
  // "Theme" becomes "Theme:", "Theme:" stays as it is, and an empty label stays empty.
  if (!label.empty() && !label.ends_with(':')) label += ':';
  return label;
}

// Compares identity only; a client that has gone matches nothing.
bool same_object(const std::weak_ptr<rt::Object>& weak, const rt::Object* object) {
  const auto held = weak.lock();
  return held && held.get() == object;
}

// Sets `enabled` of every control in the view's tree to the value's truth.
void enable_controls(View& view, bool enabled) {
  // Recurses through the whole subtree, so controls nested in containers follow too.
  if (auto* control = dynamic_cast<platform::Control*>(&view)) control->set_enabled(enabled);
  for (const auto& subview : view.subviews()) enable_controls(*subview, enabled);
}

std::shared_ptr<SettingWatchers> setting_watchers(rt::Object& host) {
  // Created on first use and stored on the host, so every window of one host shares the same
  // watches.
  const rt::Value held = host.field(setting_watchers_field);
  if (!held.is_nil()) return held.as<SettingWatchers>();
  auto made = rt::make<SettingWatchers>();
  host.set_field(setting_watchers_field, made);
  return made;
}

// Whether the value is QLFComponent or a class derived from it.
bool is_component_class(const rt::Value& value) {
  const rt::ObjectRef* object = value.if_object();
  const auto* cls = object ? dynamic_cast<const rt::Class*>(object->get()) : nullptr;
  const rt::Class* component = rt::find_class("QLFComponent");
  // Walks the superclass chain; the answer is false when the value is not a class or QLFComponent
  // is not defined.
  for (; cls && component; cls = cls->superclass())
    if (cls == component) return true;
  return false;
}

// A stored setting and an item's value name the same choice when their texts (a symbol's name)
// are equal in lower case; other values only when equal. Nothing names no choice.
bool same_choice(const rt::Value& item_value, const rt::Value& stored) {
  if (item_value.is_nil() || stored.is_nil()) return false;
  const auto text_of = [](const rt::Value& v) -> std::optional<std::string> {
    if (const std::string* text = v.if_text()) return *text;
    if (const rt::Symbol* symbol = v.if_symbol()) return symbol->name();
    return std::nullopt;
  };
  const auto a = text_of(item_value);
  const auto b = text_of(stored);
  // When either value has no text, plain equality decides, so the text "1" and the number 1
  // compare by value.
  if (!a || !b) return item_value == stored;
  // Compares byte by byte in lower case: the symbol Light matches the text "light", and texts of
  // different lengths never match.
  return std::ranges::equal(*a, *b,
                            [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

rt::Value new_boolean_preference_view(rt::Object&, const rt::Value& key, const rt::DictRef& spec,
                                      const rt::ObjectRef& component) {
  // The tag definitions are stored on the view, so subview can find the checkbox by name.
  const ViewRef view = load_nib("BooleanPreference", rt::dict({{checkbox_name, 101}}));
  auto checkbox = std::dynamic_pointer_cast<Button>(subview(*view, checkbox_name));
  if (!checkbox) throw rt::TypeError("the checkbox of BooleanPreference is no button");
  checkbox->set_title(spec->get(label_key).to_text());
  // The initial state comes from the truth of the stored default.
  checkbox->set_state(component->send("default:", key).truthy() ? platform::NSOnState : platform::NSOffState);
  set_on_click(*checkbox, rt::callable([component, key](rt::Args args) {
    // The first argument is the clicked button; its new on/off state is stored as true or false.
    const bool on = !args.empty() && args[0].as<Button>()->state() == platform::NSOnState;
    return component->send("update_default:", key, on);
  }));
  return view;
}

rt::Value new_list_preference_view(rt::Object&, const rt::Value& key, const rt::DictRef& spec,
                                   const rt::ObjectRef& component) {
  const ViewRef view = load_nib("ListPreference", rt::dict({{popup_button_name, 101}, {label_name, 102}}));
  auto pop_up = std::dynamic_pointer_cast<PopUpButton>(subview(*view, popup_button_name));
  if (!pop_up) throw rt::TypeError("the pop-up button of ListPreference is no pop-up button");
  // The spec names the component operation that answers the menu; a nil menu leaves the pop-up
  // button without one.
  const rt::Value menu = component->send(rt::to_selector(spec->get(list_items_accessor_key)));
  pop_up->set_menu(menu.is_nil() ? nullptr : menu.as<platform::Menu>());
  // Selects the item whose value matches the stored default through same_choice.
  select_value(*pop_up, component->send("default:", key),
               rt::callable([](rt::Args args) { return same_choice(args[0], args[1]); }, "case-insensitive matcher"));
  on_select(*pop_up, rt::callable([component, key](rt::Args args) {
    // Choosing no item stores nil; otherwise the item's represented object is stored.
    const rt::Value value =
        args.empty() || args[0].is_nil() ? rt::Value() : args[0].as<platform::MenuItem>()->represented_object();
    return component->send("update_default:", key, value);
  }));
  auto label = std::dynamic_pointer_cast<platform::TextField>(subview(*view, label_name));
  if (!label) throw rt::TypeError("the label of ListPreference is no text field");
  label->set_string_value(label_text(spec->get(label_key).to_text()));
  return view;
}

rt::Value new_pref_section(rt::Object& host, const rt::Value& argument) {
  // A component class is replaced by the host's registered instance; any other value, such as a
  // WebViewPreferenceExposer instance, is used as it is.
  const rt::Value component = is_component_class(argument) ? host.send("component:", argument) : argument;
  if (component.is_nil()) return {};  // a class the host has not registered: no section
  const rt::ObjectRef& object = component.as_object();
  const rt::Value spec = object->send("defaults_spec");

  std::vector<ViewRef> views;
  // A spec that is not a dictionary yields a section with no setting views.
  if (const rt::DictRef* entries = spec.if_dict()) {
    for (const auto& [key, entry_value] : **entries) {
      const rt::DictRef& entry = entry_value.as_dict();
      const rt::Value preference_spec = entry->get(preference_spec_key);
      const rt::Value type = preference_spec.is_nil() ? rt::Value() : preference_spec.as_dict()->get(view_type_key);
      rt::Value view;
      // Only boolean and list types get a view; any other type, including the web view's text
      // setting, gets the placeholder below.
      if (type == rt::Value(rt::Symbol("boolean")))
        view = host.send("new_boolean_preference_view:", key, preference_spec, component);
      else if (type == rt::Value(rt::Symbol("list")))
        view = host.send("new_list_preference_view:", key, preference_spec, component);
      const rt::Value depends_on = entry->get(depends_on_key);
      // A place without a view has no controls to enable.
      if (depends_on.truthy() && !view.is_nil()) {
        const auto setting_view = view.as<View>();
        const rt::Value client = object->send("client");
        setting_watchers(host)->follow(client.as_object(), depends_on, setting_view);
        enable_controls(*setting_view, client.as_object()->send("default", depends_on).truthy());
      }
      // An empty place shows the placeholder, the first place too, in line with the rows' controls.
      ViewRef shown = view.is_nil() ? nil_view_placeholder() : view.as<View>();
      if (view.is_nil()) set_x(*shown, setting_control_inset);
      views.push_back(std::move(shown));
    }
  }

  const ViewRef section = load_nib("PreferenceSection");
  auto* box = dynamic_cast<Box*>(section.get());
  // The box is titled with the component's class name; a section that is not a box gets no title
  // and holds its views directly.
  if (box) box->set_title(object->rt_class().name());
  View& container = box && box->content_view() ? *box->content_view() : *section;
  // add_view takes the first view apart from the rest; with no views it gets nil and an empty
  // span.
  const auto lay_out = [&] {
    add_view(container, views.empty() ? nullptr : views.front(),
             views.empty() ? std::span<const ViewRef>() : std::span<const ViewRef>(views).subspan(1));
  };
  lay_out();
  // A box sizes itself through its own sizeToFit; any other section uses size_to_fit.
  if (box)
    section->send("sizeToFit");
  else
    size_to_fit(*section);
  lay_out();  // against the section's new size
  return section;
}

rt::Value preference_pane_controllers(rt::Object& host, const rt::Value& mode) {
  const auto pane = [&host](const char* class_name) {
    // Each pane gets the host as its view factory, so its sections come from this host's
    // new_pref_section:.
    return rt::Value(rt::class_named(class_name).new_instance()->send("initWithViewFactory:", host.self_value()));
  };
  rt::ListRef panes = rt::list({pane("GeneralPrefPaneController")});
  // The Prerelease pane is added in dev mode or in any development build.
  if (mode == rt::Value(dev_mode) || development_build()) panes->push(pane("PreviewPrefPaneController"));
  return panes;
}

rt::Value new_pref_window(rt::Object& host, const rt::Value& sender) {
  bool developer = false;
  // A sender whose tag maps to the developer menu symbol opens the developer mode; otherwise the
  // show_preview_prefs default decides.
  if (const rt::ObjectRef* object = sender.if_object(); object && (*object)->responds_to("tag"))
    developer = host.send("to_sym:", (*object)->send("tag")) == rt::Value(rt::Symbol(developer_prefs_tag_symbol));
  if (!developer) developer = host.send("default", rt::Symbol(show_preview_prefs_key)).truthy();
  const rt::Symbol mode = developer ? dev_mode : standard_mode;

  const rt::Value previous = host.field(prefs_window_controller_key);
  // Closing the previous window drops its group of followers before the new group begins.
  if (!previous.is_nil()) previous.as_object()->send("close");

  const auto watchers = setting_watchers(host);
  // Every section built while the panes are made follows in this group.
  const std::uint64_t group = watchers->begin_group();
  rt::Value panes;
  try {
    panes = host.send("preference_pane_controllers:", mode);
  } catch (...) {
    watchers->end_group();
    watchers->drop(group);
    throw;
  }
  watchers->end_group();
  const rt::ObjectRef controller = rt::class_named("PreferencesWindowController").make_instance(panes);
  // Ties the group to the controller, so closing the window releases these views.
  std::dynamic_pointer_cast<PreferencesWindowController>(controller)->watch_for(watchers, group);
  host.set_attribute(prefs_window_controller_key, controller);

  controller->send("showWindow:", host.self_value());
  const rt::Value window = controller->send("window");
  // The window is brought to the front and the application is activated, so the window comes in
  // front of other applications.
  window.as_object()->send("makeKeyAndOrderFront:", host.self_value());
  pe_log(host.self_value(), pref_window_activated_text + window.as_object()->send("frame").to_text());
  return rt::send(rt::Value(platform::App::shared()), "activate");
}

}  // namespace

void SettingWatchers::follow(const rt::ObjectRef& client, const rt::Value& key,
                             const std::shared_ptr<platform::View>& view) {
  const std::string name = key.to_text();
  // Watches of clients that are gone are pruned first, so a later client with the same key gets a
  // watch of its own.
  std::erase_if(watches_, [](const Watch& w) { return w.client.expired(); });
  const bool watched = std::ranges::any_of(
      watches_, [&](const Watch& w) { return w.key == name && same_object(w.client, client.get()); });
  if (!watched) {
    const std::weak_ptr<SettingWatchers> self = std::static_pointer_cast<SettingWatchers>(shared_from_this());
    const rt::Object* client_id = client.get();
    // The callback holds the watchers weakly and uses the client pointer only for identity; the
    // second argument is taken as the new value, and nil when it is missing.
    client->send("watch_default:", key, rt::callable([self, client_id, name](rt::Args args) {
                   if (const auto watchers = self.lock())
                     watchers->changed(client_id, name, args.size() > 1 ? args[1] : rt::Value());
                 }));
    watches_.push_back({client, name});
  }
  // A follower is added even when the watch already exists, tagged with the group that is
  // currently open.
  followers_.push_back({client, name, view, current_});
}

void SettingWatchers::changed(const rt::Object* client, const std::string& key, const rt::Value& value) {
  // Followers whose view or client is gone are pruned on each change.
  std::erase_if(followers_, [](const Follower& f) { return f.view.expired() || f.client.expired(); });
  std::vector<std::shared_ptr<View>> views;
  // The matching views are collected first, so enabling controls cannot disturb the list while it
  // is being walked.
  for (const Follower& f : followers_)
    if (f.key == key && same_object(f.client, client))
      if (auto view = f.view.lock()) views.push_back(std::move(view));
  for (const auto& view : views) enable_controls(*view, value.truthy());
}

void PreferencesWindowController::watch_for(const std::shared_ptr<SettingWatchers>& watchers, std::uint64_t group) {
  watchers_ = watchers;
  group_ = group;
}

void PreferencesWindowController::close() {
  // The group is dropped before the base closes the window; resetting the pointer makes a second
  // close drop nothing.
  if (const auto watchers = watchers_.lock()) watchers->drop(group_);
  watchers_.reset();
  PreferencesWindowControllerBase::close();
}

std::shared_ptr<View> load_nib(const std::string& name, const rt::Value& tag_defs) {
  const rt::ObjectRef controller = rt::class_named("NSViewController").new_instance();
  // A bare NSViewController loads the interface file; asking for its view triggers the loading.
  controller->send("initWithNibName:bundle:", name, rt::Value());
  const auto view = controller->send("view").as<View>();
  // Tag definitions are stored only when they are truthy, so a nil argument leaves the view
  // without them.
  if (tag_defs.truthy()) view->set_attribute(tag_defs_key, tag_defs);
  return view;
}

std::shared_ptr<View> subview(View& view, const rt::Value& tag_or_name) {
  rt::Value tag = tag_or_name;
  // A number is used as the tag itself; any other value is looked up in the view's tag_defs, for
  // example checkbox to 101 for BooleanPreference.
  if (!tag_or_name.is_number()) {
    const rt::Value defs = view.field(tag_defs_key);
    tag = defs.is_nil() ? rt::Value() : defs.as_dict()->get(tag_or_name);
    if (tag.is_nil()) throw rt::RuntimeError(no_tag_defined_text + tag_or_name.to_text());
  }
  View* found = view.view_with_tag(tag.as_int());
  if (!found)
    throw rt::RuntimeError(no_subview_tagged_text + (tag_or_name.is_number() ? std::string() : tag_or_name.to_text()));
  return found->self_view();
}

void init_preferences() {
  rt::class_named("NSBundle")
      .def_class("load_nib:", [](rt::Object&, const std::string& name, std::optional<rt::Value> defs) {
        return load_nib(name, defs.value_or(rt::Value()));
      });

  rt::Class& view = rt::class_named("NSView");
  define_attribute(view, tag_defs_key);
  view.def(
      "subview:",
      [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
        const auto found = subview(rt::receiver<View>(self), args[0]);
        // The closure comes from a second argument or else from the block; when there is one, it
        // is called with the found view.
        const rt::Value closure = args.size() > 1 ? args[1] : block;
        if (!closure.is_nil()) (*rt::callable_from(closure))(found);
        return found;
      },
      rt::Arity::between(1, 2));
  rt::class_named("NSBox").def("size_to_fit", [](Box& self) { self.send("sizeToFit"); });

  rt::Module& preferences = rt::define_module("Preferences");
  preferences.def("new_pref_window:", &new_pref_window);
  preferences.def("preference_pane_controllers:", &preference_pane_controllers);
  preferences.def("new_pref_section:", &new_pref_section);
  preferences.def("new_boolean_preference_view:", &new_boolean_preference_view);
  preferences.def("new_list_preference_view:", &new_list_preference_view);
  preferences.def("handle_Preference_updated_notification:",
                  [](rt::Object& self, const rt::Value&) { return self.send("update_toggle_menu_item"); });
  define_attribute(preferences, prefs_window_controller_key);

  // The constructor takes exactly one argument; anything other than a list gives a controller with
  // no panes.
  rt::define_class_for(typeid(PreferencesWindowController), "PreferencesWindowController",
                       &rt::class_named("PreferencesWindowControllerBase"),
                       [](rt::Class&, rt::Args args) -> rt::ObjectRef {
                         rt::check_arity(args.size(), 1, 1);
                         auto controller = rt::make<PreferencesWindowController>();
                         std::vector<rt::ObjectRef> panes;
                         if (const rt::ListRef* list = args[0].if_list())
                           for (const rt::Value& pane : **list) panes.push_back(pane.as_object());
                         controller->init_with_view_controllers(std::move(panes));
                         return controller;
                       });

  // The panes are defined last, after the classes and operations they rely on.
  init_preference_panes();
}

}  // namespace tessarine
