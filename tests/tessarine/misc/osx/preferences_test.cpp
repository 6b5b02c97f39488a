/*
 * Drives the preferences window through the support header's host: each test opens the window with
 * new_pref_window:, takes the host's PreferencesWindowController and inspects the General pane's
 * view tree. It clicks and chooses through mouse events sent in window coordinates, then reads
 * back what was written to the scratch user defaults. The fixture's members are built in order,
 * scratch settings before the host, and destroyed in reverse, so the host never outlives the
 * settings folder. Other tests cover section layout, the rule for the Prerelease pane, watch
 * counts across reopening, tag lookup errors, duplicated drawing and pixels written to PNG files.
 */
#include "tessarine/misc/osx/preferences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/drawing.hpp"
#include "platform/event.hpp"
#include "platform/log_sinks.hpp"
#include "platform/sheet.hpp"
#include "platform/window.hpp"
#include "preferences_support.hpp"
#include "runtime/errors.hpp"
#include "tessarine/sysint/notification_center.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"
#include "tessarine/ui/view_controller.hpp"

namespace {

using namespace prefs_test;
using platform::Box;
using platform::Button;
using platform::PopUpButton;
using platform::TextField;
using platform::View;
using tessarine::PreferencesWindowController;

// The controls of one setting view, by the tags of the interface files.
template <class T>
std::shared_ptr<T> tagged(View& view, std::int64_t tag) {
  // view_with_tag answers a raw pointer, and self_view gives the shared pointer the cast needs. A
  // missing tag or a view of another class both give nullptr.
  View* found = view.view_with_tag(tag);
  return found ? std::dynamic_pointer_cast<T>(found->self_view()) : nullptr;
}

// The setting views of the section in the General pane's place, top to bottom.
std::vector<std::shared_ptr<View>> setting_views(View& general_view, std::size_t place) {
  // Each subview of the General pane is a place whose first subview is its section Box; a place no
  // component fills has no subviews and gives an empty list. at() throws when place is past the
  // last place.
  const auto& sections = general_view.subviews().at(place)->subviews();
  if (sections.empty()) return {};
  auto box = std::dynamic_pointer_cast<Box>(sections.front());
  if (!box) return {};
  auto views = box->content_view()->subviews();
  // The highest origin.y comes first, because y grows upward here. For example, rows at y 40 and y
  // 0 come out as [40, 0], top to bottom.
  std::ranges::sort(views, [](const auto& a, const auto& b) { return a->frame().origin.y > b->frame().origin.y; });
  return views;
}

// A click as the window server delivers it: down and up at the point, in window coordinates.
void click_at(const std::shared_ptr<platform::AppWindow>& window, rt::Point point) {
  // The down and the up go to the same point, making one whole click on the view under it.
  platform::send_event(platform::Event::mouse(platform::NSLeftMouseDown, point, window));
  platform::send_event(platform::Event::mouse(platform::NSLeftMouseUp, point, window));
}
void click(const std::shared_ptr<platform::AppWindow>& window, View& view) {
  // The centre in the view's own coordinates is converted with a null target, which gives window
  // coordinates, the space the events use.
  click_at(window, view.convert_point_to_view({view.frame().size.width / 2, view.frame().size.height / 2}, nullptr));
}
// Opens the pop-up with a press on it and releases the mouse on the item's row.
void choose(const std::shared_ptr<platform::AppWindow>& window, PopUpButton& pop_up, std::int64_t index) {
  // The press at the pop-up's centre opens its menu, and the release at menu_item_location(index)
  // picks that row, so index 1 is the second item.
  const rt::Point on_button =
      pop_up.convert_point_to_view({pop_up.frame().size.width / 2, pop_up.frame().size.height / 2}, nullptr);
  platform::send_event(platform::Event::mouse(platform::NSLeftMouseDown, on_button, window));
  platform::send_event(platform::Event::mouse(platform::NSLeftMouseUp, pop_up.menu_item_location(index), window));
}

// Answers the message of an rt::Exception the action raises, or "(nothing raised)", so a missing
// raise fails the comparison with a readable value; exceptions of other types pass through.
std::string raised_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const rt::Exception& e) {
    return e.message();
  }
  return "(nothing raised)";
}

