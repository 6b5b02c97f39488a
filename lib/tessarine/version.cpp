/*
 * Defines the module Tessarine, whose singleton VERSION answers the version constant.
 */
#include "tessarine/version.hpp"

#include "runtime/class.hpp"

namespace tessarine {

void init_version() {
  rt::define_module("Tessarine").define_singleton_method("VERSION", rt::module_function([] { return version; }));
}

}  // namespace tessarine
