/*
 * Tests read_file_content and read_whole_file. The first reports a failure as a FileRead with a
 * failure kind and a reason text, and the second raises rt::RuntimeError instead. Each test works
 * in a folder under the temp directory that SetUp creates and TearDown removes. The cases cover
 * the size limit at and just under the file's size, a sparse file that claims a huge size, kernel
 * files whose claimed size is below what they hold, and paths that are not regular files.
 */
#include "platform/file_content.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/whole_file.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing or
    // removing each other's folder.
    folder = fs::temp_directory_path() / ("file_content_test_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path write(const std::string& name, const std::string& content) {
    // Binary mode writes the bytes as given, including NUL and 0xff.
    std::ofstream(folder / name, std::ios::binary) << content;
    return folder / name;
  }
  fs::path folder;
};

TEST_F(FileContentTest, ReadsWhatTheFileHoldsUpToTheLimit) {
  // The length is given because the literal holds a NUL. Without it the string would end after
  // "a".
  const std::string bytes("a\0b\xff", 4);
  const fs::path file = write("bytes", bytes);
  struct Case {
    std::size_t limit;
    ReadFailure failure;
  } cases[] = {{no_size_limit, ReadFailure::none}, {4, ReadFailure::none}, {3, ReadFailure::too_large}};
  for (const auto& c : cases) {
    const FileRead read = read_file_content(file, c.limit);
    EXPECT_EQ(read.failure, c.failure) << c.limit;
    if (c.failure == ReadFailure::none) {
      EXPECT_EQ(read.content, bytes);
    }
  }
  EXPECT_EQ(read_file_content(file, 3).reason, "larger than 3 bytes");
}

// A sparse file claims far more than it holds on disk; the limit ends the read, and nothing the
// size of the claim is set aside.
TEST_F(FileContentTest, ASparseFileIsReadOnlyToTheLimit) {
  const fs::path file = folder / "sparse";
  std::ofstream(file).close();
  // This gives the file a size of 2^40 bytes, 1 TiB, with no data written.
  ASSERT_EQ(::truncate(file.c_str(), off_t{1} << 40), 0);
  const FileRead read = read_file_content(file, 1024 * 1024);
  EXPECT_EQ(read.failure, ReadFailure::too_large);
  // 1024 * 1024 is shown as "1 MiB", where a limit of 3 is shown as "3 bytes".
  EXPECT_EQ(read.reason, "larger than 1 MiB");
  EXPECT_THROW(read_whole_file(file, 1024 * 1024), rt::RuntimeError);
}

// A file can hold more than its size claims: the kernel's files claim nothing, and a file can grow
// between its size being looked up and its read.
TEST_F(FileContentTest, AFileIsReadPastTheSizeItClaims) {
  const FileRead read = read_file_content("/proc/self/status");
  ASSERT_EQ(read.failure, ReadFailure::none) << read.reason;
  EXPECT_TRUE(read.content.starts_with("Name:")) << read.content.substr(0, 40);
  EXPECT_NE(read.content.find("\nPid:"), std::string::npos);
  // The 16-byte limit still fails, so the limit is checked against the bytes actually read and not
  // only against the size the file claims.
  EXPECT_EQ(read_file_content("/proc/self/status", 16).failure, ReadFailure::too_large);
}

TEST_F(FileContentTest, WhatIsNotARegularFileIsRefusedAndNamed) {
  ::mkfifo((folder / "pipe").c_str(), 0600);
  struct Case {
    fs::path file;
    ReadFailure failure;
    std::string reason;
  } cases[] = {
      {folder, ReadFailure::not_a_file, "it is a folder"},
      {folder / "pipe", ReadFailure::not_a_file, "not a regular file"},
      {folder / "missing", ReadFailure::cannot_open, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const FileRead read = read_file_content(c.file);
    EXPECT_EQ(read.failure, c.failure) << c.file;
    EXPECT_EQ(read.reason, c.reason);
    try {
      read_whole_file(c.file);
      ADD_FAILURE() << c.file << " was read";
    } catch (const rt::RuntimeError& error) {
      // The raised text is the path, then ": cannot be read: ", then the same reason that FileRead
      // gives.
      EXPECT_EQ(std::string(error.what()), c.file.string() + ": cannot be read: " + c.reason);
    }
  }
}

}  // namespace
}  // namespace platform