class PreferencesTest : public ::testing::Test {
 protected:
  // Sends the sender, nil by default, then reads the controller the host keeps, so each call
  // answers the controller of the latest opening.
  std::shared_ptr<PreferencesWindowController> open(const Value& sender = {}) {
    host->send("new_pref_window:", sender);
    return host->send("prefs_window_controller").as<PreferencesWindowController>();
  }
  static std::shared_ptr<View> view_of(const rt::ObjectRef& pane) { return pane->send("view").as<View>(); }
  std::shared_ptr<View> general_view(PreferencesWindowController& controller) {
    // The General pane is taken as the first view controller; every layout check below depends on
    // that order.
    return view_of(controller.view_controllers().at(0));
  }

  // Declared first so the scratch folder and reset defaults exist before new_host runs, and are
  // torn down only after the host is gone.
  ScratchSettings settings;
  platform::TaskEnvironment env;
  rt::ObjectRef host = new_host();
};

TEST_F(PreferencesTest, WindowShowsEachComponentsSettingsAndWritesChangesBack) {
  // Stored before opening so the controls start from these values: the checkbox off, and the
  // browser in lower case.
  store("DefaultBrowserHandler.active", false);
  store("DefaultBrowserHandler.browser", "safari");
  store("BrowserDispatch.new_window", true);
  // The capture begins before opening, so it records the line the window writes when it is
  // activated.
  platform::LogCapture capture;
  const auto controller = open();

  ASSERT_EQ(controller->view_controllers().size(), 1u);
  EXPECT_EQ(controller->view_controllers()[0]->send("identifier"), Value("General"));
  const auto window = controller->window();
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(window->content_view(), general_view(*controller));
  // The expected line is pref_window_activated_text followed by the window frame's text, and it
  // must match a captured line exactly.
  const std::string activated = tessarine::pref_window_activated_text + Value(window->frame()).to_text();
  const auto lines = capture.texts(platform::LogSink::terminal);
  EXPECT_TRUE(std::ranges::find(lines, activated) != lines.end()) << activated;
  EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& line) {
    return line.find(tessarine::no_frame_view_text) != std::string::npos;
  })) << "the General pane's file connects its frame view";
  // Each section is titled with its component's name, the sections evenly spaced from the top.
  const auto& places = general_view(*controller)->subviews();
  // The cast yields null when a place's first subview is not a Box, and the assertion below
  // catches that.
  const auto section = [&](std::size_t i) { return std::dynamic_pointer_cast<Box>(places.at(i)->subviews().at(0)); };
  ASSERT_TRUE(section(0) && section(1));
  EXPECT_EQ(section(0)->title(), "DefaultBrowserHandler");
  EXPECT_EQ(section(1)->title(), "BrowserDispatch");
  // top_of and bottom_of convert a view's top and bottom edges to window y. The checks demand one
  // positive spacing above the first section, between the two sections and below the second.
  const auto top_of = [](View& view) { return view.convert_point_to_view({0, view.frame().size.height}, nullptr).y; };
  const auto bottom_of = [](View& view) { return view.convert_point_to_view({0, 0}, nullptr).y; };
  const double above = general_view(*controller)->frame().size.height - top_of(*section(0));
  const double between = bottom_of(*section(0)) - top_of(*section(1));
  const double below = bottom_of(*section(1));
  EXPECT_GT(above, 0);
  EXPECT_DOUBLE_EQ(between, above);
  EXPECT_DOUBLE_EQ(below, above);

  // DefaultBrowserHandler: a checkbox, then the browser list under it, off while the checkbox is.
  const auto handler = setting_views(*general_view(*controller), 0);
  ASSERT_EQ(handler.size(), 2u);
  // Both rows give their control tag 101, so the class asked for is what tells the checkbox from
  // the pop-up.
  const auto checkbox = tagged<Button>(*handler[0], 101);
  const auto pop_up = tagged<PopUpButton>(*handler[1], 101);
  ASSERT_TRUE(checkbox && pop_up);
  EXPECT_EQ(checkbox->title(), "Handle web links");
  EXPECT_EQ(checkbox->state(), platform::NSOffState);
  EXPECT_EQ(tagged<TextField>(*handler[1], 102)->string_value(), "Browser:");
  // The stored text and the item differ only in letter case.
  EXPECT_EQ(pop_up->title_of_selected_item(), "Safari") << "the stored 'safari' selects the item 'Safari'";
  EXPECT_FALSE(pop_up->is_enabled());

  // The list is still disabled here, so this choice must leave the stored "safari" untouched.
  choose(window, *pop_up, 1);
  EXPECT_EQ(stored("DefaultBrowserHandler.browser"), Value("safari")) << "a disabled list takes no choice";
  // Turning the checkbox on stores true, and through the watch on DefaultBrowserHandler.active it
  // enables the list that depends on it.
  click(window, *checkbox);
  EXPECT_EQ(stored("DefaultBrowserHandler.active"), Value(true));
  EXPECT_TRUE(pop_up->is_enabled()) << "the list follows the setting it depends on";
  choose(window, *pop_up, 1);
  EXPECT_EQ(stored("DefaultBrowserHandler.browser"), Value("Chrome"));
  choose(window, *pop_up, 2);
  // The third item's represented object is the symbol firefox, so what is stored is "firefox", not
  // the item's title "Firefox".
  EXPECT_EQ(stored("DefaultBrowserHandler.browser"), Value("firefox")) << "a symbol value is stored as its text";
  click(window, *checkbox);
  EXPECT_EQ(stored("DefaultBrowserHandler.active"), Value(false));
  EXPECT_FALSE(pop_up->is_enabled());

  // BrowserDispatch: its settings in the order they are described, the text setting's place held
  // by the placeholder.
  const auto dispatch = setting_views(*general_view(*controller), 1);
  ASSERT_EQ(dispatch.size(), 3u);
  EXPECT_EQ(tagged<Button>(*dispatch[0], 101)->title(), "Open in a new window");
  EXPECT_EQ(tagged<Button>(*dispatch[0], 101)->state(), platform::NSOnState);
  const auto placeholder = std::dynamic_pointer_cast<TextField>(dispatch[1]);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->string_value(), "nil view!");
  EXPECT_EQ(placeholder->frame().origin.x, tagged<Button>(*dispatch[0], 101)->frame().origin.x)
      << "in line with the rows' controls";
  EXPECT_EQ(tagged<Button>(*dispatch[2], 101)->title(), "Bring the browser forward");
  click(window, *tagged<Button>(*dispatch[2], 101));
  EXPECT_EQ(stored("BrowserDispatch.activate"), Value(true));
  click(window, *tagged<Button>(*dispatch[0], 101));
  EXPECT_EQ(stored("BrowserDispatch.new_window"), Value(false));
}

