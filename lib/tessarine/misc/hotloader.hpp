// The hot loader: a component that takes program text (Lua 5.4, see lua_evaluator.hpp) in PUT
// requests under "/source/" from the development server and evaluates it at once, with `self`
// bound to the component, so that a developer can replace methods of the running program.
//
// Contract:
// - Development builds only: in a release build `on_setup` registers no route (and the server
//   component starts no server), so nothing is ever evaluated.
// - `on_setup` adds the route to the `ServerComponent` of the application delegate (found with
//   `component:`); it fails when the delegate has none.
// - `on_request:` (request, response) runs on the main thread, as the server calls its handlers:
//   it evaluates the body, logs "hotloaded <path>: <result>" and replies "OK!"; any failure logs
//   the warning "hotloading <path> threw: <failure>", sets the status 500 (when the response takes
//   `set_status:`) and replies "Hotload failed".
// - The route's handler holds the component weakly; the component owns its evaluator, which
//   lives on while methods defined from it do.
#pragma once

#include <memory>

#include "tessarine/component/component.hpp"
#include "tessarine/misc/lua_evaluator.hpp"

namespace tessarine {

class HotloaderComponent : public Component {
 public:
  using Component::Component;
  rt::Value on_setup();
  rt::Value on_request(const rt::Value& request, const rt::Value& response);

 private:
  LuaEvaluator& evaluator();
  std::shared_ptr<LuaEvaluator> evaluator_;
};

// Defines the development server's classes and HotloaderComponent.
void init_hotloader();

}  // namespace tessarine
