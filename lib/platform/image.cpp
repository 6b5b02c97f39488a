#include "platform/image.hpp"

#include <cstdio>

#include "runtime/class.hpp"

namespace platform {

std::string Image::description() const {
  if (file_.empty()) {
    char text[96];
    std::snprintf(text, sizeof text, "#<NSImage %gx%g, %zu representations>", size_.width, size_.height,
                  representations_.size());
    return text;
  }
  return "#<NSImage icon of " + file_ + ">";
}

// Icons are the same image when they show the same file; other images are themselves only.
bool Image::equals(const rt::Object& other) const {
  if (file_.empty()) return this == &other;
  const auto* image = dynamic_cast<const Image*>(&other);
  return image && image->file_ == file_;
}

void init_image() { rt::define_class<Image>("NSImage"); }

}  // namespace platform