TEST_F(PreferencesTest, SectionStacksItsSettingsFromTheTopInsideTheSizedBox) {
  // new_pref_section: builds one component's section directly, with no window opened.
  const auto section = host->send("new_pref_section:", Value(browser_dispatch().self())).as<Box>();
  ASSERT_TRUE(section);
  const auto& views = section->content_view()->subviews();
  // The view count must stay at the spec's three entries, even though layout runs twice.
  ASSERT_EQ(views.size(), 3u) << "the second pass does not add the views again";
  const double top = section->content_view()->frame().size.height;
  // The first view's top meets the content's top, each later view's top meets the previous view's
  // bottom, and the last ends at 0. So the rows touch with no gaps, and the content height is the
  // sum of their heights.
  EXPECT_DOUBLE_EQ(views[0]->frame().origin.y + views[0]->frame().size.height, top);
  for (std::size_t i = 1; i < views.size(); ++i)
    EXPECT_DOUBLE_EQ(views[i]->frame().origin.y + views[i]->frame().size.height, views[i - 1]->frame().origin.y);
  EXPECT_DOUBLE_EQ(views.back()->frame().origin.y, 0) << "the box fits its settings";
  // The box encloses them with its margins and its title band.
  const rt::Size content = section->content_view()->frame().size, margins = section->content_view_margins();
  // Worked example: content of 200×90 with margins of 5×5 and a title band of 17 gives a box of
  // 210×117.
  EXPECT_EQ(section->frame().size, (rt::Size{content.width + 2 * margins.width,
                                             content.height + 2 * margins.height + section->title_band_height()}));
}

