/*
 * Tests the object helpers that the legacy module adds to the root class and to several runtime
 * classes: retrying and timing callables, defining methods, reading fields, finding live objects,
 * dates, the kit version, NamedProc, ObjectWithPrototype, MessageSyncWrapper, host reachability
 * and network connectivity. Most tests send messages to a plain root-class instance made by the
 * fixture and check the answers, the side effects, or the warnings held by the log capture. The
 * connectivity tests run a local HTTP server on a background thread and point the checked URL at
 * it through an environment variable.
 */
#include "tessarine/legacy/object_utilities.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../kit_test_support.hpp"
#include "platform/date.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/object_registry.hpp"
#include "runtime/startup.hpp"
#include "tessarine/version.hpp"

namespace {

using platform::LogSink;
using rt::Value;

class ObjectUtilitiesTest : public ::testing::Test {
 protected:
  // Answers the system log lines caught since the capture was last created.
  std::vector<std::string> warnings() { return capture->texts(LogSink::system_log); }

  platform::TaskEnvironment env;
  // The capture is optional, so a case can reset it and emplace a new one to start with no lines.
  std::optional<platform::LogCapture> capture{std::in_place};
  rt::ObjectRef object = rt::root_class().new_instance();
};

// A callable that raises for its first `failures` calls, then answers `value`.
rt::CallableRef failing(int failures, Value value, std::shared_ptr<int> calls = std::make_shared<int>(0)) {
  // The shared counter lets the test read the number of calls; failing(2, 5) raises "failure 1"
  // and then "failure 2", and answers 5 from the third call on.
  return rt::callable([=] {
    if (++*calls <= failures) throw rt::RuntimeError("failure " + std::to_string(*calls));
    return value;
  });
}

// Each warning starts with this frame around the message.
std::string exception_line(const std::string& message) { return "** Exception ** " + message + " ** "; }

TEST_F(ObjectUtilitiesTest, TryRetriesAndReportsEachFailedAttempt) {
  struct Case {
    int count;
    int failures;
    Value expected;  // nil: the last error
    std::vector<std::string> messages;
    int calls;
  };
  // A count of 0 makes no call and answers nil; 3 attempts with 2 failures succeed on the third
  // after two retry warnings; when every attempt fails, the answer is the last error and the final
  // warning gives the number of attempts.
  for (const Case& c : std::vector<Case>{
           {0, 0, Value(), {}, 0},
           {3, 2, Value(5), {"attempt 1 failed for X; retrying", "attempt 2 failed for X; retrying"}, 3},
           {1, 1, Value(), {"X failed 1 attempts"}, 1},
           {2, 9, Value(), {"attempt 1 failed for X; retrying", "X failed 2 attempts"}, 2},
       }) {
    SCOPED_TRACE(c.count);
    capture.reset();
    capture.emplace();
    auto calls = std::make_shared<int>(0);
    const auto callable = failing(c.failures, 5, calls);
    const std::string text = Value(callable).to_text();
    const Value answer =
        c.count == 1 ? object->send_with_block("try", Value(callable)) : object->send("try", c.count, Value(callable));
    EXPECT_EQ(*calls, c.calls);
    // When every attempt fails, the answer is the RuntimeError itself, carrying the message of the
    // last call.
    if (c.failures >= c.count && c.count > 0) {
      ASSERT_NE(answer.if_a<rt::RuntimeError>(), nullptr);
      EXPECT_EQ(answer.as<rt::RuntimeError>()->message(), "failure " + std::to_string(c.count));
    } else {
      EXPECT_EQ(answer, c.expected);
    }
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), c.messages.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string message = c.messages[i];
      // The X placeholder stands for the callable's text, since each warning names the callable.
      message.replace(message.find('X'), 1, text);
      EXPECT_TRUE(lines[i].starts_with(exception_line(message))) << lines[i];
    }
  }
}

TEST_F(ObjectUtilitiesTest, TraceTimeAnswersTheCallablesValueWhateverNameAndSwitch) {
  const auto five = rt::callable([] { return 5; });
  // The block form, the name-and-switch form with true, and the form with false all answer the
  // callable's value.
  EXPECT_EQ(object->send_with_block("trace_time", Value(five)), Value(5));
  EXPECT_EQ(object->send("trace_time", "setup", true, Value(five)), Value(5));
  EXPECT_EQ(object->send("trace_time", "x", false, Value(five)), Value(5));
}

