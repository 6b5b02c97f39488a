/*
 * Tests load_interface, which reads "<name>.nib", a property list, from a bundle's
 * Contents/Resources. It builds the objects in the list's "objects" array and applies the
 * "connections" entries, both outlets and actions. The objects then get awakeFromNib. Test classes
 * are defined once per process: an owner whose outlet setter counts its calls, and a waker class
 * with a registered interface coding and a subclass without one. The global woken records the
 * order of waking, and the fixture clears it for each test. Failing loads must raise an error that
 * starts with the file's path.
 */
#include "platform/interface_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/menu.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "temp_bundle.hpp"

namespace {

using platform::Menu;
using platform::MenuItem;
using rt::Value;

// The file's owner: records its outlet's setter and the order in which objects woke.
class Owner : public rt::Object {
 public:
  // menu holds what the status_bar_menu= setter last received. menu_sets counts the setter's
  // calls, so a test can tell the outlet went through the setter.
  rt::Value menu;
  int menu_sets = 0;
};

// This is shared by every test in the process and is cleared by the fixture's constructor.
std::vector<std::string> woken;

void define_test_classes() {
  // Classes stay defined for the whole process, so only the first fixture defines them.
  if (rt::find_class("InterfaceTestOwner")) return;
  rt::Class& owner = rt::define_class<Owner>("InterfaceTestOwner");
  owner.def("status_bar_menu", [](Owner& self) { return self.menu; });
  owner.def("status_bar_menu=", [](Owner& self, const Value& menu) {
    self.menu = menu;
    ++self.menu_sets;
  });
  // This gives the owner a method under the name that the About item's action connection uses.
  owner.def("handle_click:", [](Owner&, const Value&) {});

  // A class that wakes, with a coding of its own and a subclass that inherits it.
  rt::Class& waker = rt::define_class("InterfaceTestWaker");
  // It appends the object's name, and adds "+peer" when the peer outlet was already set before
  // waking.
  waker.def("awakeFromNib", [](rt::Object& self) {
    woken.push_back(self.field("name").to_text());
    // Outlets are connected before anyone wakes.
    if (self.field("peer")) woken.back() += "+peer";
  });
  // The subclass registers no coding of its own, so the Wakers test expects it to be decoded with
  // this ancestor's coding.
  rt::define_class("InterfaceTestSubWaker", &waker);
  platform::register_interface_coding(
      "InterfaceTestWaker", {.make = {}, .decode = [](rt::Object& object, platform::InterfaceAttributes& attributes) {
                               // A waker with no "label" attribute gets the name "unnamed".
                               object.set_field("name", attributes.take("label").value_or("unnamed"));
                               // Its outlets, which key-value coding then sets.
                               object.set_field("peer", Value());
                               object.set_field("child", Value());
                             }});
}

class InterfaceFileTest : public ::testing::Test {
 protected:
  // The bundle and owner members are built before this body runs, so the Resources folder is made
  // inside a bundle that already exists.
  InterfaceFileTest() {
    define_test_classes();
    woken.clear();
    std::filesystem::create_directories(bundle.path() / "Contents" / "Resources");
  }

  void write(const std::string& name, const std::string& text) {
    // load finds the file by name under Contents/Resources with a ".nib" ending.
    std::ofstream(bundle.path() / "Contents" / "Resources" / (name + ".nib")) << text;
  }
  platform::LoadedInterface load(const std::string& name) {
    return platform::load_interface(platform::Bundle(bundle.path()), name, owner);
  }
  // The message of the error that loading `name` raises.
  std::string failure(const std::string& name) {
    try {
      load(name);
    } catch (const rt::RuntimeError& e) {
      return e.message();
    }
    // When loading succeeds the result is a text that fails the callers' checks, not a crash.
    return "(no error)";
  }

  // The bundle's own property list is an empty dict.
  platform::TempBundle bundle{platform::xml_plist("<dict/>")};
  std::shared_ptr<Owner> owner = rt::make<Owner>();
};

// The file has three items: About, with tag 1 and an action sent to the owner, a separator, and a
// hidden Developer item with tag 7 and an action but no target connection. The outlet connection
// has no source, and the test expects it to be set on the owner.
const char* status_menu = R"(<dict>
  <key>objects</key>
  <array>
    <dict>
      <key>class</key><string>NSMenu</string>
      <key>id</key><string>menu</string>
      <key>title</key><string>Status</string>
      <key>items</key>
      <array>
        <dict><key>class</key><string>NSMenuItem</string><key>id</key><string>about</string>
              <key>title</key><string>About</string><key>tag</key><integer>1</integer></dict>
        <dict><key>class</key><string>NSMenuItem</string><key>separator</key><true/></dict>
        <dict><key>class</key><string>NSMenuItem</string><key>title</key><string>Developer</string>
              <key>tag</key><integer>7</integer><key>hidden</key><true/>
              <key>action</key><string>handle_new_debug_window:</string></dict>
      </array>
    </dict>
  </array>
  <key>connections</key>
  <array>
    <dict><key>outlet</key><string>status_bar_menu</string><key>destination</key><string>menu</string></dict>
    <dict><key>action</key><string>handle_click:</string><key>source</key><string>about</string>
          <key>target</key><string>owner</string></dict>
  </array>
</dict>)";

