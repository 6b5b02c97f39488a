/*
 * Tests for the main menu that the AppDelegate builds when sent buildMenu. The test flattens each
 * built menu into one text line per item, depth first, and compares it with the expected layout.
 * Every test runs against a temporary bundle whose name is Testlane and against the shared
 * application. The tests then check which menus the application registers and whether the two menu
 * helpers stay private. They also check that choosing an item sends its action along the responder
 * chain to the delegate.
 */
#include "app/menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/module_order.hpp"
#include "platform/platform.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/startup.hpp"
#include "tests/platform/temp_bundle.hpp"

namespace {

using platform::AppMenu;
using platform::Menu;
using platform::MenuItem;
using rt::Value;

// Not the application's real name, so that the titles show it is read from the bundle.
constexpr const char* app_name = "Testlane";

// Modifier names always come in the order ctrl, alt, shift, cmd. For a mask with the alternate and
// command bits the loop builds "alt+cmd+", and pop_back drops the last '+' to give "alt+cmd". An
// empty mask gives "".
std::string modifier_text(std::uint64_t mask) {
  std::string text;
  const std::pair<std::uint64_t, const char*> names[] = {{platform::NSControlKeyMask, "ctrl+"},
                                                         {platform::NSAlternateKeyMask, "alt+"},
                                                         {platform::NSShiftKeyMask, "shift+"},
                                                         {platform::NSCommandKeyMask, "cmd+"}};
  for (const auto& [bit, name] : names)
    if (mask & bit) text += name;
  if (!text.empty()) text.pop_back();
  return text;
}

// One line per item, depth first: "<menu> | <title> | <action> | '<key>' | <modifiers>", then
// " | submenu <title>" and the submenu's lines; a target or tag would show at the end.
void outline(const std::string& label, const Menu& menu, std::vector<std::string>& lines) {
  for (const auto& item : menu.items()) {
    if (item->is_separator()) {
      lines.push_back(label + " | separator");
      continue;
    }
    // An item with no action shows "-". Items with no key still show their modifier mask, which is
    // why the expected lines show "cmd" next to ''.
    std::string line = label + " | " + item->title() + " | " + (item->action() ? item->action()->name() : "-") +
                       " | '" + item->key_equivalent() + "' | " + modifier_text(item->key_equivalent_modifier_mask());
    if (item->target()) line += " | target";
    if (item->tag() != 0) line += " | tag " + std::to_string(item->tag());
    if (item->submenu()) line += " | submenu " + item->submenu()->title();
    lines.push_back(line);
    // After its own line, an item with a submenu adds the submenu's lines, labelled with the
    // submenu's title.
    if (item->submenu()) outline(item->submenu()->title(), *item->submenu(), lines);
  }
}

// Top-level items are labelled "main", so an outline of any menu, even a lone submenu, starts its
// lines with "main |".
std::vector<std::string> outline(const Menu& main_menu) {
  std::vector<std::string> lines;
  outline("main", main_menu, lines);
  return lines;
}

// Null when no item has that title. Callers that dereference the result rely on the menu being
// there.
std::shared_ptr<Menu> submenu_titled(const Menu& menu, const std::string& title) {
  const auto item = menu.item_with_title(title);
  return item ? item->submenu() : nullptr;
}

class MenuTest : public ::testing::Test {
 protected:
  // The module initialisers run once for the whole suite, in the order the application uses, so
  // that AppDelegate and its menu methods exist.
  static void SetUpTestSuite() {
    platform::init_platform();
    rt::run_initialisers(hitherlane::module_order());
  }

  // The bundle's CFBundleName is Testlane, so every title that names the application shows where
  // the name comes from.
  platform::TempBundle bundle{
      platform::xml_plist(std::string("<dict><key>CFBundleName</key><string>") + app_name + "</string></dict>")};
  // This is declared after bundle, and members are set up in order of declaration, so
  // bundle.path() is ready. The environment has an empty desktop and uses the temporary bundle as
  // the main bundle.
  platform::TaskEnvironment env{{.desktop = {}, .main_bundle = bundle.path()}};
  std::shared_ptr<platform::App> app = platform::App::shared();
  // Each test gets a new delegate, so mainMenu fields and singleton methods do not carry over
  // between tests.
  rt::ObjectRef delegate = rt::class_named("AppDelegate").new_instance();

