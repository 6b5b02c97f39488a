// One hop of a load against hostile answers: endless bodies, huge files and redirects to files.
#include "platform/webkit/fetch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "loopback_server.hpp"
#include "platform/task_environment.hpp"

namespace platform {
namespace {

// Fixture for single fetch hops. It has a loopback server with five routes and a task environment
// whose main loop drives each hop. It also has a per-process temporary folder that is removed
// after each test.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& server = loopback.server();
    // "/endless" streams chunks with no length and never ends the stream, so only a size limit on
    // the fetching side can end the hop.
    server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
        // One static 64 KiB chunk is shared by every call; returning sink.write's result keeps the
        // stream going for as long as writes succeed.
        static const std::string chunk(64 * 1024, 'x');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // "/big" has a known length, one byte past max_response_body_bytes, so it differs from
    // "/endless" only in that its size is announced ahead.
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(max_response_body_bytes + 1, 'y'), "application/octet-stream");
    });
    // "/at-limit" is exactly max_response_body_bytes long; the first test uses it to show the
    // limit itself still passes.
    server.Get("/at-limit", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(max_response_body_bytes, 'z'), "application/octet-stream");
    });
    // A network answer that redirects to a local file URL; the hop is expected to fail rather than
    // follow it.
    server.Get("/to-file",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    // A relative redirect that stays on the loopback server; the hop reports it in redirect_to and
    // succeeds.
    server.Get("/to-page", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
    // Routes are added before start(), which binds the port and launches the serving thread.
    loopback.start();
  }
  // remove_all returns without error when the folder was never created, so tests that never call
  // file() tear down too.
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The hop's result, or nothing when it did not end within the deadline.
  std::optional<FetchResult> fetch(std::shared_ptr<UrlRequest> request) {
    // The callback writes this by reference; it lives only as long as this call, like the hop
    // itself.
    std::optional<FetchResult> result;
    Fetch hop(std::move(request), [&](FetchResult r) { result = std::move(r); });
    // The main loop runs until the callback fires, for up to 20 seconds; a timeout gives nullopt,
    // so callers' has_value assertions report a hang instead of blocking.
    if (!env.run_until([&] { return result.has_value(); }, std::chrono::seconds(20))) return std::nullopt;
    return result;
  }
  // A null initiator is the application's own load, as the initiator cases below use.
  std::optional<FetchResult> fetch(const std::string& url, std::shared_ptr<Url> initiator = nullptr) {
    return fetch(rt::make<UrlRequest>(Url::from_string(url), "GET", std::move(initiator)));
  }
  // Creates the folder on first use and only joins the name to it; nothing is written.
  std::filesystem::path file(const std::string& name) {
    std::filesystem::create_directories(folder);
    return folder / name;
  }

  // Declared before loopback, so the server stops and joins its thread before the task environment
  // is destroyed.
  TaskEnvironment env;
  webkit_test::LoopbackServer loopback;
  // The process id keeps test processes that run at the same time out of each other's folders.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("fetch-test-" + std::to_string(::getpid()));
};

// Gives 0 both for success and for a missing result, so callers assert has_value first to tell the
// two apart.
std::int64_t code_of(const std::optional<FetchResult>& result) {
  return result && result->error ? result->error->code() : 0;
}

