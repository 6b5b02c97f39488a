#include "tessarine/misc/lua_evaluator.hpp"

#include <lua.hpp>

#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/misc/lua_patterns.hpp"

namespace tessarine {

namespace {

constexpr int hook_interval = 1000;
constexpr int max_table_depth = 32;
constexpr std::size_t max_result_values = 100'000;
constexpr const char* instruction_limit_message = "instruction limit exceeded";
constexpr const char* memory_limit_message = "not enough memory";
constexpr const char* finalizer_message = "finalizers (__gc) are not available";
constexpr const char* kit_failure_message = "the kit failed without a message";
// The registry key of the value handles' metatable (its address).
const char value_metatable_key = 0;

// What a library function that loops in C costs, counted before it runs.
enum class Cost : lua_Integer {
  empty_repeats,  // string.rep of empty texts, which loops without allocating (else memory bounds it)
  range,          // from its second to its third argument (table.move)
  length,         // the length of its first argument (table.insert, remove, sort)
  concat_range,   // table.concat's range
};

std::int64_t span(lua_Integer from, lua_Integer to) {
  if (to < from) return 0;
  const auto width = static_cast<lua_Unsigned>(to) - static_cast<lua_Unsigned>(from);
  return width >= lua_Unsigned(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                         : std::int64_t(width) + 1;
}

}  // namespace

// What one protected entry into the state works on.
struct LuaEvaluator::Entry {
  std::string_view text;
  std::string chunk_name;  // as Lua takes it: "=" and the name
  int function_ref = LUA_NOREF;
  const rt::Value* self = nullptr;
  rt::Args args;
};

// The state's C functions. Lua raises its errors with longjmp, which must not cross a frame that
// still owns a C++ object. So a function that raises keeps to plain data, and the kit's work runs
// in `run_work`, which reads the Lua arguments with calls that never raise and leaves its answer
// (or its failure) in a value handle that Lua owns; the answer is pushed, or the failure raised,
// only after every C++ object of the work is gone.
struct LuaBridge {
  static LuaEvaluator& evaluator(lua_State* L) { return **static_cast<LuaEvaluator**>(lua_getextraspace(L)); }

  static void* allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
    auto& budget = *static_cast<LuaEvaluator::Budget*>(ud);
    const std::size_t old = ptr ? old_size : 0;
    if (new_size == 0) {
      budget.used -= old;
      std::free(ptr);
      return nullptr;
    }
    if (new_size > old && budget.used + (new_size - old) > budget.memory_limit) {
      // Lua collects and retries once; a second refusal in a row spends the budget.
      if (budget.memory_refused && budget.state && !budget.spent) {
        budget.spent = memory_limit_message;
        lua_sethook(budget.state, &count_instructions, LUA_MASKCOUNT, 1);
      }
      budget.memory_refused = true;
      return nullptr;
    }
    void* block = std::realloc(ptr, new_size);
    if (block) {
      budget.used = budget.used - old + new_size;
      if (new_size > old) budget.memory_refused = false;
    }
    return block;
  }

  // Raises, and makes every further instruction raise, once the budget is spent.
  static void charge(lua_State* L, std::int64_t steps) {
    LuaEvaluator::Budget& budget = evaluator(L).budget_;
    if (!budget.spent) {
      budget.instructions_left -= steps;
      if (budget.instructions_left >= 0) return;
      budget.spent = instruction_limit_message;
    }
    lua_sethook(L, &count_instructions, LUA_MASKCOUNT, 1);
    luaL_error(L, "%s", budget.spent);
  }

  static void count_instructions(lua_State* L, lua_Debug*) {
    const int count = lua_gethookcount(L);
    // A coroutine may still count in single steps from an earlier call.
    if (count != hook_interval && !evaluator(L).budget_.spent)
      lua_sethook(L, &count_instructions, LUA_MASKCOUNT, hook_interval);
    charge(L, count);
  }

  static constexpr PatternCharge pattern_charge{&charge};

  // A value handle holding nil, with its metatable. Raises only when out of memory.
  static rt::Value* new_slot(lua_State* L) {
    void* block = lua_newuserdatauv(L, sizeof(rt::Value), 0);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &value_metatable_key);
    lua_setmetatable(L, -2);
    return new (block) rt::Value();
  }

