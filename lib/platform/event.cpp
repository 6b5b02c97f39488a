#include "platform/event.hpp"

#include <atomic>

#include "runtime/class.hpp"

namespace platform {
namespace {

std::atomic<std::uint64_t> held_modifiers{0};

}  // namespace

std::uint64_t Event::modifier_flags() { return held_modifiers.load(); }
void Event::set_modifier_flags(std::uint64_t flags) { held_modifiers.store(flags); }

HeldKeys::HeldKeys(std::uint64_t flags) : before_(Event::modifier_flags()) { Event::set_modifier_flags(flags); }
HeldKeys::~HeldKeys() { Event::set_modifier_flags(before_); }

void init_event() {
  rt::Class& event = rt::define_class<Event>("NSEvent");
  event.def_class("modifierFlags", [](rt::Object&) { return Event::modifier_flags(); });
}

}  // namespace platform
