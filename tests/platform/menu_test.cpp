/*
 * Exercises the menu classes both through runtime messages, such as initWithTitle:, and through
 * the C++ Menu and MenuItem API. The checks cover defaults, ownership, descriptions and action
 * dispatch. MenuTest gives each test a TaskEnvironment and the shared App, while MenuActionTest
 * builds a new environment for each case so every dispatch starts from a fresh application.
 * Menu::perform_action_for_item_at_index sends the item's action to the first of the item's
 * target, the application and the application's delegate that responds, with the item as sender.
 * An exception thrown by that receiver reaches the shared ExceptionHandler rather than the caller.
 */
#include "platform/menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception_handler.hpp"
#include "platform/task_environment.hpp"
#include "recorder.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

using rt::Value;

class MenuTest : public ::testing::Test {
 protected:
  TaskEnvironment env;
  // Members initialise in declaration order, so this is fetched after env exists. The tests expect
  // this application to start with no menus.
  std::shared_ptr<App> app = App::shared();

  // Builds an NSMenu purely through messages, new_instance then initWithTitle:, and returns the
  // object that init answers.
  static rt::ObjectRef new_menu(const char* title) {
    return rt::class_named("NSMenu").new_instance()->send("initWithTitle:", title).as_object();
  }
};

TEST_F(MenuTest, ModifierMasksHaveThePlatformsValues) {
  // Each constant is a single distinct bit (131072 is 2^17), so masks combine with bitwise or, as
  // the description test does.
  EXPECT_EQ(NSShiftKeyMask, 131072u);
  EXPECT_EQ(NSControlKeyMask, 262144u);
  EXPECT_EQ(NSAlternateKeyMask, 524288u);
  EXPECT_EQ(NSCommandKeyMask, 1048576u);
}

TEST_F(MenuTest, ANewItemHasItsTitleActionAndKeyAndThePlatformsDefaults) {
  const rt::ObjectRef item = rt::class_named("NSMenuItem")
                                 .new_instance()
                                 ->send("initWithTitle:action:keyEquivalent:", "Quit", rt::Symbol("terminate:"), "q")
                                 .as_object();

  EXPECT_EQ(item->send("title"), Value("Quit"));
  EXPECT_EQ(item->send("action"), Value(rt::Symbol("terminate:")));
  EXPECT_EQ(item->send("keyEquivalent"), Value("q"));
  // A new item defaults to the Command modifier. It has no target, tag 0, no submenu, and no menu
  // until it is added to one.
  EXPECT_EQ(item->send("keyEquivalentModifierMask"), Value(std::int64_t{NSCommandKeyMask}));
  EXPECT_TRUE(item->send("target").is_nil());
  EXPECT_EQ(item->send("tag"), Value(0));
  EXPECT_FALSE(item->send("hasSubmenu").truthy());
  EXPECT_TRUE(item->send("submenu").is_nil());
  EXPECT_FALSE(item->send("isSeparatorItem").truthy());
  EXPECT_TRUE(item->send("menu").is_nil());
}

TEST_F(MenuTest, AnActionIsASelectorGivenAsSymbolOrName) {
  auto item = rt::make<MenuItem>();
  // Each case pairs what setAction: is given with what action then answers. A symbol is kept, a
  // string becomes a symbol, and both an empty string and nil clear the action.
  const struct {
    Value given;
    Value action;
  } cases[] = {
      {Value(rt::Symbol("copy:")), Value(rt::Symbol("copy:"))},
      {Value("paste:"), Value(rt::Symbol("paste:"))},
      {Value(""), Value()},
      {Value(), Value()},
  };
  for (const auto& c : cases) {
    item->send("setAction:", c.given);
    EXPECT_EQ(item->send("action"), c.action) << c.given.inspect();
  }
  // An integer is neither a symbol, a string nor nil, so the setter raises TypeError instead of
  // converting it.
  EXPECT_THROW(item->send("setAction:", 7), rt::TypeError);
}

