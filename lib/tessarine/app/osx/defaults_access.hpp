// The settings operations of the mix-in `DefaultsAccess`, over the platform's standard user
// defaults (platform/user_defaults.hpp): the kit's application-delegate base and component
// clients include it.
//
// Contract:
// - `default` (also sent as `default:`): the value stored under a key (a symbol or a text naming
//   the same setting), else the registered factory value, else nil.
// - `set_default` (also `set_default:`): stores a value under a key, persistently (nil removes
//   it); answers the value. A value without a property-list form raises TypeError; a write that
//   fails raises and keeps the old value.
// - `defaults_register:`: registers a dictionary of factory values (not persisted); answers nil.
// - `watch_default:`: calls a callable (the second argument or the block) with the key as given
//   and the new value whenever the value read under the key changes; for the life of the store.
// - Any thread, as the store allows.
#pragma once

#include "runtime/object.hpp"

namespace tessarine {

rt::Value read_default(const rt::Value& key);
rt::Value write_default(const rt::Value& key, const rt::Value& value);
void register_defaults(const rt::Value& defaults);
void watch_default(const rt::Value& key, const rt::CallableRef& callable);

// Gives the mix-in DefaultsAccess its operations (reopening it whoever declared it first).
void init_defaults_access();

}  // namespace tessarine
