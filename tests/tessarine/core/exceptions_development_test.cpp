/*
 * Checks symbolised_stack_trace in a development build by putting a fake `atos` first on PATH.
 * PathFolder prepends a temporary folder to PATH while it lives and restores the old value when
 * destroyed. The echoing script prints its own arguments, so the answer shows exactly how the
 * command was called. The fixture's SetUp requires a development build, so every test here assumes
 * one.
 */
#include "tessarine/core/exceptions.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tessarine/core/environment.hpp"

#include "../kit_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using rt::Value;

// While alive, a fresh folder is first on PATH; `atos` there, when written, prints its arguments.
class PathFolder {
 public:
  // The process id in the folder name keeps test processes running side by side from sharing a
  // folder.
  PathFolder() : folder_(fs::temp_directory_path() / ("tessarine-path-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    const char* path = std::getenv("PATH");
    // An unset PATH is saved as empty, so while the object lives PATH becomes just the folder
    // followed by ":".
    saved_path_ = path ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + saved_path_).c_str(), 1);
  }
  // Restores the saved PATH even when a test has overwritten it meanwhile, as the failing-atos
  // test does.
  ~PathFolder() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(folder_);
  }

  void write_echoing_atos() const {
    const fs::path atos = folder_ / "atos";
    std::ofstream(atos) << "#!/bin/sh\necho \"$@\"\n";
    // owner_all includes the execute bit, which the shell needs to run the script.
    fs::permissions(atos, fs::perms::owner_all);
  }

 private:
  fs::path folder_;
  std::string saved_path_;
};

class DevelopmentExceptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tessarine::development_build()); }
  PathFolder path_folder;
};

TEST_F(DevelopmentExceptionsTest, SymbolisedStackTraceRunsAtosOnTheProcessAndItsAddresses) {
  path_folder.write_echoing_atos();
  const Value exception = kit_test::raised("boom");
  std::ostringstream expected;
  expected << "-d -p " << ::getpid();
  // The expected arguments are "-d -p <pid>" followed by each address in hex, space-separated,
  // with a newline from echo.
  for (auto address : exception.as<rt::Exception>()->stack().addresses()) expected << ' ' << std::hex << address;
  expected << '\n';

  EXPECT_EQ(rt::send(exception, "symbolised_stack_trace"), Value(expected.str()));
}

TEST_F(DevelopmentExceptionsTest, SymbolisedStackTraceIsEmptyTextWhenAtosFails) {
  // With no atos to be found the command fails and prints nothing on standard output.
  testing::internal::CaptureStderr();
  ::setenv("PATH", "/nonexistent", 1);
  // Stderr was captured first, so the shell's complaint about the missing command stays out of the
  // test output.
  const Value answer = rt::send(kit_test::raised("boom"), "symbolised_stack_trace");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, Value(""));
}

}  // namespace