TEST_F(PreferencesTest, DeveloperModeAddsThePrereleasePane) {
  // Makes a bare button carrying only the given tag, used as the sender of new_pref_window:.
  auto tagged_button = [](std::int64_t tag) {
    auto button = rt::make<Button>(rt::Rect{});
    button->set_tag(tag);
    return Value(button);
  };
  // Prerelease is listed when the stored setting is true or 0, or when the sender's tag is
  // developer_tag, which the host's to_sym: maps to menu_item_prefs_DEV. Nil or false with any
  // other sender gives General alone, and a sender with no tag counts like another item.
  const struct {
    const char* what;
    Value sender;
    Value show_preview_prefs;
    std::vector<const char*> panes;
  } cases[] = {
      {"no sender, no setting", Value(), Value(), {"General"}},
      {"setting false", Value(), false, {"General"}},
      {"setting true", Value(), true, {"General", "Prerelease"}},
      {"setting 0 counts as true", Value(), 0, {"General", "Prerelease"}},
      {"developer item, setting false", tagged_button(developer_tag), false, {"General", "Prerelease"}},
      {"other item, no setting", tagged_button(7), Value(), {"General"}},
      {"other item, setting true", tagged_button(7), true, {"General", "Prerelease"}},
      {"sender without tag", Value("text"), Value(), {"General"}},
  };
  for (const auto& c : cases) {
    // Every case stores its setting, nil included, before opening again, so no case sees the
    // previous one's value.
    store(tessarine::show_preview_prefs_key, c.show_preview_prefs);
    const auto controller = open(c.sender);
    std::vector<std::string> identifiers;
    for (const auto& pane : controller->view_controllers()) identifiers.push_back(pane->send("identifier").to_text());
    EXPECT_EQ(identifiers, std::vector<std::string>(c.panes.begin(), c.panes.end())) << c.what;
  }
}

TEST_F(PreferencesTest, OpeningAgainClosesThePreviousWindowAndLeavesOneWatchPerSetting) {
  store("DefaultBrowserHandler.active", false);
  const auto first = open();
  const auto first_window = first->window();
  const auto first_list = tagged<PopUpButton>(*setting_views(*general_view(*first), 0)[1], 101);
  // Five more openings after the first, six windows in all, each one opened while the previous one
  // is showing.
  for (int i = 0; i < 5; ++i) open();
  const auto last = host->send("prefs_window_controller").as<PreferencesWindowController>();
  EXPECT_NE(last, first);
  const auto windows = platform::application_windows();
  EXPECT_TRUE(std::ranges::find(windows, first_window) == windows.end()) << "the first window was closed";
  // watch_count counts the watch_default: sends the host receives; it stays 1 after six openings,
  // so the setting is watched once.
  EXPECT_EQ(host->field("watch_count"), Value(1)) << "one watch of the setting, however often the window opens";

  const auto last_list = tagged<PopUpButton>(*setting_views(*general_view(*last), 0)[1], 101);
  // The change reaches the last window's list through the single watch. The first window's list
  // stays disabled because that window was closed.
  store("DefaultBrowserHandler.active", true);
  EXPECT_TRUE(last_list->is_enabled());
  EXPECT_FALSE(first_list->is_enabled()) << "a closed window's views no longer follow the setting";

  // Once the last window is closed, changing the setting leaves its list as it was, and opening
  // again asks for no new watch.
  last->send("close");
  store("DefaultBrowserHandler.active", false);
  EXPECT_TRUE(last_list->is_enabled()) << "closing the window lets its views go from the watch";
  open();
  EXPECT_EQ(host->field("watch_count"), Value(1));

  // The host, its window controller and its panes hold no one another in a circle.
  const std::weak_ptr<PreferencesWindowController> held =
      host->send("prefs_window_controller").as<PreferencesWindowController>();
  // The weak pointer expires only when nothing else holds the controller, so any reference cycle
  // among the host, its controller and its panes would fail this check.
  host.reset();
  EXPECT_TRUE(held.expired()) << "the window controller goes with the host";
}