TEST_F(MenuTest, SeparatorItemsAreNewEachTimeWithoutTitleOrAction) {
  rt::Class& cls = rt::class_named("NSMenuItem");
  const Value first = cls.send("separatorItem");
  const Value second = cls.send("separatorItem");

  // separatorItem makes a new item on each call, so each separator can belong to its own menu.
  EXPECT_NE(first, second);
  EXPECT_TRUE(rt::send(first, "isSeparatorItem").truthy());
  EXPECT_EQ(rt::send(first, "title"), Value(""));
  EXPECT_TRUE(rt::send(first, "action").is_nil());
}

TEST_F(MenuTest, AMenuKeepsItsItemsInOrderAndFindsThemByTitle) {
  const rt::ObjectRef menu = new_menu("Edit");
  const Value cut = menu->send("addItemWithTitle:action:keyEquivalent:", "Cut", "cut:", "x");
  const Value separator = rt::class_named("NSMenuItem").send("separatorItem");
  menu->send("addItem:", separator);
  const Value copy = menu->send("addItemWithTitle:action:keyEquivalent:", "Copy", "copy:", "c");
  // A second item with the same title. itemWithTitle: below answers the first match, copy, not
  // second_copy.
  const Value second_copy = menu->send("addItemWithTitle:action:keyEquivalent:", "Copy", "copy:", "");

  EXPECT_EQ(menu->send("title"), Value("Edit"));
  EXPECT_EQ(menu->send("numberOfItems"), Value(4));
  EXPECT_EQ(menu->send("itemArray"), Value(rt::list({cut, separator, copy, second_copy})));
  // items answers the same list as itemArray.
  EXPECT_EQ(menu->send("items"), menu->send("itemArray"));
  EXPECT_EQ(menu->send("itemAtIndex:", 2), copy);
  EXPECT_EQ(menu->send("itemWithTitle:", "Copy"), copy);
  EXPECT_TRUE(menu->send("itemWithTitle:", "Paste").is_nil());
  EXPECT_EQ(rt::send(cut, "menu"), Value(menu));
  // The valid indexes are 0 to 3; index 4 and negative indexes raise rt::Exception instead of
  // answering nil.
  EXPECT_THROW(menu->send("itemAtIndex:", 4), rt::Exception);
  EXPECT_THROW(menu->send("itemAtIndex:", -1), rt::Exception);
}

TEST_F(MenuTest, AnItemIsInOneMenuOnly) {
  const rt::ObjectRef edit = new_menu("Edit");
  const rt::ObjectRef other = new_menu("Other");
  const Value cut = edit->send("addItemWithTitle:action:keyEquivalent:", "Cut", "cut:", "x");

  // Adding an item that already belongs to a menu raises, even when it is added to its own menu
  // again, and neither menu's count changes.
  EXPECT_THROW(other->send("addItem:", cut), rt::Exception);
  EXPECT_THROW(edit->send("addItem:", cut), rt::Exception);
  EXPECT_EQ(other->send("numberOfItems"), Value(0));
  EXPECT_EQ(edit->send("numberOfItems"), Value(1));
  EXPECT_EQ(rt::send(cut, "menu"), Value(edit));
}

TEST_F(MenuTest, SubmenusAreSetOnTheItem) {
  const rt::ObjectRef main = new_menu("");
  const rt::ObjectRef file = new_menu("File");
  // Value() as the action gives an item with no action, which is enough for an item that only
  // holds a submenu.
  const Value item = main->send("addItemWithTitle:action:keyEquivalent:", "File", Value(), "");

  // setSubmenu:forItem: on the menu stores the submenu on the item, and setSubmenu: with nil on
  // the item clears it again.
  main->send("setSubmenu:forItem:", file, item);
  EXPECT_EQ(rt::send(item, "submenu"), Value(file));
  EXPECT_TRUE(rt::send(item, "hasSubmenu").truthy());

  rt::send(item, "setSubmenu:", Value());
  EXPECT_FALSE(rt::send(item, "hasSubmenu").truthy());
}

