/*
 * Tests the parts behind the hot loader one by one: the Lua evaluator, the hot loader's request
 * handler, the path pattern matcher, the loopback HTTP server and the server file. The evaluator
 * tests cover its closed libraries, its instruction and memory limits and how Lua results become
 * runtime values. The handler is checked against real and fake responses, the server for
 * admission, framing and timeout rules, and the file for its contents and permissions. Evaluator
 * tests send to HotloadTarget, defined once per process. Server tests run a LoopbackServer with a
 * 64-byte body limit beside a TaskEnvironment, so handlers can run on the main thread.
 */
#include "tessarine/misc/hotloader.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log_sinks.hpp"
#include "platform/run_loop.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/misc/loopback_server.hpp"
#include "tessarine/misc/lua_evaluator.hpp"

#include "../kit_test_support.hpp"
#include "loopback_client.hpp"

namespace {

using platform::LogSink;
using rt::Symbol;
using rt::Value;

rt::Class& target_class() {
  // A function-local static defines the class on first use only. Every test then shares it, and
  // methods added from Lua stay on it for later tests.
  static rt::Class& cls = []() -> rt::Class& {
    rt::Class& c = rt::define_class("HotloadTarget");
    c.def("twice:", [](rt::Object&, std::int64_t x) { return x * 2; });
    return c;
  }();
  return cls;
}

TEST(LuaEvaluatorTest, EvaluatesTextWithSelfAndAnswersTheFirstResult) {
  auto evaluator = tessarine::LuaEvaluator::make();
  const Value self = target_class().new_instance();
  struct Case {
    const char* text;
    Value expected;
  };
  // Only the first Lua result is kept: 2.5, 7 gives 2.5, and no result gives an empty Value.
  // Sequences become lists and keyed tables dicts. A Lua 1.0 passed to twice: arrives as integer 1
  // and answers 2.
  for (const Case& c : {Case{"return 1", 1}, Case{"", Value()}, Case{"return 'a' .. 'b'", "ab"},
                        Case{"return 2.5, 7", 2.5}, Case{"return {1, 'x', true}", rt::list({1, "x", true})},
                        Case{"return {k = 1}", rt::dict({{"k", 1}})}, Case{"return self:send('twice:', 4)", 8},
                        Case{"return send(self, 'twice:', 1.0)", 2}, Case{"return self == self", true},
                        Case{"return find_class('HotloadTarget') ~= nil, find_class('NoSuchClass')", true},
                        Case{"return tostring(self)", self.to_text()}})
    EXPECT_EQ(evaluator->evaluate(c.text, self), c.expected) << c.text;
}

TEST(LuaEvaluatorTest, OnlyTheSafeLibrariesAreOpenAndBinaryChunksAreRefused) {
  auto evaluator = tessarine::LuaEvaluator::make();
  // Each name is absent from the globals, so reading it yields nil, which converts to an empty
  // Value.
  for (const char* name : {"io", "os", "package", "debug", "require", "dofile", "loadfile", "load", "print"})
    EXPECT_EQ(evaluator->evaluate(std::string("return ") + name, Value()), Value()) << name;
  EXPECT_EQ(evaluator->evaluate("return string.dump", Value()), Value());
  // max gives 3, the concatenation ab has length 2 and utf8.len gives 1, so 3 + 2 + 1 = 6 shows
  // that math, table, string and utf8 are open.
  EXPECT_EQ(evaluator->evaluate("return math.max(1, 3) + #table.concat({'a','b'}) + utf8.len('x')", Value()), 6);
  try {
    // A text starting with the escape byte is what Lua treats as a binary chunk. Loading it must
    // fail with a message mentioning binary.
    evaluator->evaluate(std::string("\x1bLua\x54", 5), Value());
    FAIL() << "a binary chunk was loaded";
  } catch (const rt::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("binary"), std::string::npos) << error.what();
  }
}

