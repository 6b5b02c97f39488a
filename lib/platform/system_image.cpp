/*
 * Provides the platform's named system images. Only the general-preferences name is known, and its
 * image is built once, sized 32 points square, and given a drawn picture. Every later request
 * shares that one object, and init_system_image exposes the lookup to the runtime as NSImage's
 * imageNamed:.
 */
#include "platform/system_image.hpp"

#include "platform/drawing.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

constexpr double general_preferences_side = 32;

}  // namespace

NamedImage::NamedImage(std::string name) : name_(std::move(name)) {}

std::string NamedImage::description() const { return "#<NSImage " + name_ + ">"; }

std::shared_ptr<NamedImage> image_named(const std::string& name) {
  // Every other name answers nullptr, which the runtime hands back as nil.
  if (name != NSImageNamePreferencesGeneral) return nullptr;
  // The one known image, made on first use and kept for the life of the process.
  static const auto* general = [&] {
    auto image = rt::make<NamedImage>(name);
    image->set_size({general_preferences_side, general_preferences_side});
    image->add_representation(general_preferences_picture(static_cast<int>(general_preferences_side)));
    // The shared pointer is heap-held and never deleted. Each call copies it, so callers all get
    // one object, and equals compares by identity.
    return new std::shared_ptr<NamedImage>(std::move(image));
  }();
  return *general;
}

void init_system_image() {
  rt::Class& image = rt::class_named("NSImage");
  rt::define_class<NamedImage>("NSNamedImage", &image);
  // A class message of NSImage, so the receiver argument is ignored.
  image.def_class("imageNamed:", [](rt::Object&, std::string name) { return image_named(name); });
}

}  // namespace platform
