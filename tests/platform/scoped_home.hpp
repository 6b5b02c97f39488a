// Sets HOME for as long as it lives, then puts the previous value back; tests of tilde expansion
// use it to know what "~" stands for.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) {
    if (const char* previous = std::getenv("HOME")) previous_ = previous;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (previous_)
      setenv("HOME", previous_->c_str(), 1);
    else
      unsetenv("HOME");
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace test_support
