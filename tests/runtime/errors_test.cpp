/*
 * Tests the runtime's exception classes by raising each kind and catching it through the common
 * rt::Exception base. The checks cover the class name, a set of expected ancestors, a non-empty
 * stack, the message as both description() and what(), and a backtrace that names the raising
 * function and source file. The last test turns a caught exception into a Value that outlives the
 * handler, then rethrows it and expects the original C++ type back.
 */
#include "runtime/errors.hpp"

#include <gtest/gtest.h>

#include "runtime/class.hpp"

namespace {

using rt::Value;

class ErrorsTest : public ::testing::Test {
 protected:
  // rt::init_runtime runs before every test, so each test starts after the runtime has been
  // initialised.
  void SetUp() override { rt::init_runtime(); }
};

// noinline keeps this function as a frame of its own, so its name can appear in the backtrace that
// the second test searches.
[[gnu::noinline]] void raise_from_here() { throw rt::RuntimeError("boom"); }

TEST_F(ErrorsTest, HierarchyIsRootedInThePlatformExceptionClass) {
  // Each case holds a raising function, the expected class name and some of its ancestors, not
  // necessarily the whole chain; for example, NilReceiverError is checked only against
  // NoMethodError and NSException.
  struct Case {
    std::function<void()> raise;
    std::string class_name;
    std::vector<std::string> ancestors;
  } cases[] = {
      {[] { throw rt::RuntimeError("x"); }, "RuntimeError", {"StandardError", "NSException"}},
      {[] { throw rt::NoMethodError("x"); }, "NoMethodError", {"NameError", "StandardError", "NSException"}},
      {[] { throw rt::NilReceiverError("sel"); }, "NilReceiverError", {"NoMethodError", "NSException"}},
      {[] { throw rt::ArgumentError("x"); }, "ArgumentError", {"StandardError"}},
      {[] { throw rt::KeyError("x"); }, "KeyError", {"StandardError"}},
      {[] { throw rt::UnknownKeyError("x"); }, "NSUnknownKeyException", {"NSException"}},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      // Reached only if raise returns without throwing.
      FAIL();
    } catch (const rt::Exception& e) {
      EXPECT_EQ(e.class_name(), c.class_name);
      // The case name and the ancestor are streamed, so a failing is_a check shows which pair
      // failed.
      for (const auto& a : c.ancestors) EXPECT_TRUE(e.is_a(a)) << c.class_name << " is a " << a;
      EXPECT_FALSE(e.stack().empty());
    }
  }
}

TEST_F(ErrorsTest, DescriptionIsTheMessageAndBacktraceNamesTheRaisingFunction) {
  try {
    raise_from_here();
    FAIL();
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.description(), "boom");
    EXPECT_STREQ(e.what(), "boom");
    auto frames = e.backtrace();
    ASSERT_FALSE(frames.empty());
    bool found = false;
    // Once a frame matches, the short-circuit keeps found true for the remaining frames.
    for (const auto& f : frames) found = found || f.find("raise_from_here") != std::string::npos;
    // On failure the first frame is printed to show what the backtrace entries look like.
    EXPECT_TRUE(found) << frames.front();
    // Frames name the source file with its folder and the line.
    bool with_file = false;
    for (const auto& f : frames) with_file = with_file || f.find("errors_test.cpp:") != std::string::npos;
    EXPECT_TRUE(with_file);
  }
}

TEST_F(ErrorsTest, KeptExceptionsRethrowWithTheirOwnType) {
  Value kept;
  try {
    throw rt::ArgumentError("bad");
  } catch (const rt::Exception& e) {
    // e is only valid inside the handler, so it is converted here; kept is then used after the
    // catch.
    kept = e.to_value();
  }
  auto exception = kept.as<rt::Exception>();
  EXPECT_EQ(exception->class_name(), "ArgumentError");
  EXPECT_EQ(kept.to_text(), "bad");
  // The rethrow must throw ArgumentError itself, not just rt::Exception, so the concrete type
  // survives the round trip through a Value.
  EXPECT_THROW(exception->rethrow(), rt::ArgumentError);
}

}  // namespace