  // Replaces the slot on top with a plain Lua value where there is one.
  static int push_slot(lua_State* L, const rt::Value* slot) {
    const rt::Value& value = *slot;
    switch (value.kind()) {
      case rt::Kind::nil: lua_pushnil(L); break;
      case rt::Kind::boolean: lua_pushboolean(L, value.as_bool()); break;
      case rt::Kind::integer: lua_pushinteger(L, value.as_int()); break;
      case rt::Kind::real: lua_pushnumber(L, value.as_real()); break;
      case rt::Kind::text: lua_pushlstring(L, value.as_text().data(), value.as_text().size()); break;
      case rt::Kind::symbol: {
        const std::string& name = value.as_symbol().name();
        lua_pushlstring(L, name.data(), name.size());
        break;
      }
      default: return 1;  // the handle itself
    }
    lua_remove(L, -2);
    return 1;
  }

  static void push(lua_State* L, const rt::Value& value) {
    *new_slot(L) = value;
    push_slot(L, static_cast<const rt::Value*>(lua_touserdata(L, -1)));
  }

  static int raise_slot(lua_State* L, const rt::Value* slot) {
    if (slot->kind() == rt::Kind::text)
      lua_pushlstring(L, slot->as_text().data(), slot->as_text().size());
    else
      lua_pushstring(L, kit_failure_message);
    return lua_error(L);
  }

  // Does the kit's work (which throws on failure) into `slot`; answers whether it failed, its
  // message then in the slot. Nothing of the work outlives this call.
  template <class Work>
  static bool run_work(lua_State* L, rt::Value& slot, Work work) noexcept {
    try {
      slot = work(L);
      return false;
    } catch (const std::exception& error) {
      try {
        slot = rt::Value(std::string(error.what()));
      } catch (...) {
        slot = rt::Value();
      }
    } catch (...) {
      slot = rt::Value();
    }
    return true;
  }

  template <class Work>
  static int call_kit(lua_State* L, Work work) {
    rt::Value* slot = new_slot(L);
    if (run_work(L, *slot, work)) return raise_slot(L, slot);
    return push_slot(L, slot);
  }

  // Converts a Lua value with calls that never raise; throws when it has no runtime value.
  class Conversion {
   public:
    explicit Conversion(lua_State* L) : L_(L) {}

    rt::Value convert(int index, int depth = 0) {
      index = lua_absindex(L_, index);
      if (++values_ > max_result_values) throw rt::ArgumentError("a table with too many values");
      switch (lua_type(L_, index)) {
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return bool(lua_toboolean(L_, index));
        case LUA_TNUMBER:
          if (lua_isinteger(L_, index)) return std::int64_t(lua_tointeger(L_, index));
          return double(lua_tonumber(L_, index));
        case LUA_TSTRING: {
          std::size_t length = 0;
          const char* text = lua_tolstring(L_, index, &length);
          return std::string(text, length);
        }
        case LUA_TUSERDATA:
          if (const rt::Value* value = handle(index)) return *value;
          break;
        case LUA_TTABLE: return table(index, depth);
      }
      throw rt::TypeError(std::string("a Lua ") + luaL_typename(L_, index) + " has no value outside Lua");
    }

   private:
    const rt::Value* handle(int index) {
      if (!lua_checkstack(L_, 2)) throw std::bad_alloc();
      if (!lua_getmetatable(L_, index)) return nullptr;
      lua_rawgetp(L_, LUA_REGISTRYINDEX, &value_metatable_key);
      const bool ours = lua_rawequal(L_, -1, -2);
      lua_pop(L_, 2);
      return ours ? static_cast<const rt::Value*>(lua_touserdata(L_, index)) : nullptr;
    }

    // A sequence becomes a list, any other table a dictionary.
    rt::Value table(int index, int depth) {
      if (depth >= max_table_depth || !lua_checkstack(L_, 4)) throw rt::ArgumentError("table nested too deeply");
      if (!tables_.insert(lua_topointer(L_, index)).second)
        throw rt::ArgumentError("a table that appears twice (shared or cyclic) has no value outside Lua");
      const lua_Unsigned length = lua_rawlen(L_, index);
      lua_Unsigned keys = 0;
      for (lua_pushnil(L_); lua_next(L_, index); lua_pop(L_, 1)) ++keys;
      if (keys == length) {
        std::vector<rt::Value> items;
        for (lua_Unsigned i = 1; i <= length; ++i) {
          lua_rawgeti(L_, index, lua_Integer(i));
          items.push_back(convert(-1, depth + 1));
          lua_pop(L_, 1);
        }
        return rt::list(std::move(items));
      }
      rt::DictRef dict = rt::dict();
      for (lua_pushnil(L_); lua_next(L_, index); lua_pop(L_, 1)) {
        // A copy of the key, since reading a number key as text would change it under lua_next.
        lua_pushvalue(L_, -2);
        rt::Value key = convert(-1, depth + 1);
        lua_pop(L_, 1);
        dict->set(std::move(key), convert(-1, depth + 1));
      }
      return dict;
    }