TEST(LuaEvaluatorTest, InstructionAndMemoryLimitsStopTheTextAndLeaveTheEvaluatorUsable) {
  // 4 << 20 bytes is 4 MiB of Lua memory, with one million instructions per evaluation.
  auto evaluator = tessarine::LuaEvaluator::make({.memory_bytes = 4 << 20, .instructions = 1'000'000});
  struct Case {
    const char* text;
    const char* message;
  };
  // Each failure surfaces as rt::RuntimeError carrying Lua's reason. The follow-up must still give
  // 42, so neither the instruction count nor the memory use carries over into the next evaluation.
  for (const Case& c : {Case{"while true do end", "instruction limit exceeded"},
                        Case{"local t = {} for i = 1, 1e9 do t[i] = i end", "not enough memory"},
                        Case{"return string.rep('x', 1 << 30)", "not enough memory"}, Case{"error('mine')", "mine"},
                        Case{"return (", "unexpected symbol"}}) {
    try {
      evaluator->evaluate(c.text, Value());
      ADD_FAILURE() << c.text << " ran to its end";
    } catch (const rt::RuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.text << ": " << error.what();
    }
    EXPECT_EQ(evaluator->evaluate("return 40 + 2", Value()), 42) << "after " << c.text;
  }
  // A text that does not load names its chunk; a name too long for a short string leaks nothing
  // (the leak checker of a sanitizer build sees it otherwise).
  const std::string name = "a chunk name longer than any short string";
  try {
    // The third argument names the chunk, so a load error starts with that name and :1:, the line
    // where parsing failed.
    evaluator->evaluate("return (", Value(), name);
    ADD_FAILURE() << "a text that does not load ran";
  } catch (const rt::RuntimeError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with(name + ":1:")) << error.what();
  }
}

TEST(LuaEvaluatorTest, MethodsDefinedFromLuaAnswerTheRunningProgram) {
  auto evaluator = tessarine::LuaEvaluator::make({.memory_bytes = 4 << 20, .instructions = 100'000});
  rt::Class& cls = target_class();
  // define_method answers the selector it defined, so the text returns me. The Lua functions stay
  // callable after evaluate returns.
  EXPECT_EQ(evaluator->evaluate(R"(
      local cls = find_class('HotloadTarget')
      define_method(cls, 'double:', function(self, x) return x * 2 end)
      define_method(cls, 'spin', function(self) while true do end end)
      return define_method(cls, 'me', function(self) return self end))",
                                Value()),
            Value("me"));
  rt::ObjectRef target = cls.new_instance();
  EXPECT_EQ(target->send("double:", 21), Value(42));
  EXPECT_EQ(target->send("me"), Value(target));
  // Multiplying a string that is not a number raises inside Lua, which reaches C++ as
  // rt::RuntimeError.
  EXPECT_THROW(target->send("double:", "x"), rt::RuntimeError);
  // Each outermost call has its own instruction budget.
  for (int i = 0; i < 2; ++i) {
    try {
      target->send("spin");
      ADD_FAILURE() << "spin returned";
    } catch (const rt::RuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find("instruction limit exceeded"), std::string::npos);
    }
  }
  // double: still works after two spins, each stopped at the limit, so a spent budget does not
  // outlast the call that spent it.
  EXPECT_EQ(target->send("double:", 2), Value(4));
  // More arguments than Lua's guaranteed stack room.
  evaluator->evaluate(
      "define_method(find_class('HotloadTarget'), 'count', function(self, ...) return select('#', ...) end)", Value());
  // 200 arguments exceed the stack room Lua grants without a check, so the bridge must grow the
  // stack; select('#') counts all 200.
  const std::vector<Value> many(200, Value(1));
  EXPECT_EQ(rt::send_args(Value(target), Symbol("count"), many), Value(200));
}

