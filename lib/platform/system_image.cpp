#include "platform/system_image.hpp"

#include <map>
#include <mutex>

#include "runtime/class.hpp"

namespace platform {

NamedImage::NamedImage(std::string name) : name_(std::move(name)) {}

std::string NamedImage::description() const { return "#<NSImage " + name_ + ">"; }

std::shared_ptr<NamedImage> image_named(const std::string& name) {
  static std::mutex mutex;
  static auto* images = new std::map<std::string, std::shared_ptr<NamedImage>>;
  if (name != NSImageNamePreferencesGeneral) return nullptr;
  std::lock_guard lock(mutex);
  auto& image = (*images)[name];
  if (!image) image = rt::make<NamedImage>(name);
  return image;
}

void init_system_image() {
  rt::Class& image = rt::class_named("NSImage");
  rt::define_class<NamedImage>("NSNamedImage", &image);
  image.def_class("imageNamed:", [](rt::Object&, std::string name) { return image_named(name); });
}

}  // namespace platform