    lua_State* L_;
    std::size_t values_ = 0;
    std::unordered_set<const void*> tables_;
  };

  // The arguments from `from` up to the slot that call_kit put on top.
  static std::vector<rt::Value> arguments(lua_State* L, int from) {
    std::vector<rt::Value> args;
    for (int i = from, top = lua_gettop(L) - 1; i <= top; ++i) args.push_back(Conversion(L).convert(i));
    return args;
  }

  static int send(lua_State* L) {
    return call_kit(L, [](lua_State* L) {
      if (lua_gettop(L) < 3) throw rt::ArgumentError("send needs a receiver and a selector");
      const rt::Value receiver = Conversion(L).convert(1);
      const rt::Symbol selector = rt::to_selector(Conversion(L).convert(2));
      return rt::send_args(receiver, selector, arguments(L, 3));
    });
  }

  static int find_class(lua_State* L) {
    return call_kit(L, [](lua_State* L) {
      const rt::Value name = Conversion(L).convert(1);
      rt::Class* cls = rt::find_class(name.to_text());
      return cls ? rt::Value(cls->self()) : rt::Value();
    });
  }

  static int define_method(lua_State* L) {
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_settop(L, 3);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    rt::Value* slot = new_slot(L);
    const bool failed = run_work(L, *slot, [ref](lua_State* L) -> rt::Value {
      const rt::Value target = Conversion(L).convert(1);
      auto* module = target.if_a<rt::Module>();
      if (!module) throw rt::TypeError("define_method needs a class");
      const rt::Symbol selector = rt::to_selector(Conversion(L).convert(2));
      std::shared_ptr<LuaEvaluator> owner = evaluator(L).shared_from_this();
      // A Lua function takes what it is given, as Lua's own calls do.
      module->define_method(
          selector,
          [owner, ref](rt::Object& self, rt::Args args, const rt::Value&) {
            return owner->call_function(ref, self.self_value(), args);
          },
          rt::Arity::any());
      return selector.name();
    });
    if (!failed) return push_slot(L, slot);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return raise_slot(L, slot);
  }

  static int log(lua_State* L) {
    call_kit(L, [](lua_State* L) {
      std::string text;
      for (const rt::Value& part : arguments(L, 1)) text += (text.empty() ? "" : " ") + part.to_text();
      const rt::Value* self = evaluator(L).self_;
      pe_log(self ? *self : rt::Value(), text);
      return rt::Value();
    });
    return 0;
  }

  // Only the collector reaches it: the metatable is closed to scripts.
  static int value_gc(lua_State* L) {
    static_cast<rt::Value*>(lua_touserdata(L, 1))->~Value();
    return 0;
  }

  static int value_text(lua_State* L) {
    return call_kit(L, [](lua_State* L) { return rt::Value(Conversion(L).convert(1).to_text()); });
  }

  static int value_equal(lua_State* L) {
    return call_kit(L, [](lua_State* L) { return rt::Value(Conversion(L).convert(1) == Conversion(L).convert(2)); });
  }