// Evaluates on a thread of its own and answers the failure's message, "(ran to its end)" or
// "(still running)": a text that escapes the limits fails its case instead of hanging the test.
std::string failure_within(const std::string& text, std::chrono::seconds deadline) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::string message = "(ran to its end)";
  };
  // Held by shared_ptr because the thread is detached and may outlive this function once the
  // deadline passes.
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, text] {
    // Each call makes its own evaluator on the worker thread, so a text still running after the
    // deadline uses no state that a later case shares.
    auto evaluator = tessarine::LuaEvaluator::make({.memory_bytes = 4 << 20, .instructions = 1'000'000});
    std::string message = "(ran to its end)";
    try {
      evaluator->evaluate(text, target_class().new_instance());
      // The evaluator stays usable after every failure.
      if (evaluator->evaluate("return 40 + 2", Value()) != Value(42)) message = "(unusable after)";
    } catch (const std::exception& error) {
      message = error.what();
      // Usability is checked after a failure too; an evaluator broken by the text reports
      // (unusable after) instead of its error message.
      if (evaluator->evaluate("return 40 + 2", Value()) != Value(42)) message = "(unusable after)";
    }
    std::lock_guard lock(outcome->mutex);
    outcome->message = message;
    outcome->done = true;
    outcome->changed.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  // wait_for with a predicate returns false only if the deadline passes with done still false. The
  // detached thread may later still write into the shared Outcome.
  if (!outcome->changed.wait_for(lock, deadline, [&] { return outcome->done; })) return "(still running)";
  return outcome->message;
}

TEST(LuaEvaluatorTest, HostileTextsEndWithAnErrorWithinTheirDeadline) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  // Each row must fail with its message within 20 seconds. pcall, xpcall and coroutines cannot
  // catch a spent budget or spent memory and carry on. Finalizers are refused, and long library
  // calls count against the budget: backtracking patterns, plain find, rep of an empty string,
  // table.move and table.insert under a huge length. Converting the result refuses tables seen
  // twice, 100001 values and 40 levels of nesting.
  const Case cases[] = {
      {"the handle's finalizer", "local mt = getmetatable(self) mt.__gc(self) return tostring(self)",
       "attempt to index a boolean"},
      {"pcall around a spent budget", "while true do pcall(function() while true do end end) end",
       "instruction limit exceeded"},
      {"xpcall around a spent budget",
       "while true do xpcall(function() while true do end end, function(m) while true do end end) end",
       "instruction limit exceeded"},
      {"pcall around spent memory",
       "local keep = {} while true do pcall(function() local s = 'x' while true do s = s .. s keep[#keep + 1] = s end "
       "end) end",
       "not enough memory"},
      {"a coroutine around a spent budget",
       "local spin = coroutine.wrap(function() while true do end end) while true do pcall(spin) end",
       "instruction limit exceeded"},
      {"a looping finalizer", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
       "finalizers (__gc) are not available"},
      {"a backtracking pattern", R"(return string.find(("a"):rep(3000), (".-"):rep(12) .. "b"))",
       "instruction limit exceeded"},
      {"a backtracking pattern in pcall",
       R"(while true do pcall(string.match, ("a"):rep(3000), ("a*"):rep(12) .. "b") end)",
       "instruction limit exceeded"},
      {"a backtracking gsub", R"(return (("a"):rep(3000)):gsub((".-"):rep(10) .. "b", "x"))",
       "instruction limit exceeded"},
      {"a long plain find", R"(return string.find(("a"):rep(100000), ("a"):rep(50000) .. "b", 1, true))",
       "instruction limit exceeded"},
      {"empty repeats", "return #string.rep('', math.maxinteger)", "instruction limit exceeded"},
      {"a long move", "return table.move({}, 1, math.maxinteger - 1, 2)", "instruction limit exceeded"},
      {"an insert under a false length",
       "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 0)",
       "instruction limit exceeded"},
      {"shared subtables", "local t = {} for i = 1, 30 do t = {t, t} end return t", "appears twice"},
      {"a cycle", "local t = {} t.me = t return t", "appears twice"},
      {"too many values", "local t = {} for i = 1, 100001 do t[i] = i end return t", "too many values"},
      {"nesting", "local t = {} for i = 1, 40 do t = {t} end return t", "nested too deeply"},
  };
  for (const Case& c : cases) {
    const std::string message = failure_within(c.text, std::chrono::seconds(20));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
}

