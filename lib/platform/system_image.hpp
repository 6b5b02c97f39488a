// The platform's named system images (NSImage imageNamed:), as far as the kit shows them: the
// toolbar image of a preferences pane.
//
// Contract:
// - image_named answers the one shared image of a known name, the same object on every call, and
//   nullptr for a name the platform has no image for.
// - A named image has one bitmap representation, drawn here (general preferences: a grey gear,
//   32 points square); its description is "#<NSImage NAME>".
#pragma once

#include <memory>
#include <string>

#include "platform/image.hpp"

namespace platform {

inline constexpr const char* NSImageNamePreferencesGeneral = "NSPreferencesGeneral";

class NamedImage : public Image {
 public:
  explicit NamedImage(std::string name);
  const std::string& name() const { return name_; }
  std::string description() const override;
  bool equals(const rt::Object& other) const override { return this == &other; }

 private:
  std::string name_;
};

// NSImage imageNamed:.
std::shared_ptr<NamedImage> image_named(const std::string& name);

// Registers NSImage's imageNamed: (NSImage must be registered).
void init_system_image();

}  // namespace platform
