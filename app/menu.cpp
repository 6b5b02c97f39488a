/*
 * Builds the main menu from tables of rows and exposes the building steps on AppDelegate.
 * build_menu first stores an empty main menu in the delegate's mainMenu field. Each add_menu call
 * then makes a titled submenu through create_menu, fills it, and appends its item to the menu it
 * reads back from that field, so the field must be set before any add_menu runs. The services,
 * windows and help submenus are also registered with the shared application.
 */
#include "app/menu.hpp"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/bundle.hpp"
#include "runtime/class.hpp"

namespace hitherlane {
namespace {

using platform::Menu;
using platform::MenuItem;
using platform::NSAlternateKeyMask;
using platform::NSCommandKeyMask;
using platform::NSControlKeyMask;

constexpr const char* main_menu_field = "mainMenu";
// Used both as the title of a row with no action and as the title item_with_title looks up to
// attach the services submenu, so the two uses agree only through this one constant.
constexpr const char* services_title = "Services";

// Fills a new menu; empty for a menu without items.
using MenuFiller = std::function<void(Menu&)>;

// One row of a menu's table: an item with title, action and key equivalent; the empty row is a
// separator.
struct ItemRow {
  std::string title;
  const char* action = nullptr;
  const char* key = "";
  std::uint64_t modifiers = NSCommandKeyMask;
};
// Only the title decides a separator: add_items emits one for any row whose title is empty,
// whatever its action or key.
const ItemRow separator{};
constexpr std::uint64_t command_option = NSCommandKeyMask | NSAlternateKeyMask;
constexpr std::uint64_t command_control = NSCommandKeyMask | NSControlKeyMask;

void add_items(Menu& menu, std::initializer_list<ItemRow> rows) {
  for (const ItemRow& row : rows) {
    if (row.title.empty()) {
      menu.add_item(MenuItem::separator());
      continue;
    }
    // A null action becomes no selector rather than a symbol made from a null pointer; the
    // Services row takes this path.
    const auto action = row.action ? std::optional<rt::Symbol>(row.action) : std::nullopt;
    // The mask is set on every titled item, so a row that gives only a key still gets Command: "q"
    // gives Command-Q, while Hide Others gets Command and Option with "H".
    menu.add_item_with_title(row.title, action, row.key)->set_key_equivalent_modifier_mask(row.modifiers);
  }
}

// createMenu:
std::shared_ptr<MenuItem> create_menu(const std::string& title, const MenuFiller& fill) {
  auto menu = rt::make<Menu>(title);
  // The filler runs before the menu is attached to its item, so it starts from an empty menu; an
  // empty filler leaves the menu without items.
  if (fill) fill(*menu);
  auto item = rt::make<MenuItem>(title, std::nullopt, "");
  item->set_submenu(menu);
  return item;
}

// addMenu:
std::shared_ptr<MenuItem> add_menu(rt::Object& delegate, const std::string& title, const MenuFiller& fill) {
  auto item = create_menu(title, fill);
  // Reads the main menu back from the delegate rather than taking it as an argument, so build_menu
  // must have set the field first.
  delegate.field(main_menu_field).as<Menu>()->add_item(item);
  return item;
}

void fill_application_menu(Menu& menu, const std::string& name) {
  add_items(menu, {{"About " + name, "orderFrontStandardAboutPanel:"},
                   separator,
                   {"Preferences", "openPreferences:", ","},
                   separator,
                   {services_title},
                   separator,
                   {"Hide " + name, "hide:", "h"},
                   {"Hide Others", "hideOtherApplications:", "H", command_option},
                   {"Show All", "unhideAllApplications:"},
                   separator,
                   {"Quit " + name, "terminate:", "q"}});
  // The Services item is found by the title its row gave it. The fresh, empty submenu is handed to
  // the application as its services menu.
  auto services = rt::make<Menu>();
  menu.item_with_title(services_title)->set_submenu(services);
  platform::set_app_menu(*platform::App::shared(), platform::AppMenu::services, services);
}

void fill_file_menu(Menu& menu) {
  add_items(menu, {{"New", "newDocument:", "n"},
                   {"Open\u2026", "openDocument:", "o"},
                   separator,
                   {"Close", "performClose:", "w"},
                   {"Save\u2026", "saveDocument:", "s"},
                   {"Revert to Saved", "revertDocumentToSaved:"},
                   separator,
                   {"Page Setup\u2026", "runPageLayout:", "P"},
                   {"Print\u2026", "printDocument:", "p"}});
}

void fill_edit_menu(Menu& menu) {
  add_items(menu, {{"Undo", "undo:", "z"},
                   {"Redo", "redo:", "Z"},
                   separator,
                   {"Cut", "cut:", "x"},
                   {"Copy", "copy:", "c"},
                   {"Paste", "paste:", "v"},
                   {"Paste and Match Style", "pasteAsPlainText:", "V", command_option},
                   {"Delete", "delete:"},
                   {"Select All", "selectAll:", "a"}});
}

void fill_font_menu(Menu& menu) {
  add_items(menu, {{"Show Fonts", "orderFrontFontPanel:", "t"},
                   {"Bold", "addFontTrait:", "b"},
                   {"Italic", "addFontTrait:", "i"},
                   {"Underline", "underline:", "u"},
                   separator,
                   {"Bigger", "modifyFont:", "+"},
                   {"Smaller", "modifyFont:", "-"}});
}

void fill_text_menu(Menu& menu) {
  add_items(menu, {{"Align Left", "alignLeft:", "{"},
                   {"Center", "alignCenter:", "|"},
                   {"Justify", "alignJustified:"},
                   {"Align Right", "alignRight:", "}"},
                   separator,
                   {"Show Ruler", "toggleRuler:"},
                   {"Copy Ruler", "copyRuler:", "c", command_control},
                   {"Paste Ruler", "pasteRuler:", "v", command_control}});
}

void fill_view_menu(Menu& menu) {
  add_items(menu, {{"Show Toolbar", "toggleToolbarShown:", "t", command_option},
                   {"Customize Toolbar\u2026", "runToolbarCustomizationPalette:"}});
}

void fill_window_menu(Menu& menu) {
  add_items(menu, {{"Minimize", "performMiniaturize:", "m"},
                   {"Zoom", "performZoom:"},
                   separator,
                   {"Bring All To Front", "arrangeInFront:"}});
}

// The filler of a message (title, filler): its second argument, or its block when it has none;
// either may be nil. Checks the number of arguments.
MenuFiller filler_of(rt::Args args, const rt::Value& block) {
  rt::check_arity(args.size(), 1, 2);
  // A second argument wins over the block even when it is nil. For example, addMenu:("X", nil)
  // given together with a block yields an empty menu, and the block is never called.
  const rt::Value filler = args.size() > 1 ? args[1] : block;
  if (filler.is_nil()) return {};
  // The callable receives the menu's own runtime value, so it fills the same menu object that
  // create_menu then attaches to the item.
  return [callable = filler.as_callable()](Menu& menu) { (*callable)(menu.self_value()); };
}

}  // namespace

std::shared_ptr<Menu> build_menu(rt::Object& delegate) {
  auto main_menu = rt::make<Menu>();
  // Set before any add_menu, because each one appends to the menu it reads from this field; a
  // second build replaces the stored menu.
  delegate.set_field(main_menu_field, main_menu);
  const std::string name = platform::Bundle::main()->object_for_info_key(platform::bundle_name_key).to_text();
  const auto application = platform::App::shared();

  add_menu(delegate, name, [&](Menu& menu) { fill_application_menu(menu, name); });
  add_menu(delegate, "File", fill_file_menu);
  add_menu(delegate, "Edit", fill_edit_menu);
  // Font and Text are made with create_menu, not add_menu, so they never land in the main menu;
  // the Format filler then adds their items, which makes them submenus of Format.
  const auto font = create_menu("Font", fill_font_menu);
  const auto text = create_menu("Text", fill_text_menu);
  add_menu(delegate, "Format", [&](Menu& menu) {
    menu.add_item(font);
    menu.add_item(text);
  });
  add_menu(delegate, "View", fill_view_menu);
  const auto window = add_menu(delegate, "Window", fill_window_menu);
  // Registered from the returned item's submenu, which is the same menu fill_window_menu
  // populated.
  platform::set_app_menu(*application, platform::AppMenu::windows, window->submenu());
  const auto help = add_menu(delegate, "Help", [&](Menu& menu) {
    add_items(menu, {{name + " Help", "showHelp:", "?"}});
  });
  platform::set_app_menu(*application, platform::AppMenu::help, help->submenu());

  application->set_main_menu(main_menu);
  return main_menu;
}

void init_menu() {
  rt::Class& delegate = rt::define_class("AppDelegate");
  delegate.def("buildMenu", [](rt::Object& self) { return build_menu(self); });
  delegate.define_method(
      "addMenu:",
      [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
        const MenuFiller fill = filler_of(args, block);
        return add_menu(self, args[0].as_text(), fill);
      },
      rt::Arity::between(1, 2), rt::Visibility::private_);
  delegate.define_method(
      "createMenu:",
      [](rt::Object&, rt::Args args, const rt::Value& block) -> rt::Value {
        const MenuFiller fill = filler_of(args, block);
        return create_menu(args[0].as_text(), fill);
      },
      rt::Arity::between(1, 2), rt::Visibility::private_);
}

}  // namespace hitherlane