TEST(LuaEvaluatorTest, ReplacedLibraryFunctionsAnswerAsLuaDoes) {
  auto evaluator = tessarine::LuaEvaluator::make();
  struct Case {
    const char* text;
    Value expected;
  };
  // Each expected value is what standard Lua returns for the same call. For example, gsub of the
  // empty pattern on abc matches at all four positions, giving -a-b-c- and 4, and a position
  // capture () yields 1 to 4. getmetatable(self) answers false, not the handle's table.
  for (const Case& c : {
           Case{"return {string.find('hello world', 'o w')}", rt::list({5, 7})},
           Case{"return {string.find('hello', 'l+')}", rt::list({3, 4})},
           Case{"return {string.find('a+b', '+', 1, true)}", rt::list({2, 2})},
           Case{"return {string.find('abc', 'b', -1)}", rt::list({})},
           Case{"return {string.find('abc', '^b')}", rt::list({})},
           Case{"return {string.find('abc', 'c$')}", rt::list({3, 3})},
           Case{"return {string.match('key = value', '(%w+)%s*=%s*(%w+)')}", rt::list({"key", "value"})},
           Case{"return {string.match('hello', '()ll()')}", rt::list({3, 5})},
           Case{"return string.match('  trim me  ', '^%s*(.-)%s*$')", "trim me"},
           Case{"return string.match('x(a(b)c)y', '%b()')", "(a(b)c)"},
           Case{"return string.match('abcabc', '(abc)%1')", "abc"},
           Case{"return string.match('[x]', '[%]x[]+')", "[x]"},
           Case{"return string.match('2024-05', '%d+%-(%d%d)')", "05"},
           Case{"return {string.gsub('hello world', '(%w+)', '<%1>')}", rt::list({"<hello> <world>", 2})},
           Case{"return {string.gsub('abc', '', '-')}", rt::list({"-a-b-c-", 4})},
           Case{"return (string.gsub('hello', 'l', {l = 'L'}))", "heLLo"},
           Case{"return (string.gsub('a b', '%w', '%0%0'))", "aa bb"},
           Case{"return (string.gsub('abc', '()', '%1'))", "1a2b3c4"},
           Case{"return (string.gsub('abc', 'b', '%%'))", "a%c"},
           Case{"return (string.gsub('aaa', 'a', 'b', 2))", "bba"},
           Case{"return (string.gsub('THE (quick) fox', '%f[%a]%a+', function(w) return w:lower() end))",
                "the (quick) fox"},
           Case{"local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
                "return table.concat(t, ',')",
                "a1,b2"},
           Case{"local n = 0 for w in ('one two'):gmatch('%a*') do n = n + 1 end return n", 2},
           Case{"return ('x'):rep(3, ',')", "x,x,x"},
           Case{"local t = {3, 1, 2} table.sort(t) return t", rt::list({1, 2, 3})},
           Case{"local t = {1, 2} table.insert(t, 3) table.insert(t, 1, 0) table.remove(t, 2) return t",
                rt::list({0, 2, 3})},
           Case{"return table.move({1, 2, 3}, 1, 3, 2)", rt::list({1, 1, 2, 3})},
           Case{"return table.concat({1, 2, 3}, '-', 2)", "2-3"},
           Case{"return getmetatable(self)", false},
           Case{"return select(2, xpcall(function() error('x', 0) end, function(m) return m .. '!' end))", "x!"},
           Case{"return getmetatable(setmetatable({}, {__index = {k = 1}})).__index.k", 1},
       })
    EXPECT_EQ(evaluator->evaluate(c.text, target_class().new_instance()), c.expected) << c.text;
  // An unclosed set, an unclosed capture, a reference to a missing capture and a lone percent must
  // all raise instead of returning a result.
  for (const char* text : {"return string.find('abc', '[')", "return string.match('abc', '(')",
                           "return string.gsub('abc', 'b', '%2')", "return string.match('abc', '%')"})
    EXPECT_THROW(evaluator->evaluate(text, Value()), rt::RuntimeError) << text;
}

