// The download delegate on a web view whose kit delegate turns responses it cannot show into
// downloads, served from loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "../../../platform/webkit/loopback_server.hpp"
#include "platform/log_sinks.hpp"
#include "platform/string_extensions.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "tessarine/webkit/osx/download_delegate.hpp"
#include "tessarine/webkit/osx/webview_delegate.hpp"
#include "tessarine/webkit/osx/webview_ext.hpp"

namespace {

using rt::Value;
namespace fs = std::filesystem;

// Reads the whole file as text. A file that cannot be opened gives an empty string, so a wrong
// name fails the comparison instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DownloadDelegateTest : public ::testing::Test {
 protected:
  // The web-view extension and delegate are set up before any view is made. The view's policy
  // delegate is the kit delegate, and each test adds a download delegate with make_delegate.
  void SetUp() override {
    tessarine::init_webview_ext();
    tessarine::init_webview_delegate();
    folder = fs::temp_directory_path() / ("h23-downloads-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto& server = loopback.server();
    // Each request numbers its body, so after two downloads "zip 2" proves that the second one
    // replaced the file.
    server.Get("/file.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("zip " + std::to_string(++served), "application/zip");
    });
    // The query parameter h becomes the Content-Disposition header, so each case picks the header
    // the server sends.
    server.Get("/disposition", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Content-Disposition", req.get_param_value("h"));
      res.set_content("named", "application/octet-stream");
    });
    // The suggested name climbs two folders up with "..".
    server.Get("/sneaky", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"../../escaped.zip\"");
      res.set_content("sneaky", "application/zip");
    });
    loopback.start();
    view = rt::class_named("WebView").new_instance();
    rt::send(view, "init:", rt::dict());
    web_delegate = rt::class_named("QLFWebViewDelegate").new_instance();
    rt::send(web_delegate, "web_view=", view);
    rt::send(web_delegate, "setup:", rt::dict());
    rt::send(view, "setPolicyDelegate:", web_delegate);
  }
  void TearDown() override { fs::remove_all(folder); }
  // Builds a DownloadDelegate for `path` and installs it on the view. Callers keep the returned
  // value in a local for the rest of the test.
  Value make_delegate(const Value& path) {
    Value made = rt::class_named("DownloadDelegate").make_instance(rt::dict({{rt::Symbol("downloads_path"), path}}));
    rt::send(view, "setDownloadDelegate:", made);
    return made;
  }
  // Loads the URL, which becomes a download, and waits for the delegate's last message.
  void download(const std::string& path, platform::LogCapture& capture, const char* last = "finish download ") {
    // The number of matching lines is taken before the load, and the wait lasts until it grows, so
    // a message from an earlier download cannot end this wait.
    const std::size_t before = lines_with(capture, last).size();
    rt::send(view, "setMainFrameURL:", loopback.url(path));
    ASSERT_TRUE(env.run_until([&] { return lines_with(capture, last).size() > before; }));
  }
  // Answers every captured terminal line that contains `text`, in capture order.
  std::vector<std::string> lines_with(platform::LogCapture& capture, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : capture.texts(platform::LogSink::terminal))
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  platform::TaskEnvironment env;
  webkit_test::LoopbackServer loopback;
  std::atomic<int> served{0};  // counted on the server's threads
  fs::path folder;
  Value view;
  Value web_delegate;
};

// The folder is given with a trailing slash, and the logged destination must be exactly folder +
// "/file.zip". For example "/tmp/h23-downloads-7/" gives "/tmp/h23-downloads-7/file.zip", with no
// doubled slash.
TEST_F(DownloadDelegateTest, ADownloadLandsInTheFolderUnderItsNameAndASecondReplacesIt) {
  platform::LogCapture capture;
  const Value delegate = make_delegate(folder.string() + "/");
  download("/file.zip", capture);
  EXPECT_EQ(read(folder / "file.zip"), "zip 1");
  const std::string destination = folder.string() + "/file.zip";
  ASSERT_EQ(lines_with(capture, "download path for ").size(), 1u);
  EXPECT_TRUE(lines_with(capture, "download path for ")[0].ends_with(": " + destination));
  EXPECT_EQ(lines_with(capture, "begin download ").size(), 1u);

  download("/file.zip", capture);
  EXPECT_EQ(read(folder / "file.zip"), "zip 2");
  // Nothing but the download itself was left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The ".." parts are dropped from the suggested name, so the file lands as escaped.zip inside the
// folder and nothing is written two folders up.
TEST_F(DownloadDelegateTest, ASuggestedNameWithFoldersStaysInsideTheFolder) {
  platform::LogCapture capture;
  const Value delegate = make_delegate(folder.string());
  download("/sneaky", capture);
  EXPECT_EQ(read(folder / "escaped.zip"), "sneaky");
  EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "escaped.zip"));
}