TEST_F(ObjectUtilitiesTest, DefMethodOnceKeepsTheFirstForSymbolsAndReplacesForTexts) {
  auto answering = [](int n) { return Value(rt::callable([n](rt::Args) { return n; })); };
  // A symbol name defined for the first time answers the symbol; defining it again answers nil and
  // keeps the first method, while a text name replaces the method.
  EXPECT_EQ(object->send("def_method_once", rt::Symbol("x"), answering(1)), Value(rt::Symbol("x")));
  EXPECT_EQ(object->send("def_method_once", rt::Symbol("x"), answering(2)), Value());
  EXPECT_EQ(object->send("x"), Value(1));
  object->send("def_method_once", "y", answering(1));
  object->send("def_method_once", "y", answering(2));
  EXPECT_EQ(object->send("y"), Value(2));
  // The method takes the callable's parameters, and belongs to this object alone.
  object->send("def_method_once", rt::Symbol("twice"),
               Value(rt::callable([](rt::Args args) { return args[0].as_int() * 2; })));
  EXPECT_EQ(object->send("twice", 21), Value(42));
  // The methods are defined on this object alone, so a new instance lacks x, and local_methods
  // lists twice, x and y rather than in definition order.
  EXPECT_FALSE(rt::root_class().new_instance()->responds_to("x"));
  EXPECT_EQ(object->send("local_methods"), Value(rt::list({rt::Symbol("twice"), rt::Symbol("x"), rt::Symbol("y")})));
  EXPECT_EQ(rt::root_class().new_instance()->send("local_methods"), Value(rt::list()));
}

TEST_F(ObjectUtilitiesTest, DefMethodDefinesAnInstanceMethodOnTheClass) {
  rt::Class& cls = rt::define_class("DefMethodTarget");
  EXPECT_EQ(
      cls.send("def_method", "add", Value(rt::callable([](rt::Args a) { return a[0].as_int() + a[1].as_int(); }))),
      Value(rt::Symbol("add")));
  EXPECT_EQ(cls.new_instance()->send("add", 2, 3), Value(5));
  // def_method without a callable raises ArgumentError.
  EXPECT_THROW(cls.send("def_method", "nothing"), rt::ArgumentError);
}

TEST_F(ObjectUtilitiesTest, IvarAndDumpAttrsReadByName) {
  object->set_field("colour", "blue");
  EXPECT_EQ(object->send("ivar", "colour"), Value("blue"));
  EXPECT_EQ(object->send("ivar", rt::Symbol("colour")), Value("blue"));
  EXPECT_EQ(object->send("ivar", "unset"), Value());
  object->define_singleton_method("size", [](rt::Object&, rt::Args, const Value&) { return Value(3); });
  object->define_singleton_method("label", [](rt::Object&, rt::Args, const Value&) { return Value(); });
  // dump_attrs sends each named message to the given object and formats "name: value", with nil
  // printed as empty text; with no names it answers an empty list.
  EXPECT_EQ(object->send("dump_attrs", object, rt::Symbol("size"), "label"), Value(rt::list({"size: 3", "label: "})));
  EXPECT_EQ(object->send("dump_attrs", object), Value(rt::list()));
}

TEST_F(ObjectUtilitiesTest, OAndIFindLiveObjectsThroughTheRegistry) {
  rt::Class& cls = rt::define_class("LiveCounted");
  // i answers nil when no instance lives, the instance itself when one does, and a list when there
  // are several.
  EXPECT_EQ(object->send("i", Value(cls.self())), Value());
  auto first = cls.new_instance();
  EXPECT_EQ(object->send("i", Value(cls.self())), Value(first)) << "one instance, not a list of one";
  auto second = cls.new_instance();
  EXPECT_EQ(object->send("i", Value(cls.self())), Value(rt::list({first, second})));
  const auto id = std::int64_t(second->object_id());
  // o finds a live object by its id; once the last reference is dropped, and for id 0, it raises
  // ArgumentError.
  EXPECT_EQ(object->send("o", id), Value(second));
  second.reset();
  EXPECT_THROW(object->send("o", id), rt::ArgumentError);
  EXPECT_THROW(object->send("o", 0), rt::ArgumentError);
}