// A request as the server makes them, and a response whose first reply may fail.
rt::ObjectRef fake_response(bool first_reply_fails) {
  // instance_of defines FlakyHotloadResponse with the block on first use. While fail is set,
  // respondWithString: clears it and throws once; afterwards it records the text and answers
  // replied.
  rt::ObjectRef response = kit_test::instance_of("FlakyHotloadResponse", [](rt::Class& cls) {
    cls.def("respondWithString:", [](rt::Object& self, const Value& text) {
      if (self.field("fail").truthy()) {
        self.set_field("fail", false);
        throw rt::RuntimeError("connection lost");
      }
      self.set_field("text", text);
      return Value("replied");
    });
  });
  response->set_field("fail", first_reply_fails);
  return response;
}

class HotloaderRequestTest : public ::testing::Test {
 protected:
  rt::ObjectRef client = rt::find_class("NSObject")->new_instance();
  // The hot loader is made directly for a plain NSObject client, with no server running; requests
  // are handed to on_request: by hand.
  rt::ObjectRef hotloader = rt::class_named("HotloaderComponent").make_instance(client);
  platform::LogCapture capture;
  Value request(const std::string& body) {
    // The URL's path, /source/a.lua, is the name the hot loader uses in its log lines.
    return std::make_shared<tessarine::ServerRequest>("http://127.0.0.1:1/source/a.lua", "PUT", body);
  }
};

TEST_F(HotloaderRequestTest, ASuccessfulEvaluationRepliesOkAndLogsThePathAndResult) {
  auto response = std::make_shared<tessarine::ServerResponse>();
  // on_request: answers an empty Value; the outcome travels only through the response.
  EXPECT_EQ(hotloader->send("on_request:", request("return 1"), Value(response)), Value());
  EXPECT_EQ(response->text(), "OK!");
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(capture.texts(LogSink::terminal), std::vector<std::string>{"hotloaded /source/a.lua: 1"});
}

TEST_F(HotloaderRequestTest, FailingTextRepliesHotloadFailedWithAFailingStatus) {
  // A parse error, a raised error and a returned function, which has no runtime value, all count
  // as failures.
  for (const char* text : {"return (", "error('boom')", "return function() end"}) {
    auto response = std::make_shared<tessarine::ServerResponse>();
    hotloader->send("on_request:", request(text), Value(response));
    EXPECT_EQ(response->text(), "Hotload failed") << text;
    EXPECT_EQ(response->status(), 500) << text;
  }
  // Evaluation failures go to the system log, one per text, each prefixed with the path. The
  // second carries Lua's own message, boom.
  const auto warnings = capture.texts(LogSink::system_log);
  ASSERT_EQ(warnings.size(), 3u);
  for (const std::string& line : warnings) EXPECT_TRUE(line.starts_with("hotloading /source/a.lua threw: ")) << line;
  EXPECT_NE(warnings[1].find("boom"), std::string::npos);
}

TEST_F(HotloaderRequestTest, AReplyThatFailsAfterEvaluatingIsFollowedByTheFailureReply) {
  rt::ObjectRef response = fake_response(true);
  // Evaluation succeeded, but the OK! reply threw. The handler then sent the failure reply, whose
  // replied answer is what on_request: answers.
  EXPECT_EQ(hotloader->send("on_request:", request("return 'done'"), Value(response)), Value("replied"));
  EXPECT_EQ(response->field("text"), Value("Hotload failed"));
  const auto lines = capture.texts(LogSink::terminal);
  // A failed reply is logged to the terminal after the success line, unlike an evaluation failure,
  // which goes to the system log.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "hotloaded /source/a.lua: done");
  EXPECT_TRUE(lines[1].starts_with("hotloading /source/a.lua threw: ")) << lines[1];
  EXPECT_NE(lines[1].find("connection lost"), std::string::npos);
}