TEST_F(MenuTest, DescriptionsShowTitleActionKeyAndSubmenu) {
  auto menu = rt::make<Menu>("Hitherlane");
  const auto hide = menu->add_item_with_title("Hide Others", rt::Symbol("hideOtherApplications:"), "H");
  // Command | Alternate appears in the description as 'Option-Command-H': the modifier names come
  // first, then the key equivalent.
  hide->set_key_equivalent_modifier_mask(NSCommandKeyMask | NSAlternateKeyMask);
  const auto services = menu->add_item_with_title("Services", std::nullopt, "");
  services->set_submenu(rt::make<Menu>("Services"));
  const auto separator = MenuItem::separator();
  menu->add_item(separator);

  // A description holds the object's address after the class name, so the tests compare only its
  // start and end.
  EXPECT_TRUE(hide->description().starts_with("<NSMenuItem: 0x"));
  EXPECT_TRUE(hide->description().ends_with(" Hide Others, action hideOtherApplications:, ke='Option-Command-H'>"))
      << hide->description();
  EXPECT_TRUE(services->description().ends_with(" Services, submenu Services>")) << services->description();
  EXPECT_TRUE(separator->description().ends_with(" separator>")) << separator->description();
  // The three items are hide, services and the separator. to_text of a Value holding the menu
  // answers the same text as description().
  EXPECT_TRUE(menu->description().ends_with(" Hitherlane, 3 items>")) << menu->description();
  EXPECT_EQ(Value(menu).to_text(), menu->description());
}

TEST_F(MenuTest, TheApplicationKeepsItsMenus) {
  // Each pair is a getter and its setter on the application. Every menu starts as nil, holds the
  // menu once set, and returns to nil when set to Value().
  const std::pair<const char*, const char*> accessors[] = {{"mainMenu", "setMainMenu:"},
                                                           {"servicesMenu", "setServicesMenu:"},
                                                           {"windowsMenu", "setWindowsMenu:"},
                                                           {"helpMenu", "setHelpMenu:"}};
  for (const auto& [getter, setter] : accessors) {
    const rt::ObjectRef menu = new_menu(getter);

    EXPECT_TRUE(app->send(getter).is_nil()) << getter;
    app->send(setter, menu);
    EXPECT_EQ(app->send(getter), Value(menu)) << getter;
    app->send(setter, Value());
    EXPECT_TRUE(app->send(getter).is_nil()) << getter;
  }
  // A string is not a menu, so the setter raises TypeError.
  EXPECT_THROW(app->send("setHelpMenu:", "Help"), rt::TypeError);
}

// --- sending actions ------------------------------------------------------------------------

// A menu with one item of the action "act:"; the item's target is set by the caller.
struct ActionMenu {
  std::shared_ptr<Menu> menu = rt::make<Menu>("Actions");
  // Declared after menu so that menu exists when this initialiser runs. The item starts without a
  // target.
  std::shared_ptr<MenuItem> item = menu->add_item_with_title("Act", rt::Symbol("act:"), "");
};

