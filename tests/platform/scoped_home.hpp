// Environment variables set for one scope, then put back as they were: tests of tilde expansion
// use ScopedHome to know what "~" stands for; tests of standard folders point XDG variables at
// scratch folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// Sets `name` to `value` (unsets it for nullptr) while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name, value.c_str()) {}
  ~ScopedVariable() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) : home_("HOME", home.string()) {}

 private:
  ScopedVariable home_;
};

}  // namespace test_support