TEST(HotloaderReleaseTest, AReleaseBuildStartsNoServerAndRegistersNoRoute) {
  if (tessarine::development_build()) GTEST_SKIP() << "a development build";
  // No delegate, no server component: a release set-up asks for neither.
  rt::ObjectRef client = rt::find_class("NSObject")->new_instance();
  EXPECT_EQ(rt::class_named("HotloaderComponent").make_instance(client)->send("setup"), Value());
  rt::ObjectRef server = rt::class_named("ServerComponent").make_instance(client);
  EXPECT_EQ(server->send("setup"), Value());
  // add_handler also answers an empty Value here without needing setup to have started anything.
  EXPECT_EQ(server->send("add_handler", "/source/*", Symbol("PUT"), rt::callable([] {})), Value());
}

TEST(PathPatternTest, StarStandsForAnyRest) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // A trailing star matches any rest, even an empty one after the slash, but not the path without
  // that slash. A pattern without a star must match exactly.
  for (const Case& c : {Case{"/source/*", "/source/a.lua", true}, Case{"/source/*", "/source/", true},
                        Case{"/source/*", "/source", false}, Case{"/source/*", "/sources/a", false},
                        Case{"/exact", "/exact", true}, Case{"/exact", "/exact/more", false}})
    EXPECT_EQ(tessarine::path_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  static constexpr const char* token = "test-token-0123456789";
  void SetUp() override {
    // The handler counts calls, notes whether it ran on the main thread, and stores the decoded
    // path, then echoes the body after got.
    server.add_route("/source/*", "PUT", [this](const auto& request, const auto& response) {
      ++handled;
      on_main = platform::RunLoop::is_main_thread();
      last_path = rt::send(request->url(), "path").to_text();
      response->respond_with_string("got " + request->body());
    });
    port = server.start();
  }
  platform::TaskEnvironment environment;
  // The second argument is the body limit: 64 bytes, so the 413 cases send 65.
  tessarine::LoopbackServer server{token, 64};
  int port = 0;
  std::atomic<int> handled{0};
  std::atomic<bool> on_main{false};
  std::string last_path;  // on the main thread
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  static std::string authorization() { return std::string("Authorization: Bearer ") + token + "\r\n"; }
};

// Bytes of a gzip stream (no name, no time).
std::string bytes(const char* data, std::size_t size) { return std::string(data, size); }
const std::string gzip_200_x =
    bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\xa8\x18\x1e\x00\x00\xa6\x6b\xcb\x7e\xc8\x00\x00\x00", 24);
const std::string gzip_hello =
    bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00", 25);

TEST_F(LoopbackServerTest, AnAdmittedRequestReachesItsHandlerOnTheMainThread) {
  const kit_test::Reply reply = kit_test::send_request(port, "PUT", "/source/x", "hi", kit_test::with_token(token));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "got hi");
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(on_main);
}

TEST_F(LoopbackServerTest, RefusedRequestsReachNoHandler) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  // Even with the full token, any Origin header (null included) and any other Host get 403. The
  // token must follow the Bearer scheme and match in full: a one-character difference or a prefix
  // gets 401.
  const Case cases[] = {
      {"no token", "PUT", "/source/x", "1", {}, 401},
      {"wrong token", "PUT", "/source/x", "1", kit_test::with_token("test-token-0123456788"), 401},
      {"shorter token", "PUT", "/source/x", "1", kit_test::with_token("test"), 401},
      {"token without scheme", "PUT", "/source/x", "1", {{"Authorization", token}}, 401},
      {"an Origin",
       "PUT",
       "/source/x",
       "1",
       {{"Authorization", std::string("Bearer ") + token}, {"Origin", "null"}},
       403},
      {"a foreign Host",
       "PUT",
       "/source/x",
       "1",
       {{"Authorization", std::string("Bearer ") + token}, {"Host", "attacker.test:" + std::to_string(port)}},
       403},
      {"localhost by name",
       "PUT",
       "/source/x",
       "1",
       {{"Authorization", std::string("Bearer ") + token}, {"Host", "localhost:" + std::to_string(port)}},
       403},
      {"another path", "PUT", "/other", "1", kit_test::with_token(token), 404},
      {"another method", "POST", "/source/x", "1", kit_test::with_token(token), 405},
      {"a large body", "PUT", "/source/x", std::string(65, 'x'), kit_test::with_token(token), 413},
  };
  for (const Case& c : cases) {
    const kit_test::Reply reply = kit_test::send_request(port, c.method, c.path, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what;
  }
  // No refused request reached the handler, so every refusal happens before anything is handed to
  // the main thread.
  EXPECT_EQ(handled, 0);
}