TEST_F(InterfaceFileTest, AMenuWithTaggedItemsIsConnectedToItsOwner) {
  write("StatusBarMenu", platform::xml_plist(status_menu));
  const platform::LoadedInterface loaded = load("StatusBarMenu");

  ASSERT_EQ(loaded.top_level.size(), 1u);
  const auto menu = std::dynamic_pointer_cast<Menu>(loaded.top_level[0]);
  ASSERT_TRUE(menu);
  EXPECT_EQ(owner->menu, Value(menu));
  // Exactly one setter call, so the outlet was set once and through the setter and not directly.
  EXPECT_EQ(owner->menu_sets, 1) << "the outlet is set through the owner's setter";
  EXPECT_EQ(menu->title(), "Status");
  ASSERT_EQ(menu->items().size(), 3u);
  const auto& items = menu->items();
  EXPECT_EQ(items[0]->title(), "About");
  EXPECT_EQ(items[0]->tag(), 1);
  EXPECT_EQ(items[0]->target(), owner);
  EXPECT_EQ(items[0]->action(), rt::Symbol("handle_click:"));
  EXPECT_TRUE(items[1]->is_separator());
  EXPECT_EQ(items[2]->tag(), 7);
  EXPECT_TRUE(items[2]->is_hidden());
  EXPECT_EQ(items[2]->action(), rt::Symbol("handle_new_debug_window:"));
  // An action with no target connection leaves the target null.
  EXPECT_EQ(items[2]->target(), nullptr);
  // by_id also finds objects nested inside another object's items, not only top-level ones.
  EXPECT_EQ(loaded.by_id.at("about"), items[0]);

  // Every load makes new objects.
  EXPECT_NE(load("StatusBarMenu").top_level[0], loaded.top_level[0]);
}

TEST_F(InterfaceFileTest, ObjectsWakeInTheOrderMadeAfterEveryConnectionAndSubclassesUseTheirAncestorsCoding) {
  // The inner waker is nested in outer's "child" attribute, the third waker has no id and no
  // label, and one connection sets outer's peer to inner.
  write("Wakers", platform::xml_plist(R"(<dict>
  <key>objects</key>
  <array>
    <dict><key>class</key><string>InterfaceTestWaker</string><key>id</key><string>outer</string>
          <key>label</key><string>outer</string>
          <key>child</key>
          <dict><key>class</key><string>InterfaceTestSubWaker</string><key>id</key><string>inner</string>
                <key>label</key><string>inner</string></dict>
    </dict>
    <dict><key>class</key><string>InterfaceTestWaker</string></dict>
  </array>
  <key>connections</key>
  <array>
    <dict><key>outlet</key><string>peer</string><key>source</key><string>outer</string>
          <key>destination</key><string>inner</string></dict>
  </array>
</dict>)"));
  const platform::LoadedInterface loaded = load("Wakers");
  // inner is made while outer is decoded, so it wakes first. outer already has its peer when it
  // wakes, which shows connections come before waking. The last waker gets the default name.
  EXPECT_EQ(woken, (std::vector<std::string>{"inner", "outer+peer", "unnamed"}));
  EXPECT_TRUE(loaded.by_id.at("inner")->is_a("InterfaceTestSubWaker"));
  // "child" is taken by no coding, so key-value coding sets it to the inner object.
  EXPECT_EQ(loaded.by_id.at("outer")->field("child"), Value(loaded.by_id.at("inner")))
      << "an attribute no coding takes is set by key-value coding";
}

TEST_F(InterfaceFileTest, AFileThatCannotBeLoadedRaisesAnErrorNamingIt) {
  const struct {
    const char* name;
    std::string text;  // empty: no file
    const char* problem;
  } cases[] = {
      {"Missing", "", "cannot be read"},
      {"NotAPlist", "<dict><key>objects", "not a property list"},
      {"NoObjects", platform::xml_plist("<dict/>"), "has no list of objects"},
      {"UnknownClass",
       platform::xml_plist("<dict><key>objects</key><array><dict><key>class</key><string>NoSuchClass</string>"
                           "</dict></array></dict>"),
       "unknown class \"NoSuchClass\""},
      {"UnknownId",
       platform::xml_plist("<dict><key>objects</key><array/><key>connections</key><array><dict>"
                           "<key>outlet</key><string>status_bar_menu</string><key>destination</key>"
                           "<string>nowhere</string></dict></array></dict>"),
       "no object has the id \"nowhere\""},
      {"UnknownAttribute",
       platform::xml_plist("<dict><key>objects</key><array><dict><key>class</key><string>NSMenu</string>"
                           "<key>colour</key><string>red</string></dict></array></dict>"),
       "colour"},
  };
  for (const auto& c : cases) {
    // An empty text means no file is written, which is the Missing case.
    if (!c.text.empty()) write(c.name, c.text);
    const std::string message = failure(c.name);
    const std::string file = (bundle.path() / "Contents" / "Resources" / (std::string(c.name) + ".nib")).string();
    // rfind from position 0 checks that the message starts with "interface file <path>: ".
    EXPECT_EQ(message.rfind("interface file " + file + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
  // No failing load sets the owner's outlet, including UnknownId, whose connection names
  // status_bar_menu.
  EXPECT_TRUE(owner->menu.is_nil());
}

}  // namespace