TEST_F(PreferencesTest, AComponentClassTheHostHasNotRegisteredGivesNoSection) {
  rt::Class& unregistered = component_class("UnregisteredPrefsComponent", [](rt::Class& cls) {
    cls.def("defaults_spec", [](rt::Object&) { return rt::dict({{Symbol("on"), entry("boolean", "On")}}); });
  });
  // A component class never sent register: gives nil from new_pref_section:, however its spec is
  // written.
  EXPECT_TRUE(host->send("new_pref_section:", Value(unregistered.self())).is_nil());

  // A host with only BrowserDispatch: its section takes the General pane's first place.
  host = host_class().new_instance();
  host->send("register:", Value(browser_dispatch().self()), Value());
  const auto controller = open();
  const auto view = general_view(*controller);
  EXPECT_EQ(setting_views(*view, 0).size(), 3u);
  EXPECT_TRUE(view->subviews()[1]->subviews().empty());
}

TEST_F(PreferencesTest, ListSelectsTheStoredValueIgnoringLetterCase) {
  // component: answers the host's registered instance of the class. Its spec is read here so each
  // list view is built from the same description the window uses.
  const rt::Value component = host->send("component:", Value(default_browser_handler().self()));
  const rt::Value spec = component.as_object()->send("defaults_spec");
  const rt::Value browser_spec = spec.as_dict()->get(Symbol("browser")).as_dict()->get(Symbol("preference_spec"));
  // Stored text is matched against the items' values regardless of letter case. An unknown name,
  // nil or a non-text value leaves no item selected.
  const struct {
    Value stored;
    const char* selected;  // nullptr: none
  } cases[] = {
      {"Safari", "Safari"}, {"SAFARI", "Safari"}, {"chrome", "Chrome"}, {"FireFox", "Firefox"},
      {"Opera", nullptr},   {Value(), nullptr},   {7, nullptr},
  };
  for (const auto& c : cases) {
    store("DefaultBrowserHandler.browser", c.stored);
    // A fresh list view is built for each case, so its selection comes only from the value stored
    // just before it.
    const auto view = host->send("new_list_preference_view:", Symbol("browser"), browser_spec, component).as<View>();
    const auto selected = tagged<PopUpButton>(*view, 101)->selected_item();
    if (c.selected) {
      ASSERT_TRUE(selected) << c.stored.inspect();
      EXPECT_EQ(selected->title(), c.selected) << c.stored.inspect();
    } else {
      EXPECT_FALSE(selected) << c.stored.inspect();
    }
  }
}