TEST_F(LoopbackServerTest, FramingAndHeaderAbuseIsRefusedAndTheConnectionClosed) {
  const std::string put = "PUT /source/x HTTP/1.1\r\n" + host() + authorization();
  // A request the server must never read out of a refused one's body.
  const std::string smuggled = put + "Content-Length: 1\r\n\r\nx";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // Conflicting framing and a GET with a body get 400. Bodies over 64 bytes get 413, whether
  // declared, chunked (hex 40 is 64 bytes, plus a 1-byte chunk makes 65) or grown by gzip
  // decoding. Each refused connection must close, so nothing after it is read.
  const Case cases[] = {
      {"two Content-Length headers", put + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400},
      {"two Host headers", put + host() + "Content-Length: 1\r\n\r\nx", 400},
      {"Content-Length beside chunked framing",
       put + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 400},
      {"a chunked body over the limit",
       put + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n", 413},
      {"a gzip body that decodes over the limit",
       put + "Content-Encoding: gzip\r\nContent-Length: 24\r\n\r\n" + gzip_200_x, 413},
      {"a declared length over the limit", put + "Content-Length: 65\r\n\r\n" + std::string(65, 'x'), 413},
      {"a body on GET", "GET /source/x HTTP/1.1\r\n" + host() + authorization() + "Content-Length: 3\r\n\r\nabc", 400},
      {"no token, a request in the body",
       "PUT /source/x HTTP/1.1\r\n" + host() + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
           smuggled,
       401},
      {"a foreign Host, a request in the body",
       "PUT /source/x HTTP/1.1\r\nHost: evil.test\r\n" + authorization() +
           "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
       403},
  };
  for (const Case& c : cases) {
    const kit_test::RawReply reply = kit_test::send_raw(port, c.bytes);
    EXPECT_EQ(reply.status(), c.status) << c.what << ": " << reply.text;
    EXPECT_TRUE(reply.closed) << c.what;
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(LoopbackServerTest, ChunkedAndGzipBodiesArriveDecoded) {
  // Connection: close makes the server close after replying, so send_raw reads the whole reply.
  const std::string put = "PUT /source/x HTTP/1.1\r\n" + host() + authorization() + "Connection: close\r\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"chunked", put + "Transfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"},
      {"gzip", put + "Content-Encoding: gzip\r\nContent-Length: 25\r\n\r\n" + gzip_hello},
  };
  for (const Case& c : cases) {
    const kit_test::RawReply reply = kit_test::send_raw(port, c.bytes);
    EXPECT_EQ(reply.status(), 200) << c.what << ": " << reply.text;
    EXPECT_TRUE(reply.text.ends_with("\r\n\r\ngot hello")) << c.what << ": " << reply.text;
  }
  EXPECT_EQ(handled, 2);
}

TEST_F(LoopbackServerTest, PathsAreDecodedOnce) {
  struct Case {
    const char* sent;
    const char* path;
  };
  // Paths are decoded exactly once: %2520 becomes %20 and stays that way, never a space.
  for (const Case& c : {Case{"/source/my%20file%C3%A9.lua", "/source/my file\xC3\xA9.lua"},
                        Case{"/source/a%2520b", "/source/a%20b"}, Case{"/source/plain.lua", "/source/plain.lua"}}) {
    const kit_test::Reply reply = kit_test::send_request(port, "PUT", c.sent, "x", kit_test::with_token(token));
    EXPECT_EQ(reply.status, 200) << c.sent;
    EXPECT_EQ(last_path, c.path) << c.sent;
  }
}

TEST_F(LoopbackServerTest, SlowAndIdleClientsDoNotKeepAValidRequestWaiting) {
  std::vector<std::unique_ptr<kit_test::Connection>> crowd;
  // 300 connections send nothing and 16 stop after the request line. The valid request must still
  // get its reply, so idle and half-sent clients cannot keep the server from answering it.
  for (int i = 0; i < 300; ++i) crowd.push_back(std::make_unique<kit_test::Connection>(port));
  for (int i = 0; i < 16; ++i) {
    crowd.push_back(std::make_unique<kit_test::Connection>(port));
    crowd.back()->send("PUT /source/x HTTP/1.1\r\n" + host());
  }
  // send_request gives up after its own timeouts (5 s to connect, 10 s to read).
  const kit_test::Reply reply = kit_test::send_request(port, "PUT", "/source/x", "hi", kit_test::with_token(token));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "got hi");
}

TEST_F(LoopbackServerTest, AClientDrippingItsHeadersIsCutOff) {
  const kit_test::Connection connection(port);
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send("PUT /source/x HTTP/1.1\r\n" + host()));
  // A header line a second, each read well within the read timeout, for longer than a request may take.
  bool closed = false;
  std::string reply;
  // The loop stops once the server closes. Each 1 s read waits longer than the gap between lines,
  // so the close must come from a limit on the whole request's time.
  for (int line = 0; line < 15 && !closed; ++line) {
    connection.send("X-Drip-" + std::to_string(line) + ": 1\r\n");
    closed = connection.read_until_closed(reply, std::chrono::seconds(1));
  }
  EXPECT_TRUE(closed) << reply;
  EXPECT_EQ(handled, 0);
}

