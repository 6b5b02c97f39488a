/*
 * Defines the runtime classes of the preferences panes and two objects that describe settings. A
 * pane's `preference_views` names component classes (the Developer pane, a new
 * WebViewPreferenceExposer) and asks the pane's factory, through `new_pref_section:`, for one
 * section of each. `initWithViewFactory:` then places the sections that come back: in a single
 * column for most panes, or in the fixed places of the General pane's existing view. The factory
 * must be set before `preference_views` runs, because `preference_views` reads it. Each exposer
 * answers a `defaults_spec` dictionary whose entries pair a view spec with a postflight callable.
 */
#include "tessarine/misc/osx/preference_panes.hpp"

#include <memory>
#include <string>
#include <vector>

#include "platform/system_image.hpp"
#include "platform/view.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/app/osx/defaults_access.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"
#include "tessarine/ui/view_controller.hpp"

namespace tessarine {
namespace {

using platform::View;
using ViewRef = std::shared_ptr<View>;

// These keys name the parts of a setting entry; `new_pref_section:` in preferences.cpp reads the
// same preference_spec, view_type and label keys.
const rt::Symbol preference_spec_key("preference_spec");
const rt::Symbol view_type_key("view_type");
const rt::Symbol label_key("label");
const rt::Symbol postflight_key("postflight");
const rt::Symbol boolean_type("boolean");
const rt::Symbol text_type("text");
const rt::Symbol focus_input_field_key("handle_focus_input_field");
const rt::Symbol inspector_key("inspector");

// The space above, between and below the General pane's sections.
constexpr double section_spacing = 16;

// The names of the components whose sections a pane shows, top to bottom.
const std::vector<const char*> general_components = {"DefaultBrowserHandler", "BrowserDispatch"};
// Sections appear in this order, minus any class that is not defined or that the host has not
// registered.
const std::vector<const char*> preview_components = {"HotkeyHandler", "WindowPreferenceExposer", "ContextLoader"};

// The base of the panes. It holds its view factory weakly: the factory (the host) holds the window
// controller that holds the panes.
class PreferencePane : public CorvelViewController {
 public:
  // Answers nil once the host has gone, because lock then yields an empty pointer.
  rt::Value factory() const { return rt::Value(factory_.lock()); }
  // Both `initWithViewFactory:` versions call this before `preference_views`, since sections_of
  // reads the factory.
  void set_factory(const rt::Value& factory) { factory_ = factory.as_object(); }