TEST_F(ObjectUtilitiesTest, SecondsSinceNowIsPositiveForThePast) {
  const auto minute_ago = platform::Date::since_now(-60);
  // A date one minute in the past answers about 60 seconds, within 5 seconds of tolerance; a
  // future date answers a negative number.
  EXPECT_NEAR(Value(minute_ago).as_object()->send("seconds_since_now").as_real(), 60.0, 5.0);
  EXPECT_LT(rt::class_named("NSDate")
                .send("dateWithTimeIntervalSinceNow:", 3600)
                .as_object()
                ->send("seconds_since_now")
                .as_real(),
            0);
}

TEST_F(ObjectUtilitiesTest, TheKitAnswersItsVersion) {
  EXPECT_EQ(rt::find_module("Tessarine")->send("VERSION"), Value("0.0.5"));
}

TEST_F(ObjectUtilitiesTest, NamedProcCarriesItsNameInItsText) {
  rt::Class& cls = rt::class_named("NamedProc");
  auto named = cls.make_instance("x", Value(rt::callable([](rt::Args a) { return a[0]; })));
  // The text has the form #<Proc:0x...> ending with the name in parentheses.
  EXPECT_TRUE(named->send("to_s").as_text().ends_with("(x)"));
  EXPECT_TRUE(named->send("to_s").as_text().starts_with("#<Proc:0x"));
  EXPECT_EQ(named->send("call", 9), Value(9));
  // A name that is not text is converted, so 7 becomes "7".
  EXPECT_EQ(cls.make_instance(7, Value(rt::callable([] {})))->send("name"), Value("7"));
  named->send("name=", "renamed");
  EXPECT_EQ(Value(named).to_text().ends_with("(renamed)"), true);
  EXPECT_TRUE(named->is_a("Proc"));
}

TEST_F(ObjectUtilitiesTest, ANamedProcServesWhereverACallableDoes) {
  int runs = 0;
  auto named = rt::class_named("NamedProc").make_instance("counter", Value(rt::callable([&runs](rt::Args) {
                                                            return Value(++runs);
                                                          })));
  auto object = rt::root_class().new_instance();
  // Each use runs the wrapped callable once, so the shared counter answers 1, 2, 3 and then 4 from
  // the defined method.
  EXPECT_EQ(object->send("trace_time", named), Value(1));
  EXPECT_EQ(object->send("try", named), Value(2));
  EXPECT_EQ(object->send_with_block("trace_time", Value(named)), Value(3));
  EXPECT_EQ(object->send("def_method_once", rt::Symbol("counted"), named), Value(rt::Symbol("counted")));
  EXPECT_EQ(object->send("counted"), Value(4));
  // An object that answers no call raises ArgumentError.
  EXPECT_THROW(object->send("trace_time", object), rt::ArgumentError);  // an object that answers no call
}

TEST_F(ObjectUtilitiesTest, DumpAttrsReadsTheClassAndLengthOfAText) {
  auto object = rt::root_class().new_instance();
  // The text's length is 4 and its class is NSString.
  EXPECT_EQ(object->send("dump_attrs", "four", "length", rt::Symbol("class")),
            Value(rt::list({"length: 4", "class: NSString"})));
}

TEST_F(ObjectUtilitiesTest, ObjectWithPrototypeHandsOnWhatThePrototypeAnswers) {
  rt::Class& proto_class = rt::define_class("PrototypeSource");
  proto_class.define_method("greet", [](rt::Object& self, rt::Args args, const Value&) {
    return Value(self.rt_class().name() + " greets " + args[0].to_text());
  });
  auto prototyped = rt::class_named("ObjectWithPrototype").make_instance(proto_class.new_instance());
  // The prototype runs the method as self, so the greeting names PrototypeSource.
  EXPECT_EQ(prototyped->send("greet", "you"), Value("PrototypeSource greets you")) << "the prototype receives it";
  EXPECT_EQ(prototyped->send("respond_to?", "greet"), Value(true));
  EXPECT_EQ(prototyped->send("respond_to?", "wave"), Value(false));
  EXPECT_THROW(prototyped->send("wave"), rt::NoMethodError);
  EXPECT_EQ(prototyped->send("ivar", "prototype").as_object()->rt_class().name(), "PrototypeSource");
}

class Counter : public rt::Object {
 public:
  // inside counts the threads currently in work, overlaps counts the entries that found another
  // thread inside, and wrapper lets the delegate call back through its wrapper.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  rt::ObjectRef wrapper;
};

