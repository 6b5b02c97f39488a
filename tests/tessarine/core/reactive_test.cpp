/*
 * Tests react_to from the Reactive module on a host object built at runtime, whose message and
 * title fields each have a reader and a writer. Each test registers handlers for key paths,
 * changes fields through the writers or kvc_set, and then compares the recorded calls, the logged
 * warnings or the thrown errors with what it expects. The fixture's recorder turns each handler
 * call into one line holding its name and each argument's inspect text, so one comparison checks
 * call order, call count and argument values together.
 */
#include "tessarine/core/reactive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

#include "../kit_test_support.hpp"

namespace {

using rt::Symbol;
using rt::Value;

rt::ObjectRef reactive_object() {
  // instance_of defines ReactiveHost only when no class of that name exists, so every later
  // fixture reuses the class built here, with Reactive included before the accessors are added.
  return kit_test::instance_of("ReactiveHost", [](rt::Class& cls) {
    cls.include(*rt::find_module("Reactive"));
    for (const char* key : {"message", "title"}) {
      // Each key gets a reader that answers the stored field and a writer named key plus "=" that
      // stores the value; each lambda captures its own symbol, not the loop pointer.
      cls.def(Symbol(key), [k = Symbol(key)](rt::Object& self) { return self.field(k); });
      cls.def(Symbol(std::string(key) + "="),
              [k = Symbol(key)](rt::Object& self, const Value& v) { self.set_field(k, v); });
    }
  });
}

class ReactiveTest : public ::testing::Test {
 protected:
  rt::ObjectRef host = reactive_object();
  std::vector<std::string> calls;
  Value recorder(const std::string& name) {
    // The callable captures this, so it must not outlive the fixture; a call with the texts m1 and
    // t under the name h records h "m1" "t".
    return rt::callable([this, name](rt::Args args) {
      std::string line = name;
      for (const Value& v : args) line += " " + v.inspect();
      calls.push_back(line);
    });
  }
  // The key paths are the positional arguments, and the handler goes last.
  void react_to(const Value& handler, std::vector<Value> paths) { host->send_args("react_to", paths, handler); }
};

TEST_F(ReactiveTest, EachChangeCallsTheHandlerOnceWithAllCurrentValues) {
  host->send("title=", "t");
  // title already holds t when the handler registers, and registering does not call the handler,
  // so the first recorded line is from the change to message.
  react_to(recorder("h"), {Symbol("message"), "title"});
  EXPECT_TRUE(calls.empty());
  host->send("message=", "m1");
  // kvc_set reacts just as the writer does, and each call passes the current value of every path
  // in registration order.
  host->send("kvc_set", "title", "t2");
  EXPECT_EQ(calls, (std::vector<std::string>{"h \"m1\" \"t\"", "h \"m1\" \"t2\""}));
}

TEST_F(ReactiveTest, RepeatedPathsAndRepeatedCallsEachReactInOrder) {
  react_to(recorder("first"), {"title", "title"});
  react_to(recorder("second"), {"title"});
  host->send("title=", "x");
  // The repeated path gives two arguments per call, and the handler runs twice for one change,
  // before the later registration runs.
  EXPECT_EQ(calls, (std::vector<std::string>{"first \"x\" \"x\"", "first \"x\" \"x\"", "second \"x\""}));
  calls.clear();
  // Setting title to the value it already holds through kvc_set_if_needed causes no reaction.
  host->send("kvc_set_if_needed", "title", "x");
  EXPECT_TRUE(calls.empty());
}

TEST_F(ReactiveTest, AHandlerFailureIsWarnedAndLaterChangesStillReact) {
  platform::LogCapture capture;
  int runs = 0;
  react_to(rt::callable([&] {
             ++runs;
             throw rt::RuntimeError("handler broke");
           }),
           {"title"});
  // The handler's RuntimeError does not reach the sender; its message goes to the system log once
  // per change.
  EXPECT_NO_THROW(host->send("title=", "a"));
  EXPECT_NO_THROW(host->send("title=", "b"));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(capture.texts(platform::LogSink::system_log), (std::vector<std::string>{"handler broke", "handler broke"}));
}

TEST_F(ReactiveTest, AKeyPathThatCannotBeReadFailsTheChangeItself) {
  // Read through nil at registration; a text has no key "inner".
  react_to(recorder("h"), {"message", "title.inner"});
  // title.inner is read after the change to title, and a text has no key inner, so the change
  // itself raises; an unknown key raises at registration.
  EXPECT_THROW(host->send("title=", "a"), rt::UnknownKeyError);
  EXPECT_THROW(react_to(recorder("h"), {"no_such_key"}), rt::UnknownKeyError);
  EXPECT_TRUE(calls.empty());
}

TEST_F(ReactiveTest, SeveralKeyPathsRegisterAllOrNone) {
  EXPECT_THROW(react_to(recorder("partial"), {"message", "no_such_key"}), rt::UnknownKeyError);
  EXPECT_THROW(react_to(recorder("odd"), {"message", Value(5)}), rt::TypeError);
  EXPECT_THROW(react_to(Value(), {"message"}), rt::TypeError);  // no handler
  host->send("message=", "m");
  EXPECT_TRUE(calls.empty());
}

TEST_F(ReactiveTest, TheObjectAndItsReactionsAreFreedTogether) {
  auto handler = rt::callable([] {});
  std::weak_ptr<const rt::Callable> weak_handler = handler;
  std::weak_ptr<rt::Object> weak_host = host;
  react_to(Value(std::move(handler)), {"title", "message"});
  host->send("title=", "a");
  host.reset();
  // Dropping the only reference frees the host, and the handler goes with it, so the registration
  // does not keep either of them alive.
  EXPECT_TRUE(weak_host.expired());
  EXPECT_TRUE(weak_handler.expired());
}

}  // namespace