  // setmetatable, refusing finalizers: Lua runs them with hooks off, so no budget would hold.
  static int set_metatable(lua_State* L) {
    if (lua_type(L, 2) == LUA_TTABLE) {
      lua_pushliteral(L, "__gc");
      const bool finalizer = lua_rawget(L, 2) != LUA_TNIL;
      lua_pop(L, 1);
      if (finalizer) return luaL_error(L, "%s", finalizer_message);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
  }

  // An xpcall message handler runs inside the hook when the hook raised, with hooks off: once the
  // budget is spent, the message passes through unhandled.
  static int bounded_handler(lua_State* L) {
    if (evaluator(L).budget_.spent) return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
  }

  static int finish_xpcall(lua_State* L, int status, lua_KContext extra) {
    if (status != LUA_OK && status != LUA_YIELD) {
      lua_pushboolean(L, 0);
      lua_pushvalue(L, -2);
      return 2;
    }
    return lua_gettop(L) - int(extra);
  }

  // Lua's xpcall with its handler bounded.
  static int xpcall(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, &bounded_handler, 1);
    lua_replace(L, 2);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    return finish_xpcall(L, lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, &finish_xpcall), 2);
  }

  static std::int64_t cost(lua_State* L, Cost kind) {
    switch (kind) {
      case Cost::empty_repeats: {
        std::size_t text = 0;
        std::size_t separator = 0;
        luaL_checklstring(L, 1, &text);
        luaL_optlstring(L, 3, "", &separator);
        if (text + separator > 0) return 0;
      }
        return std::max<lua_Integer>(luaL_checkinteger(L, 2), 0);
      case Cost::range: return span(luaL_checkinteger(L, 2), luaL_checkinteger(L, 3));
      case Cost::length: return lua_type(L, 1) == LUA_TTABLE ? span(1, luaL_len(L, 1)) : 0;
      case Cost::concat_range:
        if (lua_type(L, 1) != LUA_TTABLE) return 0;
        return span(luaL_optinteger(L, 3, 1), lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkinteger(L, 4));
    }
    return 0;
  }

  // A library function that loops in C, its loop counted first: upvalues are the function and
  // its Cost.
  static int charged(lua_State* L) {
    charge(L, cost(L, Cost(lua_tointeger(L, lua_upvalueindex(2)))));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
  }

  static void charge_library_function(lua_State* L, const char* library, const char* name, Cost kind) {
    lua_getglobal(L, library);
    lua_getfield(L, -1, name);
    lua_pushinteger(L, lua_Integer(kind));
    lua_pushcclosure(L, &charged, 2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
  }

  // Opens the libraries and the bridge, in protected mode.
  static int open(lua_State* L) {
    const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},        {LUA_TABLIBNAME, luaopen_table},
                                  {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
                                  {LUA_UTF8LIBNAME, luaopen_utf8},  {LUA_COLIBNAME, luaopen_coroutine}};
    for (const luaL_Reg& library : libraries) {
      luaL_requiref(L, library.name, library.func, 1);
      lua_pop(L, 1);
    }
    for (const char* name : {"dofile", "loadfile", "load", "print"}) {
      lua_pushnil(L);
      lua_setglobal(L, name);
    }
    lua_getglobal(L, "setmetatable");
    lua_pushcclosure(L, &set_metatable, 1);
    lua_setglobal(L, "setmetatable");
    lua_pushcfunction(L, &xpcall);
    lua_setglobal(L, "xpcall");

    lua_getglobal(L, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    open_bounded_patterns(L, pattern_charge);
    lua_pop(L, 1);
    charge_library_function(L, LUA_STRLIBNAME, "rep", Cost::empty_repeats);
    charge_library_function(L, LUA_TABLIBNAME, "move", Cost::range);
    for (const char* name : {"insert", "remove", "sort"})
      charge_library_function(L, LUA_TABLIBNAME, name, Cost::length);
    charge_library_function(L, LUA_TABLIBNAME, "concat", Cost::concat_range);

    lua_newtable(L);
    const luaL_Reg value_functions[] = {
        {"__gc", &value_gc}, {"__tostring", &value_text}, {"__eq", &value_equal}, {nullptr, nullptr}};
    luaL_setfuncs(L, value_functions, 0);
    lua_pushboolean(L, false);
    lua_setfield(L, -2, "__metatable");
    lua_newtable(L);
    lua_pushcfunction(L, &send);
    lua_setfield(L, -2, "send");
    lua_setfield(L, -2, "__index");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &value_metatable_key);

    const luaL_Reg bridge[] = {
        {"send", &send}, {"find_class", &find_class}, {"define_method", &define_method}, {"log", &log}};
    for (const luaL_Reg& function : bridge) {
      lua_pushcfunction(L, function.func);
      lua_setglobal(L, function.name);
    }
    return 0;
  }

  // Binds the global `self` to the innermost entry's (nil outside any), bypassing metamethods.
  static int bind_self(lua_State* L) {
    const rt::Value* self = evaluator(L).self_;
    lua_pushglobaltable(L);
    lua_pushliteral(L, "self");
    if (self)
      push(L, *self);
    else
      lua_pushnil(L);
    lua_rawset(L, -3);
    return 0;
  }

  // The protected body of an evaluation or of a defined method's call; leaves one result.
  static int run_entry(lua_State* L) {
    auto& entry = *static_cast<LuaEvaluator::Entry*>(lua_touserdata(L, 1));
    bind_self(L);
    int args = 0;
    if (entry.function_ref == LUA_NOREF) {
      const int status = luaL_loadbufferx(L, entry.text.data(), entry.text.size(), entry.chunk_name.c_str(), "t");
      if (status != LUA_OK) return lua_error(L);
    } else {
      luaL_checkstack(L, int(entry.args.size()) + 2, "too many arguments");
      lua_rawgeti(L, LUA_REGISTRYINDEX, entry.function_ref);
      push(L, *entry.self);
      for (const rt::Value& arg : entry.args) push(L, arg);
      args = int(entry.args.size()) + 1;
    }
    lua_call(L, args, 1);
    return 1;
  }
};

