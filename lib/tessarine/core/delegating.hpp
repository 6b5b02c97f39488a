// Delegation: a class extended with the mix-in `Delegating` hands the messages its instances do not
// handle to a delegate found by a key path on each instance, looked up afresh for every message.
//
// Contract:
// - `def_delegator` (class level: key path, then message names) includes
//   `Delegating::InstanceMethods` and gives the class `delegate_accessor` and, when names were
//   given, `delegating_methods`, each only when the class has no operation of that name yet. A
//   class object that itself answers `method_missing` raises "method_missing already defined".
// - With names, exactly those messages are forwarded; without, every message the delegate answers,
//   each with an info line "delegating call <name>". The block given with a message is not passed
//   on. Any failure on the way is reported with `pe_report` and the message answers nil.
// - `respond_to?` (the runtime's, which consults `respond_to_missing?`) is true for the messages
//   that would be forwarded: listed names even before the delegate exists; else what the delegate
//   answers.
// - `DelegatingStub` is a template mix-in without behaviour.
#pragma once

#include "runtime/object.hpp"

namespace tessarine {

// The instance's delegate: `kvc_get` of its class's `delegate_accessor`.
rt::Value delegate(rt::Object& self);

// Sends the message to `target` on behalf of `self` (a hand-written forward), under the same
// guard as delegation: a message that comes back to `self` while on its way raises a RuntimeError
// instead of recursing.
rt::Value forward_guarded(rt::Object& self, const rt::Value& target, rt::Symbol selector, rt::Args args);

// Defines `Delegating`, `Delegating::InstanceMethods` and `DelegatingStub` with its nested mix-ins.
void init_delegating();

}  // namespace tessarine