TEST_F(PreferencesTest, SubviewFindsPartsByNameOrTagAndSaysWhatIsMissing) {
  const Value bundle(rt::class_named("NSBundle").self());
  // defs maps names to tags. ghost's tag 7 is defined, but the interface file has no view carrying
  // it.
  const auto defs = rt::dict({{Symbol("popup_button"), 101}, {Symbol("label"), 102}, {Symbol("ghost"), 7}});
  const auto view = rt::send(bundle, "load_nib:", "ListPreference", defs).as<View>();
  EXPECT_EQ(view->send("tag_defs"), Value(defs));
  EXPECT_TRUE(view->send("subview:", Symbol("popup_button")).as<PopUpButton>());
  Value given;
  // subview: also accepts a tag directly, and an optional callable that is handed the found
  // subview.
  const Value label = view->send("subview:", 102, rt::callable([&](rt::Args args) { given = args[0]; }));
  EXPECT_TRUE(label.as<TextField>());
  EXPECT_EQ(given, label) << "the closure gets the subview";

  // An undefined name and a defined tag with no view raise different messages. A bare integer with
  // no view leaves nothing after "tagged ", since no name belongs to it.
  EXPECT_EQ(raised_message([&] { view->send("subview:", Symbol("missing")); }), "no tag defined for missing");
  EXPECT_EQ(raised_message([&] { view->send("subview:", Symbol("ghost")); }), "no subview tagged ghost");
  EXPECT_EQ(raised_message([&] { view->send("subview:", 7); }), "no subview tagged ");
  // Loaded without defs, the view answers nil tag_defs, so any lookup by name fails.
  const auto plain = rt::send(bundle, "load_nib:", "BooleanPreference").as<View>();
  EXPECT_TRUE(plain->send("tag_defs").is_nil());
  EXPECT_EQ(raised_message([&] { plain->send("subview:", Symbol("checkbox")); }), "no tag defined for checkbox");
}

TEST_F(PreferencesTest, PreferenceUpdatedNotificationUpdatesTheToggleItem) {
  // The handler answers "toggled", which is what the host's update_toggle_menu_item returns, and
  // the call counts one toggle update.
  EXPECT_EQ(host->send("handle_Preference_updated_notification:", Value()), Value("toggled"));
  // Watched as the kit's start-up watches it: the module's handler is found by its name.
  tessarine::watch_notification(*host, "Preference_updated_notification");
  // Once watched, the notification sent from the host reaches the same handler a second time,
  // making toggle_updates 2.
  tessarine::send_notification(Value(host), "Preference_updated_notification", Value(), Value());
  EXPECT_EQ(host->field("toggle_updates"), Value(2));
}

