/*
 * Checks that run_initialisers calls each listed module's initialiser once and in list order, even
 * when the list is run twice, that initialised reports only the module names that have run, and
 * that the method defined by the later module is the one an instance answers.
 */
#include "runtime/startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/class.hpp"

namespace {

// The initialiser lambdas capture nothing, so they record their calls in this namespace-scope
// vector.
std::vector<std::string> calls;

TEST(StartupTest, InitialisersRunOnceInListOrderAndLaterDefinitionsWin) {
  static const rt::ModuleInitialiser modules[] = {
      {"startup_test/first",
       [] {
         calls.push_back("first");
         rt::define_class("StartupHost").def("who", [](rt::Object&) { return "first"; });
       }},
      {"startup_test/second",
       [] {
         calls.push_back("second");
         rt::define_class("StartupHost").def("who", [](rt::Object&) { return "second"; });
       }},
  };
  rt::run_initialisers(modules);
  rt::run_initialisers(modules);  // nothing runs twice
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(rt::initialised("startup_test/first"));
  EXPECT_FALSE(rt::initialised("startup_test/never"));
  EXPECT_EQ(rt::class_named("StartupHost").make_instance()->send("who"), rt::Value("second"));
}

}  // namespace
