#include "tessarine/misc/hotloader.hpp"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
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
  for (const char* name : {"io", "os", "package", "debug", "require", "dofile", "loadfile", "load", "print"})
    EXPECT_EQ(evaluator->evaluate(std::string("return ") + name, Value()), Value()) << name;
  EXPECT_EQ(evaluator->evaluate("return string.dump", Value()), Value());
  EXPECT_EQ(evaluator->evaluate("return math.max(1, 3) + #table.concat({'a','b'}) + utf8.len('x')", Value()), 6);
  try {
    evaluator->evaluate(std::string("\x1bLua\x54", 5), Value());
    FAIL() << "a binary chunk was loaded";
  } catch (const rt::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("binary"), std::string::npos) << error.what();
  }
}

TEST(LuaEvaluatorTest, InstructionAndMemoryLimitsStopTheTextAndLeaveTheEvaluatorUsable) {
  auto evaluator = tessarine::LuaEvaluator::make({.memory_bytes = 4 << 20, .instructions = 1'000'000});
  struct Case {
    const char* text;
    const char* message;
  };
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
    evaluator->evaluate("return (", Value(), name);
    ADD_FAILURE() << "a text that does not load ran";
  } catch (const rt::RuntimeError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with(name + ":1:")) << error.what();
  }
}

TEST(LuaEvaluatorTest, MethodsDefinedFromLuaAnswerTheRunningProgram) {
  auto evaluator = tessarine::LuaEvaluator::make({.memory_bytes = 4 << 20, .instructions = 100'000});
  rt::Class& cls = target_class();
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
  EXPECT_EQ(target->send("double:", 2), Value(4));
}

// A request as the server makes them, and a response whose first reply may fail.
rt::ObjectRef fake_response(bool first_reply_fails) {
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
  rt::ObjectRef hotloader = rt::class_named("HotloaderComponent").make_instance(client);
  platform::LogCapture capture;
  Value request(const std::string& body) {
    return std::make_shared<tessarine::ServerRequest>("http://127.0.0.1:1/source/a.lua", "PUT", body);
  }
};

TEST_F(HotloaderRequestTest, ASuccessfulEvaluationRepliesOkAndLogsThePathAndResult) {
  auto response = std::make_shared<tessarine::ServerResponse>();
  EXPECT_EQ(hotloader->send("on_request:", request("return 1"), Value(response)), Value());
  EXPECT_EQ(response->text(), "OK!");
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(capture.texts(LogSink::terminal), std::vector<std::string>{"hotloaded /source/a.lua: 1"});
}

TEST_F(HotloaderRequestTest, FailingTextRepliesHotloadFailedWithAFailingStatus) {
  for (const char* text : {"return (", "error('boom')", "return function() end"}) {
    auto response = std::make_shared<tessarine::ServerResponse>();
    hotloader->send("on_request:", request(text), Value(response));
    EXPECT_EQ(response->text(), "Hotload failed") << text;
    EXPECT_EQ(response->status(), 500) << text;
  }
  const auto warnings = capture.texts(LogSink::system_log);
  ASSERT_EQ(warnings.size(), 3u);
  for (const std::string& line : warnings) EXPECT_TRUE(line.starts_with("hotloading /source/a.lua threw: ")) << line;
  EXPECT_NE(warnings[1].find("boom"), std::string::npos);
}

TEST_F(HotloaderRequestTest, AReplyThatFailsAfterEvaluatingIsFollowedByTheFailureReply) {
  rt::ObjectRef response = fake_response(true);
  EXPECT_EQ(hotloader->send("on_request:", request("return 'done'"), Value(response)), Value("replied"));
  EXPECT_EQ(response->field("text"), Value("Hotload failed"));
  const auto lines = capture.texts(LogSink::terminal);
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
  EXPECT_EQ(server->send("add_handler", "/source/*", Symbol("PUT"), rt::callable([] {})), Value());
}

TEST(PathPatternTest, StarStandsForAnyRest) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  for (const Case& c : {Case{"/source/*", "/source/a.lua", true}, Case{"/source/*", "/source/", true},
                        Case{"/source/*", "/source", false}, Case{"/source/*", "/sources/a", false},
                        Case{"/exact", "/exact", true}, Case{"/exact", "/exact/more", false}})
    EXPECT_EQ(tessarine::path_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  static constexpr const char* token = "test-token-0123456789";
  void SetUp() override {
    server.add_route("/source/*", "PUT", [this](const auto& request, const auto& response) {
      ++handled;
      on_main = platform::RunLoop::is_main_thread();
      response->respond_with_string("got " + request->body());
    });
    port = server.start();
  }
  platform::TaskEnvironment environment;
  tessarine::LoopbackServer server{token, 64};
  int port = 0;
  std::atomic<int> handled{0};
  std::atomic<bool> on_main{false};
};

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
  EXPECT_EQ(handled, 0);
}

TEST(ServerFileTest, TheFileIsTheUsersAloneEvenWhenItExistedBefore) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("hotloader_test_" + std::to_string(::getpid()));
  const std::filesystem::path file = folder / "server.json";
  std::filesystem::create_directories(folder);
  std::ofstream(file) << "old";
  std::filesystem::permissions(file, std::filesystem::perms::all);
  tessarine::write_server_file(file, 4321, "abc");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "{\"port\":4321,\"token\":\"abc\"}\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