  // Each call sends buildMenu again and returns a new main menu.
  std::shared_ptr<Menu> build() { return delegate->send("buildMenu").as<Menu>(); }
};

TEST_F(MenuTest, TheMainMenuHoldsEveryMenuWithItsItemsInOrder) {
  // The Services item's submenu has an empty title, hence "submenu " with nothing after it, and no
  // lines follow because that menu holds no items.
  const std::vector<std::string> expected = {
      "main | Testlane | - | '' | cmd | submenu Testlane",
      "Testlane | About Testlane | orderFrontStandardAboutPanel: | '' | cmd",
      "Testlane | separator",
      "Testlane | Preferences | openPreferences: | ',' | cmd",
      "Testlane | separator",
      "Testlane | Services | - | '' | cmd | submenu ",
      "Testlane | separator",
      "Testlane | Hide Testlane | hide: | 'h' | cmd",
      "Testlane | Hide Others | hideOtherApplications: | 'H' | alt+cmd",
      "Testlane | Show All | unhideAllApplications: | '' | cmd",
      "Testlane | separator",
      "Testlane | Quit Testlane | terminate: | 'q' | cmd",
      "main | File | - | '' | cmd | submenu File",
      "File | New | newDocument: | 'n' | cmd",
      "File | Open\u2026 | openDocument: | 'o' | cmd",
      "File | separator",
      "File | Close | performClose: | 'w' | cmd",
      "File | Save\u2026 | saveDocument: | 's' | cmd",
      "File | Revert to Saved | revertDocumentToSaved: | '' | cmd",
      "File | separator",
      "File | Page Setup\u2026 | runPageLayout: | 'P' | cmd",
      "File | Print\u2026 | printDocument: | 'p' | cmd",
      "main | Edit | - | '' | cmd | submenu Edit",
      "Edit | Undo | undo: | 'z' | cmd",
      "Edit | Redo | redo: | 'Z' | cmd",
      "Edit | separator",
      "Edit | Cut | cut: | 'x' | cmd",
      "Edit | Copy | copy: | 'c' | cmd",
      "Edit | Paste | paste: | 'v' | cmd",
      "Edit | Paste and Match Style | pasteAsPlainText: | 'V' | alt+cmd",
      "Edit | Delete | delete: | '' | cmd",
      "Edit | Select All | selectAll: | 'a' | cmd",
      "main | Format | - | '' | cmd | submenu Format",
      "Format | Font | - | '' | cmd | submenu Font",
      "Font | Show Fonts | orderFrontFontPanel: | 't' | cmd",
      "Font | Bold | addFontTrait: | 'b' | cmd",
      "Font | Italic | addFontTrait: | 'i' | cmd",
      "Font | Underline | underline: | 'u' | cmd",
      "Font | separator",
      "Font | Bigger | modifyFont: | '+' | cmd",
      "Font | Smaller | modifyFont: | '-' | cmd",
      "Format | Text | - | '' | cmd | submenu Text",
      "Text | Align Left | alignLeft: | '{' | cmd",
      "Text | Center | alignCenter: | '|' | cmd",
      "Text | Justify | alignJustified: | '' | cmd",
      "Text | Align Right | alignRight: | '}' | cmd",
      "Text | separator",
      "Text | Show Ruler | toggleRuler: | '' | cmd",
      "Text | Copy Ruler | copyRuler: | 'c' | ctrl+cmd",
      "Text | Paste Ruler | pasteRuler: | 'v' | ctrl+cmd",
      "main | View | - | '' | cmd | submenu View",
      "View | Show Toolbar | toggleToolbarShown: | 't' | alt+cmd",
      "View | Customize Toolbar\u2026 | runToolbarCustomizationPalette: | '' | cmd",
      "main | Window | - | '' | cmd | submenu Window",
      "Window | Minimize | performMiniaturize: | 'm' | cmd",
      "Window | Zoom | performZoom: | '' | cmd",
      "Window | separator",
      "Window | Bring All To Front | arrangeInFront: | '' | cmd",
      "main | Help | - | '' | cmd | submenu Help",
      "Help | Testlane Help | showHelp: | '?' | cmd",
  };

  EXPECT_EQ(outline(*build()), expected);
}

TEST_F(MenuTest, TheApplicationGetsTheMainServicesWindowsAndHelpMenus) {
  const auto main_menu = build();
  // The Services menu sits inside the Testlane application menu, not at the top level.
  const auto services = submenu_titled(*submenu_titled(*main_menu, app_name), "Services");

  EXPECT_EQ(delegate->field("mainMenu"), Value(main_menu));
  EXPECT_EQ(app->main_menu(), Value(main_menu));
  ASSERT_NE(services, nullptr);
  // Services is built empty. The application's services registration points to this same empty
  // menu.
  EXPECT_EQ(services->number_of_items(), 0);
  EXPECT_EQ(platform::app_menu(*app, AppMenu::services), services);
  EXPECT_EQ(platform::app_menu(*app, AppMenu::windows), submenu_titled(*main_menu, "Window"));
  EXPECT_EQ(platform::app_menu(*app, AppMenu::help), submenu_titled(*main_menu, "Help"));
  // The windowsMenu message answers the same Window submenu as the platform lookup.
  EXPECT_EQ(app->send("windowsMenu"), Value(submenu_titled(*main_menu, "Window")));
}

TEST_F(MenuTest, BuildingAgainReplacesEveryMenu) {
  const auto first = build();
  const auto second = build();

  // The second build makes new Menu objects; the pointers differ even though the outlines match.
  EXPECT_NE(first, second);
  EXPECT_EQ(outline(*second), outline(*first));
  EXPECT_EQ(delegate->field("mainMenu"), Value(second));
  EXPECT_EQ(app->main_menu(), Value(second));
  // Every registration (the main menu, services, windows and help) follows the newest build, not
  // the first.
  EXPECT_EQ(platform::app_menu(*app, AppMenu::services),
            submenu_titled(*submenu_titled(*second, app_name), "Services"));
  EXPECT_EQ(platform::app_menu(*app, AppMenu::windows), submenu_titled(*second, "Window"));
  EXPECT_EQ(platform::app_menu(*app, AppMenu::help), submenu_titled(*second, "Help"));
}

TEST_F(MenuTest, TheMenuOperationsAreBuildMenuAndTwoPrivateHelpers) {
  EXPECT_TRUE(delegate->responds_to("buildMenu"));
  // addMenu: and createMenu: are found only when private methods are included, and public_send
  // refuses them with NoMethodError.
  for (const char* selector : {"addMenu:", "createMenu:"}) {
    EXPECT_FALSE(delegate->responds_to(selector)) << selector;
    EXPECT_TRUE(delegate->responds_to(selector, true)) << selector;
    const Value args[] = {Value("Extra")};
    EXPECT_THROW(delegate->public_send(selector, args), rt::NoMethodError) << selector;
  }
}

TEST_F(MenuTest, CreateMenuFillsItsMenuThroughTheFillerGivenAsArgumentOrBlock) {
  // The filler gets the new submenu as its first argument and adds one item to it through the same
  // message that the menu code uses.
  const auto filler = rt::callable(
      [](rt::Args args) { rt::send(args[0], "addItemWithTitle:action:keyEquivalent:", "Extra Item", "extra:", "e"); });

  const auto by_argument = delegate->send("createMenu:", "Extra", filler).as<MenuItem>();
  // The filler is passed once as a trailing argument and once as a block, and both must give the
  // same result.
  const auto by_block = delegate->send_with_block("createMenu:", filler, "Extra").as<MenuItem>();
  // With no filler, createMenu: still makes the item and an empty submenu.
  const auto empty = delegate->send("createMenu:", "Empty").as<MenuItem>();

  for (const auto& item : {by_argument, by_block}) {
    EXPECT_EQ(item->title(), "Extra");
    EXPECT_FALSE(item->action());
    EXPECT_EQ(item->key_equivalent(), "");
    ASSERT_NE(item->submenu(), nullptr);
    EXPECT_EQ(item->submenu()->title(), "Extra");
    // The label is "main" because the submenu is outlined on its own, not because the item is in
    // the main menu.
    EXPECT_EQ(outline(*item->submenu()), std::vector<std::string>{"main | Extra Item | extra: | 'e' | cmd"});
    // The item that createMenu: makes belongs to no menu until addMenu: places it.
    EXPECT_EQ(item->menu(), nullptr);
  }
  EXPECT_EQ(empty->submenu()->number_of_items(), 0);
  // A title is required; calling with no arguments raises ArgumentError.
  EXPECT_THROW(delegate->send("createMenu:"), rt::ArgumentError);
}

TEST_F(MenuTest, AddMenuAppendsTheNewItemToTheMainMenu) {
  const auto main_menu = build();
  const auto item = delegate->send("addMenu:", "Extra").as<MenuItem>();

  // addMenu: appends after the menus that buildMenu made, so the new item comes last in the main
  // menu.
  EXPECT_EQ(main_menu->items().back(), item);
  EXPECT_EQ(item->submenu()->title(), "Extra");
}

TEST_F(MenuTest, PerformingAnItemSendsItsActionAlongTheResponderChain) {
  // The delegate becomes the application's delegate, so it is on the responder chain and hears
  // applicationWillTerminate:.
  app->set_delegate(delegate);
  std::vector<Value> preferences_senders;
  std::vector<Value> terminations;
  // Each recorder becomes a method body that stores its first argument, the sender, and answers
  // nil.
  const auto record_into = [](std::vector<Value>& into) {
    return [&into](rt::Object&, rt::Args args, const Value&) {
      into.push_back(args[0]);
      return Value();
    };
  };
  delegate->define_singleton_method("applicationWillTerminate:", record_into(terminations));
  const auto application_menu = submenu_titled(*build(), app_name);
  // Gives the position of the item with that title in the application menu, because items are
  // performed by index.
  const auto index_of = [&](const char* title) {
    const auto& items = application_menu->items();
    return std::find(items.begin(), items.end(), application_menu->item_with_title(title)) - items.begin();
  };

  // Nothing handles "openPreferences:" yet: choosing the item sends nothing and raises nothing.
  EXPECT_FALSE(application_menu->perform_action_for_item_at_index(index_of("Preferences")));

  delegate->define_singleton_method("openPreferences:", record_into(preferences_senders));
  EXPECT_TRUE(application_menu->perform_action_for_item_at_index(index_of("Preferences")));
  // The sender that openPreferences: receives is the menu item itself.
  EXPECT_EQ(preferences_senders, std::vector<Value>{Value(application_menu->item_with_title("Preferences"))});

  // "terminate:" reaches the application itself, which tells its delegate.
  EXPECT_TRUE(application_menu->perform_action_for_item_at_index(index_of("Quit Testlane")));
  // Exactly one termination notice reaches the delegate.
  EXPECT_EQ(terminations.size(), 1u);
}

}  // namespace