// Each case owns the platform (a fresh application).
TEST(MenuActionTest, AnItemsActionGoesToTheFirstOfTargetApplicationAndDelegateThatResponds) {
  struct Case {
    const char* name;
    bool target_set, target_responds, application_responds, delegate_responds;
    const char* receiver;  // nullptr: nobody
  };
  // Each case chooses who answers act:. A target that is set but does not respond ends the search
  // with nobody receiving the action, even though the application and delegate respond. Without a
  // target, the application comes before its delegate.
  const Case cases[] = {
      {"target", true, true, true, true, "target"},
      {"target that does not respond", true, false, true, true, nullptr},
      {"no target: the application", false, false, true, true, "application"},
      {"no target: the delegate", false, false, false, true, "delegate"},
      {"nobody", false, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Constructed inside the loop, so each case gets its own environment, shared App and delegate.
    TaskEnvironment env;
    std::shared_ptr<App> application = App::shared();
    // The recorder is given act: only in the cases where the target should respond.
    Recorder target(c.target_responds ? std::initializer_list<const char*>{"act:"}
                                      : std::initializer_list<const char*>{});
    Recorder delegate(c.delegate_responds ? std::initializer_list<const char*>{"act:"}
                                          : std::initializer_list<const char*>{});
    std::vector<Value> application_got;
    if (c.application_responds) {
      // Defines act: on this application instance alone; it records the sender it is passed.
      application->define_singleton_method("act:", [&](rt::Object&, rt::Args args, const Value&) {
        application_got.push_back(args[0]);
        return Value();
      });
    }
    application->set_delegate(delegate.object);
    ActionMenu actions;
    if (c.target_set) actions.item->set_target(target.object);

    const bool sent = actions.menu->perform_action_for_item_at_index(0);

    // The method answers true exactly when some receiver got the action.
    EXPECT_EQ(sent, c.receiver != nullptr);
    const std::string receiver = c.receiver ? c.receiver : "";
    // At most one of the three receivers gets the message, and none does in the cases whose
    // receiver is nullptr.
    EXPECT_EQ(target.messages.size(), receiver == "target" ? 1u : 0u);
    EXPECT_EQ(application_got.size(), receiver == "application" ? 1u : 0u);
    EXPECT_EQ(delegate.messages.size(), receiver == "delegate" ? 1u : 0u);
    // The sender is the item.
    for (const auto& got : {target.messages, delegate.messages})
      for (const auto& message : got) EXPECT_EQ(message.args.at(0), Value(actions.item));
    for (const Value& sender : application_got) EXPECT_EQ(sender, Value(actions.item));
  }
}

TEST_F(MenuTest, SeparatorsAndItemsWithoutActionSendNothing) {
  Recorder delegate({"act:"});
  app->set_delegate(delegate.object);
  auto menu = rt::make<Menu>("Actions");
  menu->add_item(MenuItem::separator());
  menu->add_item_with_title("Services", std::nullopt, "");

  // The separator has no action and Services was added with std::nullopt, so both calls answer
  // false. The delegate responds to act: but hears nothing.
  EXPECT_FALSE(menu->perform_action_for_item_at_index(0));
  EXPECT_FALSE(menu->perform_action_for_item_at_index(1));
  EXPECT_TRUE(delegate.messages.empty());
  // Index 2 is past the two items, so the call raises rather than answering false.
  EXPECT_THROW(menu->perform_action_for_item_at_index(2), rt::Exception);
}

TEST_F(MenuTest, AnExceptionOfAnActionGoesToTheExceptionHandler) {
  // The delegate's act: throws a RuntimeError, so the test can see where that error goes.
  Recorder delegate({"act:"}, [](const std::string&, rt::Args) -> Value { throw rt::RuntimeError("act failed"); });
  app->set_delegate(delegate.object);
  Recorder handler_delegate({"exceptionHandler:shouldLogException:mask:"}, [](const std::string&, rt::Args) {
    return Value(false);  // keeps the test's output clean
  });
  ExceptionHandler& handler = ExceptionHandler::shared();
  handler.set_delegate(handler_delegate.object);
  // The mask selects top-level exceptions. The handler delegate is then asked whether to log the
  // exception and answers false.
  handler.set_mask(NSLogTopLevelExceptionMask);
  ActionMenu actions;

  bool sent = false;
  // The error must not reach the caller, and the call still answers true because the delegate
  // received the action.
  EXPECT_NO_THROW(sent = actions.menu->perform_action_for_item_at_index(0));
  // ExceptionHandler::shared() outlives this test, so its delegate and mask are reset before the
  // ASSERT below can end the test early.
  handler.set_delegate(nullptr);
  handler.set_mask(0);

  EXPECT_TRUE(sent);
  EXPECT_EQ(delegate.messages.size(), 1u);
  ASSERT_EQ(handler_delegate.messages.size(), 1u);
  // The handler delegate's second argument carries the thrown exception, whose text is the message
  // given to RuntimeError.
  EXPECT_EQ(handler_delegate.messages[0].args.at(1).to_text(), "act failed");
}

TEST_F(MenuTest, SendActionIsTheApplicationsMessage) {
  Recorder target({"act:"});
  // sendAction:to:from: answers true when the target takes the action and passes the third
  // argument as the sender. A nil action sends nothing and answers false.
  EXPECT_EQ(app->send("sendAction:to:from:", "act:", target.object, "sender"), Value(true));
  EXPECT_EQ(app->send("sendAction:to:from:", Value(), target.object, "sender"), Value(false));
  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_EQ(target.messages[0].args.at(0), Value("sender"));
}

}  // namespace
}  // namespace platform
