/*
 * Tests the FilesystemAccess module through a class that includes it. The tests cover saving and
 * loading text by name inside the documents folder, finding that folder from the user-dirs
 * configuration, refusing names and symbolic links that lead out of it, and reporting file errors.
 * Each test points HOME and XDG_CONFIG_HOME at a fresh temporary folder, so saves land in
 * home/Documents. A last test checks that resource_url joins a text to the main bundle's resource
 * path as a file URL.
 */
#include "tessarine/sysint/filesystem.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/platform/scoped_home.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/bundle.hpp"
#include "platform/log_sinks.hpp"
#include "platform/url.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace {

namespace fs = std::filesystem;
using rt::Symbol;
using rt::Value;

class FilesystemAccessTest : public ::testing::Test {
 protected:
  static fs::path fresh_home() {
    // The folder is named after the process id, so two processes running this suite at once do not
    // share it. Removing it first drops anything an earlier test in this process left behind.
    const fs::path home = fs::temp_directory_path() / ("filesystem_test_" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Documents");
    return home;
  }
  // Removing the folder after each test, as well as before in fresh_home, keeps one test's files
  // out of the next test.
  void TearDown() override { fs::remove_all(home); }

  static rt::ObjectRef accessor() {
    // The class is defined on first use and found again by later tests. find_module is
    // dereferenced unchecked, so the FilesystemAccess module must already be defined.
    rt::Class* cls = rt::find_class("FilesAccessor");
    if (!cls) {
      cls = &rt::define_class("FilesAccessor");
      cls->include(*rt::find_module("FilesystemAccess"));
    }
    return cls->new_instance();
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are initialised in declaration order: home is created first, then HOME and
  // XDG_CONFIG_HOME are set from it, and only then is the accessor made. Moving home below any of
  // them would hand them an empty path.
  fs::path home = fresh_home();
  test_support::ScopedVariable home_variable{"HOME", home.string()};
  test_support::ScopedVariable config_variable{"XDG_CONFIG_HOME", (home / "config").string()};
  fs::path documents = home / "Documents";
  rt::ObjectRef files = accessor();
};

// The first content is longer than "42". A save that only overwrote the file's start would leave
// "42first, longer content", so reading exactly "42" shows the file is replaced. Each save logs
// one identical terminal line naming the file and the folder.
TEST_F(FilesystemAccessTest, SavedContentLoadsBackAndASecondSaveReplacesIt) {
  platform::LogCapture capture;
  files->send("save:", "notes.txt", "a first, longer content");
  files->send("save:", "notes.txt", 42, Symbol("docs"));
  EXPECT_EQ(read(documents / "notes.txt"), "42");
  EXPECT_EQ(files->send("load:", "notes.txt"), Value("42"));
  EXPECT_EQ(capture.texts(platform::LogSink::terminal),
            std::vector<std::string>(2, "wrote notes.txt at " + documents.string()));
}

TEST_F(FilesystemAccessTest, TheDocumentsFolderIsTheOneTheUserDirectoriesName) {
  fs::create_directories(home / "config");
  // The user-dirs file names the documents folder through $HOME, and parse_location_sym: expands
  // it to home/Papers. The answer does not depend on that folder existing, because it is never
  // created.
  std::ofstream(home / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  EXPECT_EQ(files->send("parse_location_sym:", Symbol("docs")), Value((home / "Papers").string()));
}

TEST_F(FilesystemAccessTest, AnUnknownLocationFailsBeforeAnyFileIsTouched) {
  platform::LogCapture capture;
  // The symbol desktop is an unknown location, and the text "docs" is refused although the symbol
  // docs is accepted. So a location must be a known symbol, and the message shows it through
  // to_text.
  for (const Value& location : {Value(Symbol("desktop")), Value("docs")}) {
    try {
      files->send("save:", "notes.txt", "content", location);
      FAIL() << location.inspect();
    } catch (const rt::Exception& e) {
      EXPECT_EQ(e.message(), "unhandled location_sym " + location.to_text());
    }
  }
  EXPECT_FALSE(fs::exists(documents / "notes.txt"));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(FilesystemAccessTest, NamesStayInsideTheirFolder) {
  fs::create_directories(documents / "sub");
  files->send("save:", "sub/inner.txt", "inside");
  // "sub/../top.txt" resolves inside Documents and is saved. Names are therefore judged after
  // resolving "..", not refused merely for containing it.
  files->send("save:", "sub/../top.txt", "still inside");
  EXPECT_EQ(read(documents / "sub" / "inner.txt"), "inside");
  EXPECT_EQ(read(documents / "top.txt"), "still inside");

  platform::LogCapture capture;
  // The three ways out are a leading "..", a ".." climbing past the top from a subfolder, and an
  // absolute path. save: and load: both raise ArgumentError for each, and nothing is written or
  // logged.
  for (const std::string& name :
       std::vector<std::string>{"../escaped.txt", "sub/../../escaped.txt", (home / "escaped.txt").string()}) {
    EXPECT_THROW(files->send("save:", name, "outside"), rt::ArgumentError) << name;
    EXPECT_THROW(files->send("load:", name), rt::ArgumentError) << name;
  }
  EXPECT_FALSE(fs::exists(home / "escaped.txt"));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(FilesystemAccessTest, FileSystemErrorsReachTheCallerAndNothingIsLoggedAsWritten) {
  platform::LogCapture capture;
  // File-system failures raise RuntimeError, unlike the ArgumentError used for names that escape.
  // save: does not create a missing parent folder.
  EXPECT_THROW(files->send("load:", "missing.txt"), rt::RuntimeError);
  EXPECT_THROW(files->send("save:", "no-such-folder/notes.txt", "x"), rt::RuntimeError);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(FilesystemAccessTest, EveryReadErrorIsAnErrorNamingTheFile) {
  fs::create_directories(documents / "sub");
  const struct {
    std::string name;
    fs::path shown;
    const char* reason;
  } cases[] = {{"sub", documents / "sub", "is a folder"},
               {"", documents, "names no file"},
               {".", documents, "names no file"},
               {"sub/..", documents, "names no file"},
               {"missing.txt", documents / "missing.txt", "No such file"},
               {"no-folder/missing.txt", documents / "no-folder/missing.txt", "No such file"}};
  for (const auto& c : cases) {
    try {
      files->send("load:", c.name);
      ADD_FAILURE() << "no error for '" << c.name << "'";
    } catch (const rt::RuntimeError& e) {
      EXPECT_NE(e.message().find(c.shown.string()), std::string::npos) << e.message();
      EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
    }
  }
  // Saving to a name that resolves to the folder fails too.
  EXPECT_THROW(files->send("save:", ".", "x"), rt::RuntimeError);
}

TEST_F(FilesystemAccessTest, TheLongestLegalNameSavesAndLoadsWithoutAnyFileLeftBeside) {
  // A 250-byte name is saved twice. Exactly one entry is then left in the folder, so the saves
  // leave no other file beside it.
  const std::string name(250, 'n');
  files->send("save:", name, "long");
  files->send("save:", name, "longer");
  EXPECT_EQ(files->send("load:", name), Value("longer"));
  EXPECT_EQ(std::distance(fs::directory_iterator(documents), {}), 1);
}

TEST_F(FilesystemAccessTest, ASymbolicLinkInsideTheFolderIsNeverFollowedOut) {
  const fs::path outside = home / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  // The directory link leads out of Documents, and the file link points at a file outside it.
  fs::create_directory_symlink(outside, documents / "linked");
  fs::create_symlink(outside / "secret.txt", documents / "secret-link.txt");

  // Saving through the linked folder raises, whether the target is new or already exists outside.
  // The outside file keeps its content.
  EXPECT_THROW(files->send("save:", "linked/new.txt", "escaped"), rt::RuntimeError);
  EXPECT_THROW(files->send("save:", "linked/secret.txt", "overwritten"), rt::RuntimeError);
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_EQ(read(outside / "secret.txt"), "secret");
  for (const char* name : {"linked/secret.txt", "secret-link.txt"}) {
    try {
      files->send("load:", name);
      ADD_FAILURE() << "read through " << name;
    } catch (const rt::RuntimeError& e) {
      EXPECT_NE(e.message().find("symbolic link"), std::string::npos) << e.message();
    }
  }
  // Saving over a link replaces the link inside the folder, never the file it points to.
  files->send("save:", "secret-link.txt", "mine");
  EXPECT_EQ(read(outside / "secret.txt"), "secret");
  // After the save, the entry is a regular file rather than a link.
  EXPECT_FALSE(fs::is_symlink(documents / "secret-link.txt"));
  EXPECT_EQ(files->send("load:", "secret-link.txt"), Value("mine"));
}

TEST(ResourceUrlTest, NamesAFileInTheBundlesResourcesWhetherOrNotItExists) {
  const fs::path resources = platform::Bundle::main()->resource_path();
  for (const char* name : {"data/defaults.plist", "/no such file.png"}) {
    // A leading slash is dropped before joining, so "/no such file.png" names a file inside the
    // resources like a relative name. A file that does not exist still gets a URL.
    const std::string joined = resources.string() + "/" + std::string(name).substr(name[0] == '/' ? 1 : 0);
    EXPECT_EQ(rt::send(Value(name), "resource_url"), Value(platform::Url::from_path(joined)->absolute_string()))
        << name;
  }
  // The result is a file URL built from an absolute path, hence the three slashes.
  EXPECT_TRUE(rt::send(Value("x"), "resource_url").as_text().starts_with("file:///"));
}

}  // namespace
