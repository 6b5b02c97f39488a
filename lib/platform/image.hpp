// Images (NSImage), as far as the kit's calls need them: the icon the workspace shows for a file
// (which only names what it depicts, and is immutable), and images made with a size
// (initWithSize:) that hold bitmap representations (drawing.hpp) and are written as PNG files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/object.hpp"

namespace platform {

class BitmapImageRep;

class Image : public rt::Object {
 public:
  Image() = default;
  // The icon of the file or bundle at `file`.
  explicit Image(std::string file) : file_(std::move(file)) {}
  explicit Image(rt::Size size) : size_(size) {}  // initWithSize:

  const std::string& file() const { return file_; }
  rt::Size size() const { return size_; }
  void set_size(rt::Size size) { size_ = size; }  // setSize:
  const std::vector<std::shared_ptr<BitmapImageRep>>& representations() const { return representations_; }
  void add_representation(const std::shared_ptr<BitmapImageRep>& rep);  // addRepresentation:
  // Writes the first representation, drawn at the image's size in pixels, as a PNG file;
  // RuntimeError when there is none or the file cannot be written.
  void write_png(const std::string& path) const;

  // "#<NSImage icon of FILE>", or for an image made with a size "#<NSImage WxH, N representations>"
  std::string description() const override;
  bool equals(const rt::Object& other) const override;
  std::size_t hash() const override { return std::hash<std::string>()(file_); }

 private:
  std::string file_;
  rt::Size size_;
  std::vector<std::shared_ptr<BitmapImageRep>> representations_;
};

// Registers NSImage.
void init_image();

}  // namespace platform