TEST_F(FetchTest, BodiesPastTheLimitEndTheHopWithAnErrorWhetherTheirLengthIsKnownOrNot) {
  // The length known or not, an oversized body must give the same error and hand on no partial
  // body.
  for (const std::string path : {"/endless", "/big"}) {
    SCOPED_TRACE(path);
    const auto result = fetch(loopback.url(path));
    ASSERT_TRUE(result.has_value()) << "the hop did not end";
    ASSERT_EQ(code_of(result), NSURLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(result->error->localized_description(), "The resource exceeds the maximum size.");
    EXPECT_TRUE(result->body.empty());
  }
  // A body of exactly max_response_body_bytes succeeds, so the limit is inclusive.
  const auto at_limit = fetch(loopback.url("/at-limit"));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(code_of(at_limit), 0);
  EXPECT_EQ(at_limit->body.size(), max_response_body_bytes);
}

TEST_F(FetchTest, FilesAreReadForWhatTheyHoldUpToTheLimit) {
  // A sparse file claiming a terabyte: read chunk by chunk, it fails at the limit.
  const auto sparse = file("sparse.bin");
  {
    // The descriptor is opened write-only with mode 0600; the file gets no data at all.
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // off_t{1} << 40 is 1,099,511,627,776 bytes; ftruncate extends the file without writing, so
    // the file claims that size while holding nothing.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
  }
  // from_path makes a file URL, and absolute_string turns it back into the text that fetch()
  // parses.
  const auto huge = fetch(Url::from_path(sparse)->absolute_string());
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(code_of(huge), NSURLErrorDataLengthExceedsMaximum);

  const auto small = file("small.html");
  // The temporary stream flushes and closes at the end of the statement, before the file is
  // fetched.
  std::ofstream(small) << "<title>small</title>";
  const auto read = fetch(Url::from_path(small)->absolute_string());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(code_of(read), 0);
  EXPECT_EQ(read->body, "<title>small</title>");
  // A file answer has no server header, yet its response still reports text/html.
  EXPECT_EQ(read->response->mime_type(), "text/html");
}

// Local hops are made on the main thread, on a later turn: never inside the constructor, never
// once cancelled, and never waiting on a file that is not a regular one (a pipe nobody writes to).
TEST_F(FetchTest, LocalHopsAnswerOnALaterTurnAndNeverWaitOnAPipe) {
  const auto page = file("page.html");
  std::ofstream(page) << "<title>page</title>";
  const auto request = [](const std::filesystem::path& path) {
    return rt::make<UrlRequest>(Url::from_path(path), "GET", nullptr);
  };
  int answers = 0;
  {
    // The count is still 0 right after construction, so the callback never runs inside the
    // constructor.
    Fetch hop(request(page), [&](FetchResult) { ++answers; });
    EXPECT_EQ(answers, 0);
    // Only running the loop delivers the answer, and it comes once.
    ASSERT_TRUE(env.run_until([&] { return answers == 1; }, std::chrono::seconds(20)));
  }
  {
    Fetch hop(request(page), [&](FetchResult) { ++answers; });
    // A cancelled hop that is then destroyed must not answer.
    hop.cancel();
  }
  {
    // A hop destroyed with no loop turn must not answer either.
    Fetch hop(request(page), [&](FetchResult) { ++answers; });
  }
  // Draining every queued task gives any answer scheduled by the last two hops the chance to
  // arrive; the count staying at 1 shows none was.
  env.run_until_idle();
  EXPECT_EQ(answers, 1);

  const auto pipe = file("pipe");
  // A named pipe with no writer: opening it to read would block, so the hop must refuse it and
  // report NSURLErrorFileDoesNotExist.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto piped = fetch(Url::from_path(pipe)->absolute_string());
  ASSERT_TRUE(piped.has_value());
  EXPECT_EQ(code_of(piped), NSURLErrorFileDoesNotExist);
}

TEST_F(FetchTest, RemotePagesNeverReachFilesButFilePagesAndTheApplicationDo) {
  const auto page = file("page.html");
  std::ofstream(page) << "<title>local</title>";
  const std::string local = Url::from_path(page)->absolute_string();
  struct Case {
    std::string initiator;  // empty: the application's own load
    std::int64_t code;
  };
  // With no initiator or a file initiator, the local file may be read; a loopback page or an https
  // page as initiator fails with WebKitErrorCannotShowURL.
  for (const Case& c : {Case{"", 0}, Case{local, 0}, Case{loopback.url("/page"), WebKitErrorCannotShowURL},
                        Case{"https://example.invalid/", WebKitErrorCannotShowURL}}) {
    SCOPED_TRACE(c.initiator);
    // An empty initiator string maps to a null initiator.
    const auto result = fetch(local, c.initiator.empty() ? nullptr : Url::from_string(c.initiator));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(code_of(result), c.code);
    // A refusal also carries the WebKit error domain and no body.
    if (c.code) {
      ASSERT_NE(result->error, nullptr);
      EXPECT_EQ(result->error->domain(), WebKitErrorDomain);
      EXPECT_TRUE(result->body.empty());
    }
  }
  // A remote answer that redirects to a file fails the hop; one that stays on the network does not.
  const auto to_file = fetch(loopback.url("/to-file"));
  ASSERT_TRUE(to_file.has_value());
  ASSERT_EQ(code_of(to_file), WebKitErrorCannotShowURL);
  // The error's user info names the refused target under NSErrorFailingURLStringKey, and
  // redirect_to stays null so nothing follows it.
  EXPECT_EQ(to_file->error->user_info()->get(std::string(NSErrorFailingURLStringKey)),
            rt::Value("file:///etc/hostname"));
  EXPECT_EQ(to_file->redirect_to, nullptr);
  const auto to_page = fetch(loopback.url("/to-page"));
  ASSERT_TRUE(to_page.has_value());
  EXPECT_EQ(code_of(to_page), 0);
  ASSERT_NE(to_page->redirect_to, nullptr);
  // The relative "/page" is resolved against the loopback origin.
  EXPECT_EQ(to_page->redirect_to->absolute_string(), loopback.url("/page"));
}

}  // namespace
}  // namespace platform