// Each header is checked for the file name it produces. A quoted ";" is kept, an escaped quote is
// unescaped, an unquoted name ends at ";", a filename* in a known charset wins in either order, an
// unknown charset falls back to filename, and a leading dot is dropped.
TEST_F(DownloadDelegateTest, DownloadsAreNamedAsTheServerSendsTheirNames) {
  platform::LogCapture capture;
  const Value delegate = make_delegate(folder.string());
  const std::string long_name = std::string(250, 'l') + ".bin";  // 254 bytes: legal, near the limit
  struct Case {
    std::string header;
    std::string saved;
  };
  for (const Case& c : {
           Case{"attachment; filename=\"a;b.bin\"", "a;b.bin"},
           Case{"attachment; filename=\"q\\\"uote.bin\"", "q\"uote.bin"},
           Case{"attachment; filename=plain.bin; size=3", "plain.bin"},
           Case{"attachment; filename*=UTF-8''%e2%82%ac%20rates.bin; filename=\"EUR rates.bin\"", "\u20ac rates.bin"},
           Case{"attachment; filename=\"fallback.bin\"; filename*=iso-8859-1'en'%A3.bin", "\u00a3.bin"},
           Case{"attachment; filename*=klingon''x.bin; filename=known.bin", "known.bin"},
           Case{"attachment; filename=\".bashrc\"", "bashrc"},
           Case{"attachment; filename=\"" + long_name + "\"", long_name},
       }) {
    SCOPED_TRACE(c.header);
    // The folder is emptied between cases, so the count of one afterwards concerns only this case.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry);
    httplib::Params query{{"h", c.header}};
    // The header travels URL-encoded in the query, and the server decodes it back into h.
    download("/disposition?" + httplib::detail::params_to_query_str(query), capture);
    EXPECT_EQ(read(folder / c.saved), "named");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// The download folder does not exist, so the wait ends on the error message. No finish is logged,
// the folder is not created, and nothing is written beside it.
TEST_F(DownloadDelegateTest, AFailedDownloadOnlyLogs) {
  platform::LogCapture capture;
  const Value delegate = make_delegate((folder / "missing").string());
  download("/file.zip", capture, "error downloading ");
  EXPECT_EQ(lines_with(capture, "finish download ").size(), 0u);
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
}

// Folder parts are removed, both "/" and "\\" ones, and C0 and C1 controls are dropped. Leading
// dots and spaces are stripped, and a name that ends up empty, or is only dots or a folder,
// becomes "download". Names are cut to 255 bytes while keeping the last extension: 252 n's + ".gz"
// is 255 bytes.
TEST(DownloadNames, SuggestedNamesBecomePlainFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"na\nme.zip", "name.zip"},
      {"na\u0085me\u009f.zip\u0080", "name.zip"},        // C1 controls
      {"caf\u00e9 \u00a0.zip", "caf\u00e9 \u00a0.zip"},  // their UTF-8 neighbours stay
      {".bashrc", "bashrc"},
      {"...", "download"},
      {" . x", "x"},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(300, 'n') + ".tar.gz", std::string(252, 'n') + ".gz"},
      // Cut at a character's boundary: 126 two-byte characters and a one-byte remainder.
      {"x" +
           [] {
             // 200 two-byte é characters, 400 bytes after the one-byte "x".
             std::string text;
             for (int i = 0; i < 200; ++i) text += "\u00e9";
             return text;
           }(),
       "x" +
           [] {
             // "x" plus 127 é characters is 1 + 254 = 255 bytes. A 256th byte would split an é, so
             // the cut stops here.
             std::string text;
             for (int i = 0; i < 127; ++i) text += "\u00e9";
             return text;
           }()},
  };
  // On a mismatch the suggested name is printed beside the failure.
  for (const auto& [suggested, plain] : cases) EXPECT_EQ(tessarine::safe_download_name(suggested), plain) << suggested;
}

// "~" expands to home, a trailing slash is dropped, "." and ".." are resolved, and a relative
// folder is joined to the current directory.
TEST(DownloadNames, TheFolderIsExpandedToAnAbsolutePath) {
  const std::string home = platform::expanding_tilde_in_path("~");
  const std::string here = fs::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"~/Downloads", home + "/Downloads"},
      {"~/Downloads/", home + "/Downloads"},
      {"/a/b/../c/./", "/a/c"},
      {"rel", here + "/rel"},
      {"~", home},
  };
  for (const auto& [given, expanded] : cases) EXPECT_EQ(tessarine::expanded_downloads_folder(given), expanded) << given;
}

}  // namespace