namespace {

// Puts the stack back as it was, whatever a conversion throws.
class StackMark {
 public:
  explicit StackMark(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackMark() { lua_settop(L_, top_); }
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;

 private:
  lua_State* L_;
  int top_;
};

}  // namespace

LuaEvaluator::LuaEvaluator(Limits limits) : limits_(limits) {
  budget_.memory_limit = limits.memory_bytes;
  state_ = lua_newstate(&LuaBridge::allocate, &budget_);
  if (!state_) throw std::bad_alloc();
  lua_State* L = state_;
  *static_cast<LuaEvaluator**>(lua_getextraspace(L)) = this;
  lua_pushcfunction(L, &LuaBridge::open);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    lua_close(L);
    throw std::bad_alloc();
  }
  budget_.state = L;
  lua_sethook(L, &LuaBridge::count_instructions, LUA_MASKCOUNT, hook_interval);
}

std::shared_ptr<LuaEvaluator> LuaEvaluator::make(Limits limits) {
  return std::shared_ptr<LuaEvaluator>(new LuaEvaluator(limits));
}

LuaEvaluator::~LuaEvaluator() {
  budget_.state = nullptr;
  lua_close(state_);
}

void LuaEvaluator::start_budget() {
  budget_.instructions_left = limits_.instructions;
  budget_.spent = nullptr;
  budget_.memory_refused = false;
  lua_sethook(state_, &LuaBridge::count_instructions, LUA_MASKCOUNT, hook_interval);
  // A script may have stopped the collector.
  lua_gc(state_, LUA_GCRESTART);
}

rt::Value LuaEvaluator::run(Entry& entry) {
  std::lock_guard lock(mutex_);
  lua_State* L = state_;
  if (!lua_checkstack(L, 4)) throw std::bad_alloc();
  const StackMark mark(L);
  // The budget is shared by everything one outermost call runs.
  if (depth_ == 0) start_budget();
  const rt::Value* outer_self = self_;
  self_ = entry.self;
  ++depth_;
  lua_pushcfunction(L, &LuaBridge::run_entry);
  lua_pushlightuserdata(L, &entry);
  const int status = lua_pcall(L, 1, 1, 0);
  --depth_;
  self_ = outer_self;
  // The caller's `self` again; should that fail (out of memory), the next entry binds its own.
  lua_pushcfunction(L, &LuaBridge::bind_self);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) lua_pop(L, 1);
  if (status != LUA_OK)
    throw rt::RuntimeError(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string");
  return LuaBridge::Conversion(L).convert(-1);
}

rt::Value LuaEvaluator::evaluate(std::string_view text, const rt::Value& self, std::string_view chunk_name) {
  Entry entry;
  entry.text = text;
  // Made here, outside the state: lua_error would jump over a text made inside it.
  entry.chunk_name = "=" + std::string(chunk_name);
  entry.self = &self;
  return run(entry);
}

rt::Value LuaEvaluator::call_function(int function_ref, const rt::Value& self, rt::Args args) {
  Entry entry;
  entry.function_ref = function_ref;
  entry.self = &self;
  entry.args = args;
  return run(entry);
}

}  // namespace tessarine