TEST_F(PreferencesTest, ADuplicateOfAPaneDrawsTheSamePixels) {
  store("DefaultBrowserHandler.active", true);
  store("DefaultBrowserHandler.browser", "Chrome");
  const auto controller = open();
  View& pane = *general_view(*controller);
  const auto copy = tessarine::duplicate(pane);
  ASSERT_TRUE(copy);
  // Renders a view into a bitmap the size of its bounds, using the caching-display calls, so that
  // two drawings can be compared pixel by pixel.
  const auto drawn = [](View& view) {
    auto rep = platform::bitmap_for_caching_display(view, view.bounds());
    platform::cache_display(view, view.bounds(), *rep);
    return rep;
  };
  const auto original = drawn(pane), copied = drawn(*copy);
  ASSERT_EQ(copied->pixels_wide(), original->pixels_wide());
  ASSERT_EQ(copied->pixels_high(), original->pixels_high());
  // differing counts positions whose colours differ, and marked counts non-zero pixels in the
  // original. Two blank drawings would show no differences, so the second count catches that case.
  int differing = 0, marked = 0;
  for (int x = 0; x < original->pixels_wide(); ++x)
    for (int y = 0; y < original->pixels_high(); ++y) {
      if (original->color_at(x, y) != copied->color_at(x, y)) ++differing;
      if (original->color_at(x, y) != 0) ++marked;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(marked, 1000) << "the pane draws its sections";
}

TEST_F(PreferencesTest, BoxSizeToFitEnclosesItsContent) {
  auto box = rt::make<Box>(rt::Rect{{5, 5}, {300, 300}});
  box->content_view()->add_subview(rt::make<View>(rt::Rect{{20, 30}, {100, 40}}));
  box->content_view()->add_subview(rt::make<View>(rt::Rect{{50, 100}, {100, 40}}));
  box->send("size_to_fit");
  // The subviews span x 20 to 150 and y 30 to 140, a union of 130×110. Two 5-point margins are
  // added to each dimension, the title band to the height, and the origin stays at 5,5.
  EXPECT_EQ(box->frame(), (rt::Rect{{5, 5}, {130 + 10, 110 + 10 + platform::box_title_band_height}}));
}

// Writes the window to the file named by HITHERLANE_PREFERENCES_PNG, else preferences_window.png
// beside the test program, for a person to look at.
TEST_F(PreferencesTest, WindowDrawsToAPngFile) {
  store("DefaultBrowserHandler.active", true);
  store("DefaultBrowserHandler.browser", "Chrome");
  const auto controller = open();
  const auto window = controller->window();

  // The environment variable decides the output path when set; otherwise the file goes in the
  // directory of the running program, found through /proc/self/exe.
  const char* wanted = std::getenv("HITHERLANE_PREFERENCES_PNG");
  const std::filesystem::path path =
      wanted ? std::filesystem::path(wanted)
             : std::filesystem::read_symlink("/proc/self/exe").parent_path() / "preferences_window.png";
  // Removed first, so a file left by an earlier run cannot pass the read-back below.
  std::filesystem::remove(path);
  platform::write_window_png(*window, path.string());

  // The file's pixels, y counting from the top row.
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << path;
  cairo_surface_flush(png);
  const int height = cairo_image_surface_get_height(png);
  EXPECT_EQ(cairo_image_surface_get_width(png), static_cast<int>(window->frame().size.width));
  EXPECT_EQ(height, static_cast<int>(window->frame().size.height));
  // PNG rows count from the top while window y counts from the bottom, so the row is height − 1 −
  // y; with a height of 400, y 0 reads row 399. The mask drops the top byte, keeping the colour
  // channels.
  const auto pixel = [&](rt::Point point) {
    const unsigned char* row = cairo_image_surface_get_data(png) +
                               cairo_image_surface_get_stride(png) * (height - 1 - static_cast<int>(point.y));
    return reinterpret_cast<const std::uint32_t*>(row)[static_cast<int>(point.x)] & 0xFFFFFF;
  };
  const auto section = general_view(*controller)->subviews()[0]->subviews()[0];
  const rt::Point corner = section->convert_point_to_view({0, 0}, nullptr);
  const rt::Size size = section->frame().size;
  // A point on the left edge, halfway up, must be border grey, and a point 3 below the section's
  // bottom must be the window background.
  EXPECT_EQ(pixel({corner.x, corner.y + size.height / 2}), 0x999999u) << "the section's border";
  EXPECT_EQ(pixel({corner.x + size.width / 2, corner.y - 3}), 0xECECECu) << "the window's background under it";

  // Dark pixels in a region of a view (x, y, width, height in its own coordinates).
  const auto dark_pixels = [&](View& view, int x0, int y0, int width, int h) {
    const rt::Point origin = view.convert_point_to_view({0, 0}, nullptr);
    int dark = 0;
    for (int x = x0; x < x0 + width; ++x)
      for (int y = y0; y < y0 + h; ++y)
        if ((pixel({origin.x + x, origin.y + y}) & 0xFF) < 0x60) ++dark;
    return dark;
  };
  const auto handler = setting_views(*general_view(*controller), 0);
  // The label stands right-aligned against its pop-up.
  EXPECT_GT(dark_pixels(*tagged<TextField>(*handler[1], 102), 88, 0, 60, 18), 10) << "the label 'Browser:'";
  EXPECT_EQ(dark_pixels(*tagged<TextField>(*handler[1], 102), 0, 0, 60, 18), 0) << "nothing at its left";
  EXPECT_GT(dark_pixels(*tagged<Button>(*handler[0], 101), 5, 5, 9, 9), 5) << "the mark of the checkbox that is on";
  // The title bar's title, centred, and the toolbar's pane button under it.
  const int top = height - 1;
  const auto dark_at = [&](int x0, int y0, int w, int h) {
    int dark = 0;
    for (int x = x0; x < x0 + w; ++x)
      for (int y = y0; y < y0 + h; ++y)
        if ((pixel({double(x), double(y)}) & 0xFF) < 0x60) ++dark;
    return dark;
  };
  const int middle = static_cast<int>(window->frame().size.width / 2);
  // A 60-wide strip centred in the window, 18 to 4 rows below the top edge, where the title bar's
  // text sits.
  EXPECT_GT(dark_at(middle - 30, top - 18, 60, 14), 20) << "the title 'General'";
  const auto toolbar = window->toolbar_view();
  ASSERT_TRUE(toolbar);
  const rt::Point item = toolbar->subviews().at(0)->convert_point_to_view({0, 0}, nullptr);
  EXPECT_GT(dark_at(static_cast<int>(item.x) + 10, static_cast<int>(item.y) + 2, 52, 12), 20) << "the label 'General'";
  cairo_surface_destroy(png);

  // The confirmation sheet over the window, hanging from the bottom of the toolbar.
  const char* wanted_sheet = std::getenv("HITHERLANE_PREFERENCES_SHEET_PNG");
  const std::filesystem::path sheet_path =
      wanted_sheet ? std::filesystem::path(wanted_sheet) : path.parent_path() / "preferences_sheet.png";
  // The presenter mixes in DialogPresenter. Its view method reaches the window through a weak
  // pointer, so the presenter never keeps the window alive.
  const rt::ObjectRef presenter = rt::define_class("PreferencesSheetPresenter").new_instance();
  presenter->rt_class().include(*rt::find_module("DialogPresenter"));
  const std::weak_ptr<platform::AppWindow> weak_window = window;
  presenter->define_singleton_method(
      "view", [weak_window](rt::Object&, rt::Args, const Value&) { return Value(weak_window.lock()->content_view()); });
  presenter->send_with_block("show_sheet:", Value(rt::callable([](rt::Args) { return Value(); })),
                             "Make Chrome the default browser?");
  const auto sheet = platform::attached_sheet(*window);
  ASSERT_TRUE(sheet);
  const rt::Rect content = window->content_rect_for_frame_rect(window->frame());
  // The sheet's top edge must meet the top of the window's content rect.
  EXPECT_EQ(sheet->frame().origin.y + sheet->frame().size.height, content.origin.y + content.size.height);
  std::filesystem::remove(sheet_path);
  platform::write_window_png(*window, sheet_path.string());
  // png is reassigned, so pixel and dark_at now read the sheet image, which must have the same
  // height used by pixel's row arithmetic.
  png = cairo_image_surface_create_from_png(sheet_path.c_str());  // read by `pixel` from here on
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << sheet_path;
  cairo_surface_flush(png);
  EXPECT_EQ(cairo_image_surface_get_height(png), height);
  // The sheet's message and its OK button, where the sheet lies in the window.
  const rt::Point sheet_at{sheet->frame().origin.x - window->frame().origin.x,
                           sheet->frame().origin.y - window->frame().origin.y};
  const auto in_sheet = [&](View& view) {
    const rt::Point at = view.convert_point_to_view({0, 0}, nullptr);
    return rt::Point{sheet_at.x + at.x, sheet_at.y + at.y};
  };
  // Every subview of the sheet's content, inset by 2 on each side, must show more than 10 dark
  // pixels.
  for (const auto& view : sheet->content_view()->subviews()) {
    const rt::Point at = in_sheet(*view);
    EXPECT_GT(dark_at(static_cast<int>(at.x) + 2, static_cast<int>(at.y) + 2,
                      static_cast<int>(view->frame().size.width) - 4, static_cast<int>(view->frame().size.height) - 4),
              10)
        << view->description() << " shows over the window";
  }
  cairo_surface_destroy(png);
  // The sheet is ended after both images are written, detaching it from the window.
  platform::end_sheet(window, sheet);
}

}  // namespace