 private:
  std::weak_ptr<rt::Object> factory_;
};

// A pane's sections: the factory's section of each component that it builds one for.
rt::ListRef sections_of(rt::Object& pane, const std::vector<rt::Value>& components) {
  // A reference dynamic_cast throws std::bad_cast if the pane is not a PreferencePane.
  const rt::Value factory = dynamic_cast<PreferencePane&>(pane).factory();
  rt::ListRef sections = rt::list();
  for (const rt::Value& component : components) {
    // The factory answers nil for a component class the host has not registered, so the list can
    // be shorter than `components` but keeps their order.
    const rt::Value section = rt::send(factory, "new_pref_section:", component);
    if (!section.is_nil()) sections->push(section);
  }
  return sections;
}

// Names with no defined class are dropped before the factory is asked; if one of the three preview
// names were undefined, at most two sections would come back.
rt::ListRef sections_of_classes(rt::Object& pane, const std::vector<const char*>& names) {
  std::vector<rt::Value> classes;
  for (const char* name : names)
    if (rt::Class* cls = rt::find_class(name)) classes.emplace_back(cls->self());
  return sections_of(pane, classes);
}

// Builds an entry shaped as {preference_spec: {view_type, label}, postflight}, the shape that
// new_pref_section: and update_default: read.
rt::DictRef setting(const rt::Symbol& type, const char* label, rt::Value postflight) {
  return rt::dict({{preference_spec_key, rt::dict({{view_type_key, type}, {label_key, label}})},
                   {postflight_key, std::move(postflight)}});
}

// The controller's view; one without a view has nothing to arrange.
ViewRef view_of(CorvelViewController& self) {
  if (ViewRef view = self.view()) return view;
  // Raised rather than answering nil, so callers can dereference the view directly.
  throw rt::RuntimeError(self.description() + " has no view");
}

rt::Value init_with_view(CorvelViewController& self, const ViewRef& view) {
  // Initialises as a view controller with no interface file (nil name and bundle), then installs
  // the given view; it answers the receiver so the call works as an initialiser.
  self.send("initWithNibName:bundle:", rt::Value(), rt::Value());
  self.send("setView:", view);
  tree(*view);  // the subtree goes to standard output; `tree` answers nothing for the log line
  pe_log(self.self_value(), "set " + self.self_value().to_text() + "'s view " + rt::Value(view).to_text() + ": ");
  return self.self_value();
}

rt::Value init_pane_with_view_factory(PreferencePane& self, const rt::Value& factory) {
  // The factory is stored first because the `preference_views` call below reaches it through
  // sections_of.
  self.set_factory(factory);
  const ViewRef container = new_view(0, 0, 0, 0);
  // The container starts at zero size and takes its size from its sections through size_to_fit
  // below; the mask lets it stretch with its superview.
  container->set_translates_autoresizing_mask_into_constraints(false);
  container->set_autoresizing_mask(platform::NSViewWidthSizable | platform::NSViewHeightSizable);
  const rt::Value sections = self.send("preference_views");
  std::vector<ViewRef> views;
  for (const rt::Value& section : *sections.as_list()) views.push_back(section.as<View>());
  // A pane without sections stays empty rather than getting add_view:'s default view.
  if (!views.empty()) add_view(*container, views.front(), std::span<const ViewRef>(views).subspan(1));
  // Arranging comes before sizing, so size_to_fit measures the column that results.
  arrange_single_column(*container);
  size_to_fit(*container);
  // Hands the finished container to GenericViewController's initWithView:, which sets it as the
  // pane's view and answers the pane.
  return self.send("initWithView:", container);
}

// The General pane's places, each as high as its section, stacked from the top with even space
// around them; the view takes the height of the stack. Places without a section are hidden.
void stack_places(View& view, const std::vector<ViewRef>& sections) {
  // Worked example: sections 40 and 60 high give height 16+56+76 = 148 and top 132; place 0 gets
  // origin y 92 and height 40, top drops to 76, and place 1 gets origin y 16 and height 60,
  // leaving 16 below it.
  const double width = view.frame().size.width;
  double height = section_spacing;
  for (const auto& section : sections) height += section->frame().size.height + section_spacing;
  view.set_frame_size({width, height});
  double top = height - section_spacing;
  // The view may have more places than sections; the extra places are hidden and keep their
  // frames.
  for (std::size_t place = 0; place < view.subviews().size(); ++place) {
    View& room = *view.subviews()[place];
    room.set_hidden(place >= sections.size());
    if (place >= sections.size()) continue;
    const double section_height = sections[place]->frame().size.height;
    room.set_frame({{0, top - section_height}, {width, section_height}});
    top -= section_height + section_spacing;
  }
}

rt::Value init_general_pane_with_view_factory(PreferencePane& self, const rt::Value& factory) {
  // Unlike the other panes, this one keeps the view it already has after plain init, and view_of
  // raises if there is none.
  self.send("init");
  self.set_factory(factory);
  const ViewRef view = view_of(self);
  const rt::Value sections = self.send("preference_views");
  std::vector<ViewRef> section_views;
  for (const rt::Value& section : *sections.as_list()) section_views.push_back(section.as<View>());
  // Raised before any layout, so a view with too few places is left unchanged; the message gives
  // how many places there are.
  if (section_views.size() > view->subviews().size())
    throw rt::ArgumentError("GeneralPrefPane has no place for section " + std::to_string(view->subviews().size()));
  // The places get their frames first, so each section is added into a place that is already the
  // section's height.
  stack_places(*view, section_views);
  for (std::size_t place = 0; place < section_views.size(); ++place) {
    add_view(*view->subviews()[place], section_views[place]);
    centre_horizontal(*section_views[place]);
  }
  return self.self_value();
}

// Runs each time the pane is about to appear, so sections whose sizes changed are arranged again
// and the view is sized to them.
void pane_will_appear(CorvelViewController& self) {
  const ViewRef view = view_of(self);
  arrange_single_column(*view);
  size_to_fit(*view);
  tree(*view);
  pe_log(self.self_value(), self.self_value().to_text() + resized_view_text);
}

// Each (name, value) pair becomes a zero-argument singleton method that answers the value's text;
// for example, the pair ("title", 3) makes `title` answer "3". The text is taken when the method
// is defined, so later changes to the value are not seen.
void def_properties(rt::Object& self, const rt::ListRef& pairs) {
  for (const rt::Value& pair : *pairs) {
    const rt::ListRef& name_and_value = pair.as_list();
    // Any pair that is not two long raises, and the methods already defined from earlier pairs
    // stay.
    if (name_and_value->size() != 2) throw rt::ArgumentError("def_properties: takes (name, value) pairs");
    const std::string name = (*name_and_value)[0].to_text();
    const std::string value = (*name_and_value)[1].to_text();
    self.define_singleton_method(rt::Symbol(name), [name, value](rt::Object& pane, rt::Args args, const rt::Value&) {
      rt::check_arity(args.size(), 0, 0);
      pe_trace(pane.self_value(), name + will_return_text + value);
      return rt::Value(value);
    });
  }
}

// The identifier serves both as the pane's identifier and as its toolbar label; all three panes
// share the base's toolbar image.
void define_pane(rt::Class& base, const char* class_name, const char* identifier,
                 const std::function<rt::ListRef(rt::Object&)>& preference_views) {
  rt::Class& pane = rt::define_class(class_name, &base);
  pane.def("identifier", [identifier](rt::Object&) { return std::string(identifier); });
  pane.def("toolbarItemLabel", [identifier](rt::Object&) { return std::string(identifier); });
  pane.def("preference_views", [preference_views](rt::Object& self) { return preference_views(self); });
}

// For example, the key inspector becomes "WebViewPreferenceExposer.inspector".
rt::Value web_view_setting_key(const rt::Value& key) {
  return std::string(web_view_settings_name) + "." + key.to_text();
}

}  // namespace

void init_preference_panes() {
  // The classes are defined in dependency order: each superclass exists before its subclass, and
  // the General pane class exists before its initialiser is replaced.
  rt::Class& generic = rt::define_class("GenericViewController", &rt::class_named("PEViewController"));
  generic.def("initWithView:", &init_with_view);

  rt::Class& base = rt::define_class<PreferencePane>("PreferencePaneViewController", &generic);
  base.def("factory", &PreferencePane::factory);
  base.def("initWithViewFactory:", &init_pane_with_view_factory);
  base.def("toolbarItemImage",
           [](rt::Object&) { return platform::image_named(platform::NSImageNamePreferencesGeneral); });
  base.def("viewWillAppear", &pane_will_appear);
  base.def("def_properties:", &def_properties);

  define_pane(base, "GeneralPrefPaneController", "General",
              [](rt::Object& self) { return sections_of_classes(self, general_components); });
  rt::Class& general = rt::class_named("GeneralPrefPaneController");
  // Replaces the initWithViewFactory: that the General pane would otherwise inherit from the base.
  general.def("initWithViewFactory:", &init_general_pane_with_view_factory);
  general.def("viewWillAppear", [](rt::Object&) {});  // the interface file's layout stays
  define_pane(base, "PreviewPrefPaneController", "Prerelease",
              [](rt::Object& self) { return sections_of_classes(self, preview_components); });
  define_pane(base, "DeveloperPrefPaneController", "Developer", [](rt::Object& self) {
    return sections_of(self, {rt::Value(rt::class_named("WebViewPreferenceExposer").new_instance())});
  });

  rt::Class& window_exposer = rt::define_class("WindowPreferenceExposer", &rt::class_named("QLFComponent"));
  window_exposer.def("on_setup", [](rt::Object&) {});
  // Answers "ViewerWindowController" for a missing or nil key, and "ViewerWindowController.<key>"
  // otherwise.
  window_exposer.def("full_key:", [](rt::Object&, std::optional<rt::Value> key) {
    std::string name = viewer_window_settings_name;
    if (key && !key->is_nil()) name += "." + key->to_text();
    return name;
  });
  window_exposer.def("defaults_spec", [](rt::Object& self) {
    // The postflight holds the exposer weakly, so it does not keep the exposer alive and answers
    // nil once the exposer is gone.
    const std::weak_ptr<rt::Object> weak_self = self.self();
    const auto postflight = rt::callable([weak_self](rt::Args args) {
      const auto exposer = weak_self.lock();
      if (!exposer) return rt::Value();
      // A truthy first argument picks handle_focus_input_field:; no argument or a falsy one picks
      // handle_hide_input_field:.
      const bool focus = !args.empty() && args[0].truthy();
      const rt::Value wc = rt::send(exposer->send("client"), "wc");
      return rt::send(wc, focus ? "handle_focus_input_field:" : "handle_hide_input_field:", rt::Value(exposer));
    });
    return rt::dict({{focus_input_field_key, setting(boolean_type, "Input Field", postflight)}});
  });

  // The web view's settings: no component, so it reads and stores them itself.
  rt::Class& web_view_exposer = rt::define_class("WebViewPreferenceExposer");
  web_view_exposer.def("on_setup", [](rt::Object&) {});
  web_view_exposer.def("defaults_spec", [](rt::Object&) {
    // A postflight that does nothing, so an update only stores the value.
    const auto nothing = rt::callable([](rt::Args) {});
    return rt::dict({{inspector_key, setting(boolean_type, "Web Inspector", nothing)},
                     {rt::Symbol(user_agent_key), setting(text_type, "User Agent String", nothing)}});
  });
  web_view_exposer.def("default:",
                       [](rt::Object&, const rt::Value& key) { return read_default(web_view_setting_key(key)); });
  web_view_exposer.def("update_default:", [](rt::Object& self, const rt::Value& key, const rt::Value& value) {
    write_default(web_view_setting_key(key), value);
    // The value is stored first; a key with no entry in defaults_spec runs no postflight.
    const rt::Value entry = self.send("defaults_spec").as_dict()->get(key);
    const rt::Value postflight = entry.is_nil() ? rt::Value() : entry.as_dict()->get(postflight_key);
    if (postflight.truthy()) (*rt::callable_from(postflight))(value);
  });
}

}  // namespace tessarine
