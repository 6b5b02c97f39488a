// Downloads fetched from a server on loopback into a folder of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loopback_server.hpp"
#include "platform/task_environment.hpp"
#include "platform/webkit/web_download.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// A download delegate that records its messages and, when asked for a destination, does what
// `plan` says: "keep" (the path, no overwrite), "overwrite", "none" (no destination) or "cancel".
class DownloadRecorder : public rt::Object {
 public:
  // Entries arrive in message order: "begin", "destination for <suggested name>", then "finish" or
  // "fail"; download() decides the download is over by looking at the last entry.
  std::vector<std::string> lines;
  // Any value other than "keep", "overwrite" or "cancel", such as "none", answers the destination
  // request without setting a destination.
  std::string plan = "keep";
  std::string path;
  // Stays 0 unless download:didFailWithError: arrives.
  std::int64_t error_code = 0;
  // When set, the download is cancelled from downloadDidBegin:, before it can ask for a
  // destination.
  bool cancel_at_begin = false;
};

void define_download_recorder() {
  // SetUp runs before every test, but the class must be registered only once per process.
  static bool done = false;
  if (done) return;
  done = true;
  rt::define_class<DownloadRecorder>("TestDownloadRecorder")
      .def("downloadDidBegin:",
           [](DownloadRecorder& self, const rt::Value& download) {
             self.lines.push_back("begin");
             if (self.cancel_at_begin) rt::send(download, "cancel");
           })
      .def("download:decideDestinationWithSuggestedFilename:",
           [](DownloadRecorder& self, const rt::Value& download, const std::string& name) {
             self.lines.push_back("destination for " + name);
             // "cancel" sends cancel and sets no destination, because the condition below is false
             // for it.
             if (self.plan == "cancel") rt::send(download, "cancel");
             // Both plans use the same path; only allowOverwrite differs: false for "keep", true
             // for "overwrite".
             if (self.plan == "keep" || self.plan == "overwrite")
               rt::send(download, "setDestination:allowOverwrite:", self.path, self.plan == "overwrite");
           })
      .def("downloadDidFinish:", [](DownloadRecorder& self, const rt::Value&) { self.lines.push_back("finish"); })
      .def("download:didFailWithError:", [](DownloadRecorder& self, const rt::Value&, const rt::Value& error) {
        self.lines.push_back("fail");
        // The code is read through the runtime so the test can compare it with
        // NSURLErrorCannotCreateFile.
        self.error_code = rt::send(error, "code").as_int();
      });
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WebDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_web_download();
    define_download_recorder();
    // Every fetch of /a.zip returns "new bytes", so any file holding them was written by a
    // download.
    loopback.server().Get("/a.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("new bytes", "application/zip");
    });
    loopback.start();
    // The process id keeps concurrent test processes apart, and remove_all clears anything left by
    // an earlier run.
    folder = std::filesystem::temp_directory_path() / ("web-download-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Because a.zip already exists with different content, a download that may not overwrite has
    // to choose another name.
    std::ofstream(folder / "a.zip") << "old bytes";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Downloads "/a.zip" with a recorder following `plan`; answers once the download has ended (or,
  // cancelled, once it has been told its last message).
  std::shared_ptr<DownloadRecorder> download(const std::string& plan, bool cancel_at_begin = false) {
    auto recorder = rt::make<DownloadRecorder>();
    recorder->plan = plan;
    recorder->path = (folder / "a.zip").string();
    recorder->cancel_at_begin = cancel_at_begin;
    auto request = rt::make<UrlRequest>(Url::from_string(loopback.url("/a.zip")));
    // Only this weak pointer outlives the block below, so its expiry shows the download was
    // released after it ended.
    std::weak_ptr<WebDownload> made;
    {
      const auto download = rt::make<WebDownload>(request, rt::Value(recorder));
      made = download;
      download->start(nullptr, {});
    }
    // The prefix "f" matches both "finish" and "fail". A cancelled download's last entry is
    // "begin" or "destination …".
    const std::string last = cancel_at_begin ? "begin" : plan == "cancel" ? "destination" : "f";
    EXPECT_TRUE(env.run_until([&] { return !recorder->lines.empty() && recorder->lines.back().starts_with(last); }));
    // Lets any work queued after the last message, such as releasing the download, finish before
    // expiry is checked.
    env.run_until_idle();
    EXPECT_TRUE(made.expired()) << "an ended download is freed (and its fetch thread joined)";
    return recorder;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Sorted so the comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  TaskEnvironment env;
  webkit_test::LoopbackServer loopback;
  std::filesystem::path folder;
};

TEST_F(WebDownloadTest, WithoutOverwriteEachDownloadTakesTheNextFreeNumberedName) {
  // With a.zip taken, the first download writes a-1.zip and the second writes a-2.zip.
  EXPECT_EQ(download("keep")->lines, (std::vector<std::string>{"begin", "destination for a.zip", "finish"}));
  download("keep");
  EXPECT_EQ(files(), (std::vector<std::string>{"a-1.zip", "a-2.zip", "a.zip"}));
  EXPECT_EQ(read(folder / "a.zip"), "old bytes");
  EXPECT_EQ(read(folder / "a-2.zip"), "new bytes");

  // Overwriting replaces a.zip itself, so no new name appears.
  download("overwrite");
  EXPECT_EQ(files(), (std::vector<std::string>{"a-1.zip", "a-2.zip", "a.zip"}));
  EXPECT_EQ(read(folder / "a.zip"), "new bytes");
}

TEST_F(WebDownloadTest, WithoutADestinationTheDownloadFailsAndWritesNothing) {
  const auto recorder = download("none");
  EXPECT_EQ(recorder->lines, (std::vector<std::string>{"begin", "destination for a.zip", "fail"}));
  EXPECT_EQ(recorder->error_code, NSURLErrorCannotCreateFile);
  EXPECT_EQ(files(), std::vector<std::string>{"a.zip"});
}

TEST_F(WebDownloadTest, ACancelledDownloadIsToldNothingMoreAndWritesNothing) {
  EXPECT_EQ(download("cancel")->lines, (std::vector<std::string>{"begin", "destination for a.zip"}));
  // A download cancelled at begin is never asked for a destination.
  EXPECT_EQ(download("keep", true)->lines, std::vector<std::string>{"begin"});
  EXPECT_EQ(files(), std::vector<std::string>{"a.zip"});
  EXPECT_EQ(read(folder / "a.zip"), "old bytes");
}

}  // namespace
}  // namespace platform
