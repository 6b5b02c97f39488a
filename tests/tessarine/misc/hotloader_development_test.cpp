/*
 * Drives the hot loader end to end in a development build over real loopback HTTP. The fixture
 * points XDG_DATA_HOME at a fresh folder and installs a delegate that registers the server and hot
 * loader components. It then reads the port and token from the development_server.json that
 * registration writes. Tests check replies, the methods Lua defines, terminal log lines, and that
 * refused or failing texts change nothing and leave the server answering. TearDown clears the
 * delegate before releasing the host and deleting the folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/application.hpp"
#include "platform/log_sinks.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/environment.hpp"
#include "tessarine/misc/hotloader.hpp"

#include "../kit_test_support.hpp"
#include "loopback_client.hpp"

namespace {

using rt::Value;

// The application delegate with a server and a hot loader, its support folder a fresh one.
class HotloaderDevelopmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tessarine::development_build());
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    // Classes outlive a test, so an earlier test may already have defined HotloadHost; it is
    // reused instead of defined twice.
    rt::Class& cls = rt::find_class("HotloadHost") ? *rt::find_class("HotloadHost") : rt::define_class("HotloadHost");
    cls.include(*rt::find_module("ComponentClient"));
    host = cls.new_instance();
    platform::App::shared()->set_delegate(host);
    host->send("register:", Value(rt::class_named("ServerComponent").self()), Value());
    host->send("register:", Value(rt::class_named("HotloaderComponent").self()), Value());
    // Registering the server component writes this file, so it must already exist when SetUp reads
    // it; the stat assert fails otherwise.
    const std::filesystem::path file =
        std::filesystem::path(rt::send(app(), "app_support_path").to_text()) / "development_server.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    // Only the permission bits are kept; a test expects 0600, so only the user can read the token.
    mode = info.st_mode & 0777;
    std::ifstream in(file);
    const nlohmann::json server = nlohmann::json::parse(in);
    port = server.at("port").get<int>();
    token = server.at("token").get<std::string>();
  }
  void TearDown() override {
    platform::App::shared()->set_delegate(nullptr);
    host.reset();
    std::filesystem::remove_all(data_home);
    ::unsetenv("XDG_DATA_HOME");
  }
  static Value app() { return rt::class_named("NSApplication").send("sharedApplication"); }

  platform::TaskEnvironment environment;
  // The process id keeps concurrent runs from sharing one folder.
  const std::filesystem::path data_home =
      std::filesystem::temp_directory_path() / ("hotloader_development_" + std::to_string(::getpid()));
  platform::LogCapture capture;
  rt::ObjectRef host;
  int port = 0;
  unsigned mode = 0;
  std::string token;
};

// The Lua text defines answer on HotloadAnswering and logs from inside Lua. Its return value,
// defined, appears after the path in the hot loader's log line.
const char* const define_answer = R"(
  define_method(find_class('HotloadAnswering'), 'answer', function(self) return 'from Lua' end)
  log('defined answer')
  return 'defined')";

TEST_F(HotloaderDevelopmentTest, APutWithTheTokenDefinesAMethodThatTheProgramAnswers) {
  // The class must exist before the PUT, because the Lua looks it up with find_class and would
  // fail on nil.
  rt::Class& cls =
      rt::find_class("HotloadAnswering") ? *rt::find_class("HotloadAnswering") : rt::define_class("HotloadAnswering");
  const kit_test::Reply reply =
      kit_test::send_request(port, "PUT", "/source/answer.lua", define_answer, kit_test::with_token(token));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "OK!");
  EXPECT_EQ(cls.new_instance()->send("answer"), Value("from Lua"));
  EXPECT_EQ(mode, 0600u);
  const auto lines = capture.texts(platform::LogSink::terminal);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hotloaded /source/answer.lua: defined"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "defined answer"), lines.end());
  // The token may appear in no terminal line, not even the ones quoting the request.
  for (const std::string& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(HotloaderDevelopmentTest, RefusedRequestsEvaluateNothing) {
  const std::string marker =
      "define_method(find_class('HotloadAnswering') or find_class('NSObject'), "
      "'hotload_marker', function() return 1 end)";
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    httplib::Headers headers;
    int status;
  };
  // Each refusal is decided before evaluation: 401 for a missing or wrong token, 404 for a path
  // outside /source/, 405 for POST. The marker method therefore must never be defined.
  const Case cases[] = {
      {"no token", "PUT", "/source/m.lua", {}, 401},
      {"wrong token", "PUT", "/source/m.lua", kit_test::with_token(std::string(64, '0')), 401},
      {"another path", "PUT", "/sources/m.lua", kit_test::with_token(token), 404},
      {"another method", "POST", "/source/m.lua", kit_test::with_token(token), 405},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kit_test::send_request(port, c.method, c.path, marker, c.headers).status, c.status) << c.what;
  EXPECT_FALSE(rt::find_class("NSObject")->new_instance()->responds_to(rt::Symbol("hotload_marker")));
  // A text that does not parse does reach the evaluator, and fails with 500 and a fixed body that
  // carries no Lua message.
  const kit_test::Reply failed =
      kit_test::send_request(port, "PUT", "/source/bad.lua", "return (", kit_test::with_token(token));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Hotload failed");
}

TEST_F(HotloaderDevelopmentTest, APathWithSpacesAndNonAsciiLettersIsTakenDecoded) {
  if (!rt::find_class("HotloadAnswering")) rt::define_class("HotloadAnswering");
  const kit_test::Reply reply =
      kit_test::send_request(port, "PUT", "/source/my%20fil%C3%A9.lua", define_answer, kit_test::with_token(token));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "OK!");
  const auto lines = capture.texts(platform::LogSink::terminal);
  // The logged path is percent-decoded: %20 becomes a space and %C3%A9 the two UTF-8 bytes written
  // beside it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hotloaded /source/my fil\xC3\xA9.lua: defined"), lines.end());
}

TEST_F(HotloaderDevelopmentTest, HostileTextsFailAndTheApplicationKeepsAnswering) {
  // After each failing text, a plain text must still answer 200. A failure that left the evaluator
  // or the server stuck would break the next request.
  for (const char* text : {
           "local mt = getmetatable(self) mt.__gc(self) return tostring(self)",
           "while true do pcall(function() while true do end end) end",
           "while true do pcall(function() local s = 'x' while true do s = s .. s end end) end",
           "setmetatable({}, {__gc = function() while true do end end})",
           R"(return string.find(("a"):rep(3000), (".-"):rep(12) .. "b"))",
           "local t = {} for i = 1, 30 do t = {t, t} end return t",
       }) {
    const kit_test::Reply failed =
        kit_test::send_request(port, "PUT", "/source/bad.lua", text, kit_test::with_token(token));
    EXPECT_EQ(failed.status, 500) << text;
    EXPECT_EQ(failed.body, "Hotload failed") << text;
    const kit_test::Reply next =
        kit_test::send_request(port, "PUT", "/source/ok.lua", "return 1", kit_test::with_token(token));
    EXPECT_EQ(next.status, 200) << "after " << text;
  }
}

}  // namespace
