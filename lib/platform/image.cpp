#include "platform/image.hpp"

#include "runtime/class.hpp"

namespace platform {

std::string Image::description() const { return "#<NSImage icon of " + file_ + ">"; }

bool Image::equals(const rt::Object& other) const {
  const auto* image = dynamic_cast<const Image*>(&other);
  return image && image->file_ == file_;
}

void init_image() { rt::define_class<Image>("NSImage"); }

}  // namespace platform