TEST(LoopbackServerStopTest, StoppingNeverWaitsForTheMainThread) {
  platform::TaskEnvironment environment;
  auto server = std::make_unique<tessarine::LoopbackServer>("token");
  std::atomic<int> handled{0};
  server->add_route("/source/*", "PUT", [&](const auto&, const auto& response) {
    ++handled;
    response->respond_with_string("late");
  });
  const int port = server->start();
  // The main thread runs no loop now: the request waits for it.
  kit_test::RawReply reply;
  std::thread client([&] {
    const kit_test::Connection connection(port);
    connection.send("PUT /source/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAuthorization: Bearer token\r\nContent-Length: 1\r\n\r\nx");
    reply.closed = connection.read_until_closed(reply.text, std::chrono::seconds(10));
  });
  // Gives the request time to reach the server and queue for the main thread before the server is
  // destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    // The server is destroyed on its own thread. The loop below gives it 1000 steps of 10 ms, ten
    // seconds, to finish without the main thread.
    server.reset();
    stopped = true;
  });
  for (int i = 0; i < 1000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stopped) << "the server waited for the main thread";
  stopper.join();
  client.join();
  // The request still waiting for the main thread gets 503 when the server stops, and its
  // connection is closed.
  EXPECT_EQ(reply.status(), 503) << reply.text;
  EXPECT_TRUE(reply.closed);
  // The hand-over runs harmlessly once the main thread turns to it.
  environment.run_until_idle();
  // The queued handler runs once, after the server is gone, and its late reply goes nowhere.
  EXPECT_EQ(handled, 1);
}

TEST(ServerFileTest, TheFileIsTheUsersAloneEvenWhenItExistedBefore) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("hotloader_test_" + std::to_string(::getpid()));
  const std::filesystem::path file = folder / "server.json";
  std::filesystem::create_directories(folder);
  std::ofstream(file) << "old";
  // The old file is first opened to everyone, so the 0600 below shows that write_server_file
  // resets the permissions of an existing file.
  std::filesystem::permissions(file, std::filesystem::perms::all);
  tessarine::write_server_file(file, 4321, "abc");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The old text is replaced by compact JSON with port before token and a trailing newline.
  EXPECT_EQ(content, "{\"port\":4321,\"token\":\"abc\"}\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
