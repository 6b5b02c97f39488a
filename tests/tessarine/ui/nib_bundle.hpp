// A main bundle of one test's own, holding the interface files it writes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/bundle.hpp"

namespace kit_test {

class NibBundle {
 public:
  NibBundle() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("kit_nibs_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" + test->name());
    resources_ = root_ / "Test.app" / "Contents" / "Resources";
    std::filesystem::create_directories(resources_);
    platform::set_main_bundle_path(root_ / "Test.app");
  }
  ~NibBundle() {
    platform::set_main_bundle_path(std::nullopt);
    std::filesystem::remove_all(root_);
  }
  NibBundle(const NibBundle&) = delete;
  NibBundle& operator=(const NibBundle&) = delete;

  // Writes the interface file `name` whose root dictionary holds `body` (property-list XML).
  void write(const std::string& name, std::string_view body) const {
    std::ofstream(resources_ / (name + ".nib")) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" << body << "</dict></plist>\n";
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path resources_;
};

}  // namespace kit_test
