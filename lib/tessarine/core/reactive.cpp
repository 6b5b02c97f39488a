/*
 * Lets an object react to changes of its own key paths. react_to first reads every path, then
 * registers one KVO observation on the object per path. Each observation holds the object weakly,
 * and on a change it reads the current values of all paths and calls the handler with them. A
 * handler failure becomes a warning, while a failure in reading the values is not caught.
 */
#include "tessarine/core/reactive.hpp"

#include <memory>

#include "platform/key_value_observing.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/kvc.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {

namespace {

const std::string changed_reacting_with = " changed, reacting with ";

// Values are read in the order the paths were given, so the handler's arguments line up with
// react_to's arguments. `changed` is used only for the debug text.
void react(const rt::ObjectRef& self, const std::vector<rt::Value>& key_paths, const rt::Value& changed,
           const rt::CallableRef& handler) {
  const rt::Value host(self);
  std::vector<rt::Value> values;
  values.reserve(key_paths.size());
  for (const rt::Value& path : key_paths) values.push_back(kvc_get(host, path));
  // The debug text is built only when debug logging is on, since building it turns every value
  // into text.
  if (Log().should_log(spdlog::level::debug))
    pe_debug(host, self->description() + ": " + key_path_text(changed) + changed_reacting_with +
                       rt::Value(rt::list(values)).to_text());
  try {
    handler->call(values);
  } catch (const std::exception& error) {
    pe_warn(host, exception_value(error));
  }
}

}  // namespace

void react_to(rt::Object& self, std::vector<rt::Value> key_paths, rt::CallableRef handler) {
  // One shared, immutable copy of the paths serves every observation made below.
  const auto paths = std::make_shared<const std::vector<rt::Value>>(std::move(key_paths));
  // All or none: every key path must read before any is observed, as observing reads each.
  for (const rt::Value& path : *paths) kvc_get(self.self_value(), path);
  // The reaction is kept by the object's own observations, so it holds the object weakly.
  const std::weak_ptr<rt::Object> weak = self.weak_from_this();
  for (const rt::Value& path : *paths) {
    auto reaction = rt::callable([weak, paths, path, handler] {
      // Once the object is gone, lock() fails and the change is ignored.
      if (const rt::ObjectRef host = weak.lock()) react(host, *paths, path, handler);
    });
    // Each observation captures its own path, and that path is passed to react as the one that
    // changed.
    platform::kvo_observe(self, self.self(), key_path_text(path), std::move(reaction));
  }
}

void init_reactive() {
  rt::define_module("Reactive")
      .include(*rt::find_module("KVO"))
      .define_method("react_to", [](rt::Object& self, rt::Args args, const rt::Value& block) -> rt::Value {
        react_to(self, std::vector<rt::Value>(args.begin(), args.end()), rt::callable_from(block));
        return {};
      });
}

}  // namespace tessarine
