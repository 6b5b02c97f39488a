// The preferences window in a development build.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/misc/osx/preference_panes.hpp"

namespace {

using rt::Symbol;
using rt::Value;

// A host without settings or components: its panes have no sections.
rt::ObjectRef bare_host() {
  // The class is looked up before it is defined, so a later call in the same program reuses it
  // instead of defining it twice. Its "default" method answers nil whatever it is sent.
  rt::Class* cls = rt::find_class("PrefsBareHost");
  if (!cls) {
    cls = &rt::define_class("PrefsBareHost");
    cls->include(*rt::find_module("ComponentClient"));
    cls->include(*rt::find_module("Preferences"));
    cls->def("default", [](rt::Object&, const Value&) { return Value(); });
  }
  return cls->new_instance();
}

TEST(PreferencesDevelopment, PrereleasePaneIsListedInStandardModeToo) {
  // The expected pane list holds only in a development build, so the assertion stops the test
  // outright in any other build.
  ASSERT_TRUE(tessarine::development_build());
  platform::TaskEnvironment env;
  // The symbol standard asks for the standard mode's panes, yet the expected list still ends with
  // Prerelease.
  const Value panes = bare_host()->send("preference_pane_controllers:", Symbol("standard"));
  std::vector<std::string> identifiers;
  for (const Value& pane : *panes.as_list()) identifiers.push_back(pane.as_object()->send("identifier").to_text());
  EXPECT_EQ(identifiers, (std::vector<std::string>{"General", "Prerelease"}));
}

TEST(PreferencesDevelopment, DefinedPropertiesTraceWhatTheyAnswer) {
  platform::TaskEnvironment env;
  platform::LogCapture capture;
  const auto pane = rt::class_named("PreviewPrefPaneController")
                        .new_instance()
                        ->send("initWithViewFactory:", bare_host())
                        .as_object();
  // def_properties: takes a list of name and value pairs. The next line shows that count, defined
  // with the integer 3, answers the text "3".
  pane->send("def_properties:", rt::list({rt::list({"count", 3})}));
  EXPECT_EQ(pane->send("count"), Value("3"));
  // The trace is sought among the terminal sink's lines as the property name, then
  // will_return_text, then the answer.
  const auto lines = capture.texts(platform::LogSink::terminal);
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.find(std::string("count") + tessarine::will_return_text + "3") != std::string::npos;
  }));
}

}  // namespace
