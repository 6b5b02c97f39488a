// The hot loader's evaluator: Lua 5.4 program text, run with limits and a small bridge to the
// object runtime.
//
// Contract:
// - Only the base (without dofile, loadfile, load and print), table, string (without dump), math,
//   utf8 and coroutine libraries are open: no files, processes, modules or debug access. Text is
//   loaded as text only, never as a binary chunk.
// - The state's memory is capped (an allocation beyond the cap fails, which Lua raises as
//   "not enough memory") and so is the number of instructions one outermost call may run
//   ("instruction limit exceeded"). The work of pattern matching and of the library functions
//   that loop over a range the caller chooses counts as instructions. Once either budget is spent,
//   every further instruction raises again until the outermost call has ended, so that pcall
//   cannot carry on past it; both failures leave the evaluator usable.
// - Scripts cannot reach the metatable of a value handle, and cannot give a table a finalizer
//   (`setmetatable` refuses a metatable with `__gc`): Lua runs finalizers without hooks.
// - A result is converted to a runtime value only while it is a tree: at most 32 tables deep,
//   at most 100,000 values, and no table twice (shared or cyclic tables are refused).
// - The bridge: `self` (the value given to evaluate), `send(receiver, selector, ...)` (also
//   `value:send(selector, ...)`), `find_class(name)` (nil when there is none),
//   `define_method(class, selector, function(self, ...) ... end)` and `log(text)` (pe_log on
//   `self`). Nil, booleans, numbers and texts cross as themselves (a symbol arrives as its
//   name); tables become lists (a sequence) or dictionaries; every other value travels as an
//   opaque handle.
// - A method defined from Lua keeps the evaluator alive; its errors are raised as RuntimeError.
// - One caller at a time (a lock serialises evaluations and the defined methods' calls; a call
//   from inside a call on the same thread nests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "runtime/value.hpp"

struct lua_State;

namespace tessarine {

class LuaEvaluator : public std::enable_shared_from_this<LuaEvaluator> {
 public:
  struct Limits {
    std::size_t memory_bytes = std::size_t(32) << 20;
    std::int64_t instructions = 50'000'000;
  };

  static std::shared_ptr<LuaEvaluator> make(Limits limits);
  static std::shared_ptr<LuaEvaluator> make() { return make(Limits{}); }
  ~LuaEvaluator();
  LuaEvaluator(const LuaEvaluator&) = delete;
  LuaEvaluator& operator=(const LuaEvaluator&) = delete;

  // Runs `text` with `self` bound to the global `self`; answers the chunk's first result. Raises
  // RuntimeError with Lua's message when the text does not load or raises.
  rt::Value evaluate(std::string_view text, const rt::Value& self, std::string_view chunk_name = "hotload");

  // Calls a function that define_method kept, with `self` and the arguments.
  rt::Value call_function(int function_ref, const rt::Value& self, rt::Args args);

  // For the allocator and the instruction hook.
  struct Budget {
    std::size_t used = 0;
    std::size_t memory_limit = 0;
    std::int64_t instructions_left = 0;
    const char* spent = nullptr;  // why the budget ran out, until the outermost call ends
    bool memory_refused = false;  // the last growth was refused (Lua retries once after a collection)
    lua_State* state = nullptr;
  };

 private:
  explicit LuaEvaluator(Limits limits);
  friend struct LuaBridge;
  struct Entry;
  // Runs an entry in protected mode with `self` bound, then binds the previous `self` again.
  rt::Value run(Entry& entry);
  void start_budget();

  Limits limits_;
  Budget budget_;
  lua_State* state_ = nullptr;
  int depth_ = 0;
  const rt::Value* self_ = nullptr;  // of the innermost running entry
  std::recursive_mutex mutex_;
};

}  // namespace tessarine
