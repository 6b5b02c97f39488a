/*
 * Implements the DefaultsAccess mix-in over the platform's standard user defaults. Four free
 * functions read, write, register factory values and observe. init_defaults_access binds them into
 * the module, giving reading and writing both a plain and a colon selector.
 */
#include "tessarine/app/osx/defaults_access.hpp"

#include "platform/user_defaults.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace tessarine {

rt::Value read_default(const rt::Value& key) { return platform::UserDefaults::standard()->object_for_key(key); }

rt::Value write_default(const rt::Value& key, const rt::Value& value) {
  platform::UserDefaults::standard()->set_object(value, key);
  return value;
}

void register_defaults(const rt::Value& defaults) {
  // A nil dictionary registers nothing; any other value must convert through as_dict.
  if (defaults.is_nil()) return;
  platform::UserDefaults::standard()->register_defaults(defaults.as_dict());
}

void watch_default(const rt::Value& key, const rt::CallableRef& callable) {
  // The check comes before registration, so a missing callable leaves no observer behind; the
  // observer passes on the key as given.
  if (!callable) throw rt::ArgumentError("watch_default: needs a callable");
  platform::UserDefaults::standard()->add_observer(
      key, [key, callable](const std::string&, const rt::Value& value) { (*callable)(key, value); });
}

void init_defaults_access() {
  rt::Module& access = rt::define_module("DefaultsAccess");
  for (const char* selector : {"default", "default:"}) {
    access.def(selector, [](rt::Object&, const rt::Value& key) { return read_default(key); });
  }
  for (const char* selector : {"set_default", "set_default:"}) {
    access.def(selector,
               [](rt::Object&, const rt::Value& key, const rt::Value& value) { return write_default(key, value); });
  }
  access.def("defaults_register:", [](rt::Object&, const rt::Value& defaults) { register_defaults(defaults); });
  access.define_method(
      "watch_default:",
      [](rt::Object&, rt::Args args, const rt::Value& block) {
        // With two arguments the second wins over any block; with one the block is used, and a nil
        // block becomes a null callable that watch_default rejects.
        const rt::Value callable = args.size() == 2 ? args[1] : block;
        watch_default(args[0], callable.is_nil() ? nullptr : rt::callable_from(callable));
        return rt::Value();
      },
      rt::Arity::between(1, 2));
}

}  // namespace tessarine