TEST_F(ObjectUtilitiesTest, MessageSyncWrapperForwardsOneMessageAtATime) {
  rt::Class& cls = rt::define_class<Counter>("SyncCounter");
  cls.def("work", [](Counter& self) {
    // fetch_add returns the previous count, so a nonzero result means another thread was already
    // inside.
    if (self.inside.fetch_add(1) != 0) ++self.overlaps;
    std::this_thread::yield();
    self.inside.fetch_sub(1);
    return 1;
  });
  cls.def("fail", [](Counter&) -> int { throw rt::RuntimeError("delegate failed"); });
  cls.def("call_back", [](Counter& self) { return self.wrapper->send("work"); });
  auto counter = rt::make<Counter>();
  auto wrapper = rt::class_named("MessageSyncWrapper").make_instance(counter);
  // counter and wrapper now refer to each other; the reset at the end of the test breaks that
  // cycle.
  counter->wrapper = wrapper;

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads each send work 500 times, making 2000 sends that can overlap only if the
      // wrapper lets them.
      for (int i = 0; i < 500; ++i) ASSERT_EQ(wrapper->send("work"), Value(1));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter->overlaps, 0);
  // Messages the root class answers are forwarded too.
  EXPECT_EQ(wrapper->send("respond_to?", "work"), Value(true));
  // The delegate's error reaches the sender and the lock is released.
  EXPECT_THROW(wrapper->send("fail"), rt::RuntimeError);
  EXPECT_EQ(wrapper->send("work"), Value(1));
  // The delegate calling its own wrapper gets an error instead of waiting for itself.
  try {
    // The delegate's call_back sends work to the wrapper while the wrapper is still handling
    // call_back.
    wrapper->send("call_back");
    ADD_FAILURE() << "a re-entrant call did not raise";
  } catch (const rt::RuntimeError& error) {
    EXPECT_NE(error.message().find("not re-entrant"), std::string::npos) << error.message();
  }
  // The wrapper still works after the refused re-entrant call.
  EXPECT_EQ(wrapper->send("work"), Value(1));
  counter->wrapper.reset();
}

TEST_F(ObjectUtilitiesTest, IsReachableHostPingsOnlyPlainHosts) {
  EXPECT_EQ(object->send("is_reachable_host?", "127.0.0.1"), Value(true));
  EXPECT_EQ(object->send("is_reachable_host?", "localhost"), Value(true));
  // The marker name includes the process id; a host text that ran a shell command would create
  // this file.
  const auto marker = std::filesystem::temp_directory_path() / ("h12-reachable-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  for (const std::string& host : std::vector<std::string>{
           std::string(), "-c 3 127.0.0.1", "127.0.0.1; touch " + marker.string(), "$(touch " + marker.string() + ")",
           "`touch " + marker.string() + "`", "127.0.0.1 && touch " + marker.string(), "'127.0.0.1'", "host name"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(object->send("is_reachable_host?", host), Value(false));
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a host ran a command";
  // A nil host answers false.
  EXPECT_EQ(object->send("is_reachable_host?", Value()), Value(false));
}

class ConnectivityTest : public ObjectUtilitiesTest {
 protected:
  void SetUp() override {
    // / answers ok, /missing answers 404, and /slow blocks until TearDown sets release.
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      released.wait(lock, [this] { return release; });
      res.set_content("late", "text/plain");
    });
    // Binding here gives the port before any check runs, and listening goes on a background
    // thread.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // Connections made before the server listens wait in the socket's backlog.
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      // Releasing the slow handler first lets it finish, so that stop and join do not wait on it.
      release = true;
    }
    released.notify_all();
    server.stop();
    thread.join();
    ::unsetenv(tessarine::connectivity_url_variable);
  }
  Value check(const std::string& path, std::optional<double> timeout = std::nullopt) {
    ::setenv(tessarine::connectivity_url_variable, ("http://127.0.0.1:" + std::to_string(port) + path).c_str(), 1);
    return timeout ? object->send("network_connection?", *timeout) : object->send("network_connection?");
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
};

TEST_F(ConnectivityTest, APageThatComesAnswersTrueAndAnyFailureNothing) {
  EXPECT_EQ(check("/"), Value(true));
  // A 404 page answers nil, not false.
  EXPECT_EQ(check("/missing"), Value());
  // The deadline covers the whole fetch: a page that never comes answers nothing.
  EXPECT_EQ(check("/slow", 0.2), Value());
  server.stop();
  // Once the server has stopped, the fetch fails and the answer is nil.
  EXPECT_EQ(check("/"), Value());
}

}  // namespace
