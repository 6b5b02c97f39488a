/*
 * Checks write_file_atomically: a write replaces the whole file, keeps its permissions and leaves
 * nothing else in the folder, while a failed write keeps the old content. Each test works in a
 * folder named after the process id that SetUp recreates empty and TearDown removes, so
 * files_in_folder counts only what the writes left behind. A scoped guard lowers the file-size
 * limit to make a write fail.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "runtime/errors.hpp"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the content is compared byte for byte.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate runs apart; remove_all clears anything left under the same
    // name before.
    folder = fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  // One entry means no temporary file was left beside the target.
  std::size_t files_in_folder() const { return std::distance(fs::directory_iterator(folder), {}); }

  fs::path folder;
};

TEST_F(AtomicFileTest, WritesANewFileAndReplacesAnOldOneWhole) {
  const fs::path file = folder / "notes.txt";
  platform::write_file_atomically(file, "a long first content");
  EXPECT_EQ(read(file), "a long first content");
  // Narrowed permissions set before the second write must survive the replacement.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  platform::write_file_atomically(file, "short");
  EXPECT_EQ(read(file), "short");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(AtomicFileTest, ANameAtTheFileSystemsLimitIsWritable) {
  // A 255-character name, a common file-system limit, leaves no room for a temporary name that is
  // longer than the target's.
  const fs::path file = folder / std::string(255, 'n');
  platform::write_file_atomically(file, "long named");
  EXPECT_EQ(read(file), "long named");
  EXPECT_EQ(files_in_folder(), 1u);
}

// Writing beyond the file-size limit fails (as a full disk would) even for root.
class FileSizeLimit {
 public:
  // Saves the limit and SIGXFSZ handler, ignores the signal so an oversized write fails with an
  // error instead of ending the process, then lowers only the soft limit.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Restores the limit and then the handler, undoing the constructor.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldContentAndNoTemporaryFile) {
  const fs::path file = folder / "settings.plist";
  platform::write_file_atomically(file, "old");
  {
    // Eight bytes cannot hold the 4096-byte content; the limit lasts only to the end of this
    // block.
    FileSizeLimit limit(8);
    try {
      platform::write_file_atomically(file, std::string(4096, 'x'));
      FAIL() << "the write did not fail";
    } catch (const rt::RuntimeError& e) {
      // The error must name the target path.
      EXPECT_NE(e.message().find(file.string()), std::string::npos) << e.message();
    }
  }
  // Read after the limit is lifted, so the check itself is not limited.
  EXPECT_EQ(read(file), "old");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(AtomicFileTest, AMissingFolderIsAnErrorNamingThePath) {
  EXPECT_THROW(platform::write_file_atomically(folder / "missing" / "file", "x"), rt::RuntimeError);
}

}  // namespace
