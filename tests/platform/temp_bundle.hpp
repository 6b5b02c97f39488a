// A bundle folder made for one test and removed after it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace platform {

// The body of an XML property list (what goes inside <plist>).
inline std::string xml_plist(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)") + std::string(body) +
         "\n</plist>\n";
}

class TempBundle {
 public:
  // With an Info.plist of this text, or without one.
  explicit TempBundle(std::optional<std::string> info_plist, std::string_view name = "Test.app") {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("platform_app_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" + test->name());
    path_ = root_ / name;
    std::filesystem::create_directories(path_ / "Contents");
    if (info_plist) std::ofstream(path_ / "Contents" / "Info.plist") << *info_plist;
  }
  ~TempBundle() { std::filesystem::remove_all(root_); }
  TempBundle(const TempBundle&) = delete;
  TempBundle& operator=(const TempBundle&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path beside the bundle where nothing is.
  std::filesystem::path missing() const { return root_ / "Missing.app"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path path_;
};

}  // namespace platform
