// The registry of live objects: every Object made by rt::make or Class::new_instance is entered
// once a shared pointer owns it, and left when it is destroyed, under an identifier that is never
// reused. (Entering it while it is being made would let a look-up on another thread read its weak
// self-reference while the owning pointer is still writing it.) It answers the objects themselves only
// through the weak reference each object keeps of itself, so an identifier is never turned into an
// address: an unknown or stale identifier finds nothing, and an object that is being destroyed is
// no longer found.
//
// Contract:
// - Identifiers start at 1 and count up in order of making on each thread; 0 means "not entered".
//   Each thread takes them in batches, so of two objects made on different threads the later made
//   may have the smaller identifier.
// - Any thread may make, destroy and look up objects. Each thread enters the objects it makes into
//   a shard of its own without taking a lock; destroying an object takes its shard's lock once, on
//   whichever thread it happens. A look-up takes every shard's lock in turn, so it finds an object
//   made on any thread once rt::make has returned it. Making objects is common and looking them up
//   rare, so the look-up by identifier walks the live objects rather than an index kept per object.
//   A thread's shard outlives the thread (its objects may) and is taken over by a later thread.
// - Only objects made by rt::make or Class::new_instance are found: one made by std::make_shared
//   alone, on the stack, or a thrown exception is never entered.
// - A look-up never calls into an object while holding a shard's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/object.hpp"

namespace rt {

class Module;

// The object with this identifier, or nullptr when no live object has it.
ObjectRef find_live_object(std::uint64_t id);
// Every live object, in order of identifier.
std::vector<ObjectRef> live_objects();
// The live objects that are instances of the module's class or include it, in order of identifier.
std::vector<ObjectRef> live_instances(const Module& module);

// For measuring what the registry costs each object: while off, new objects are not entered
// (their identifier is 0, and they are never found). On unless turned off.
void set_live_object_registry(bool on);

namespace detail {
void leave_live_object(Object& object, std::uint64_t id);
}  // namespace detail

}  // namespace rt
