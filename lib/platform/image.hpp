// Images (NSImage), as far as the kit's calls need them: the icon the workspace shows for a file.
// Nothing is drawn here, so an image only names what it depicts. Immutable once made.
#pragma once

#include <string>

#include "runtime/object.hpp"

namespace platform {

class Image : public rt::Object {
 public:
  // The icon of the file or bundle at `file`.
  explicit Image(std::string file) : file_(std::move(file)) {}

  const std::string& file() const { return file_; }

  // "#<NSImage icon of FILE>"
  std::string description() const override;
  bool equals(const rt::Object& other) const override;
  std::size_t hash() const override { return std::hash<std::string>()(file_); }

 private:
  std::string file_;
};

// Registers NSImage.
void init_image();

}  // namespace platform
