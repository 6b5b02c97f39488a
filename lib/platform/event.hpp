// Events (NSEvent), as far as the kit asks about the keyboard: which modifier keys are held now.
//
// Contract:
// - modifierFlags (a class operation) answers the modifier keys held at the moment of the call,
//   as a mask of the platform's values (KeyModifierMask in menu.hpp). Nothing holds keys here but
//   set_modifier_flags(), with which tests hold keys down; none are held at start.
// - Any thread may read and set the flags.
#pragma once

#include <cstdint>

#include "runtime/object.hpp"

namespace platform {

class Event : public rt::Object {
 public:
  static std::uint64_t modifier_flags();  // modifierFlags
  static void set_modifier_flags(std::uint64_t flags);
};

// Holds the given modifier keys down until destroyed, then lets go of them.
class HeldKeys {
 public:
  explicit HeldKeys(std::uint64_t flags);
  ~HeldKeys();
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  std::uint64_t before_;
};

// Registers NSEvent.
void init_event();

}  // namespace platform
