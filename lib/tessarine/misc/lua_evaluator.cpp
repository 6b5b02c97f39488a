#include "tessarine/misc/lua_evaluator.hpp"

#include <lua.hpp>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {

namespace {

constexpr const char* value_metatable = "tessarine.value";
constexpr int hook_interval = 1000;
constexpr int max_table_depth = 32;

}  // namespace

// What one protected entry into the state works on.
struct LuaEvaluator::Entry {
  std::string_view text;
  std::string chunk_name;  // as Lua takes it: "=" and the name
  int function_ref = LUA_NOREF;
  const rt::Value* self = nullptr;
  rt::Args args;
  rt::Value result;
};

// The state's C functions. Lua raises its errors with longjmp, which must not cross a C++ frame
// that still owns something: every function does its C++ work inside `guard`, which turns an
// exception into a Lua error only after the C++ objects are gone.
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
    if (new_size > old && budget.used + (new_size - old) > budget.memory_limit) return nullptr;
    void* block = std::realloc(ptr, new_size);
    if (block) budget.used = budget.used - old + new_size;
    return block;
  }

  static void count_instructions(lua_State* L, lua_Debug*) {
    LuaEvaluator::Budget& budget = evaluator(L).budget_;
    budget.instructions_left -= hook_interval;
    if (budget.instructions_left < 0) luaL_error(L, "instruction limit exceeded");
  }

  template <class F>
  static int guard(lua_State* L, F body) {
    int results = -1;
    try {
      results = body();
    } catch (const std::exception& error) {
      lua_pushstring(L, error.what());
    }
    if (results < 0) return lua_error(L);
    return results;
  }

  static void push(lua_State* L, const rt::Value& value) {
    switch (value.kind()) {
      case rt::Kind::nil: lua_pushnil(L); return;
      case rt::Kind::boolean: lua_pushboolean(L, value.as_bool()); return;
      case rt::Kind::integer: lua_pushinteger(L, value.as_int()); return;
      case rt::Kind::real: lua_pushnumber(L, value.as_real()); return;
      case rt::Kind::text: {
        const std::string& text = value.as_text();
        lua_pushlstring(L, text.data(), text.size());
        return;
      }
      case rt::Kind::symbol: lua_pushstring(L, value.as_symbol().name().c_str()); return;
      default: {
        void* block = lua_newuserdatauv(L, sizeof(rt::Value), 0);
        new (block) rt::Value(value);
        luaL_setmetatable(L, value_metatable);
      }
    }
  }

  static rt::Value to_value(lua_State* L, int index, int depth = 0) {
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
      case LUA_TNIL: return {};
      case LUA_TBOOLEAN: return bool(lua_toboolean(L, index));
      case LUA_TNUMBER:
        if (lua_isinteger(L, index)) return std::int64_t(lua_tointeger(L, index));
        return double(lua_tonumber(L, index));
      case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
      }
      case LUA_TUSERDATA:
        if (void* block = luaL_testudata(L, index, value_metatable)) return *static_cast<rt::Value*>(block);
        break;
      case LUA_TTABLE: return table_value(L, index, depth);
    }
    throw rt::TypeError(std::string("a Lua ") + luaL_typename(L, index) + " has no value outside Lua");
  }

  // A sequence becomes a list, any other table a dictionary.
  static rt::Value table_value(lua_State* L, int index, int depth) {
    if (depth >= max_table_depth || !lua_checkstack(L, 4)) throw rt::ArgumentError("table nested too deeply");
    const lua_Unsigned length = lua_rawlen(L, index);
    lua_Unsigned keys = 0;
    for (lua_pushnil(L); lua_next(L, index); lua_pop(L, 1)) ++keys;
    if (keys == length) {
      std::vector<rt::Value> items;
      for (lua_Unsigned i = 1; i <= length; ++i) {
        lua_rawgeti(L, index, lua_Integer(i));
        items.push_back(to_value(L, -1, depth + 1));
        lua_pop(L, 1);
      }
      return rt::list(std::move(items));
    }
    rt::DictRef dict = rt::dict();
    for (lua_pushnil(L); lua_next(L, index); lua_pop(L, 1)) {
      // A copy of the key, since reading a number key as text would change it under lua_next.
      lua_pushvalue(L, -2);
      rt::Value key = to_value(L, -1, depth + 1);
      lua_pop(L, 1);
      dict->set(std::move(key), to_value(L, -1, depth + 1));
    }
    return dict;
  }

  static std::vector<rt::Value> arguments(lua_State* L, int from) {
    std::vector<rt::Value> args;
    for (int i = from, top = lua_gettop(L); i <= top; ++i) args.push_back(to_value(L, i));
    return args;
  }

  static int send(lua_State* L) {
    return guard(L, [L] {
      if (lua_gettop(L) < 2) throw rt::ArgumentError("send needs a receiver and a selector");
      const rt::Value receiver = to_value(L, 1);
      const rt::Symbol selector = rt::to_selector(to_value(L, 2));
      const std::vector<rt::Value> args = arguments(L, 3);
      push(L, rt::send_args(receiver, selector, args));
      return 1;
    });
  }

  static int find_class(lua_State* L) {
    return guard(L, [L] {
      const rt::Value name = to_value(L, 1);
      rt::Class* cls = rt::find_class(name.to_text());
      push(L, cls ? rt::Value(cls->self()) : rt::Value());
      return 1;
    });
  }

  static int define_method(lua_State* L) {
    return guard(L, [L] {
      const rt::Value target = to_value(L, 1);
      auto* module = target.if_a<rt::Module>();
      if (!module) throw rt::TypeError("define_method needs a class");
      const rt::Symbol selector = rt::to_selector(to_value(L, 2));
      if (lua_type(L, 3) != LUA_TFUNCTION) throw rt::TypeError("define_method needs a function");
      lua_pushvalue(L, 3);
      const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
      std::shared_ptr<LuaEvaluator> owner = evaluator(L).shared_from_this();
      // A Lua function takes what it is given, as Lua's own calls do.
      module->define_method(
          selector,
          [owner, ref](rt::Object& self, rt::Args args, const rt::Value&) {
            return owner->call_function(ref, self.self_value(), args);
          },
          rt::Arity::any());
      lua_pushstring(L, selector.name().c_str());
      return 1;
    });
  }

  static int log(lua_State* L) {
    return guard(L, [L] {
      const std::vector<rt::Value> parts = arguments(L, 1);
      std::string text;
      for (const rt::Value& part : parts) text += (text.empty() ? "" : " ") + part.to_text();
      lua_getglobal(L, "self");
      const rt::Value self = to_value(L, -1);
      lua_pop(L, 1);
      pe_log(self, text);
      return 0;
    });
  }

  static int value_gc(lua_State* L) {
    static_cast<rt::Value*>(luaL_checkudata(L, 1, value_metatable))->~Value();
    return 0;
  }

  static int value_text(lua_State* L) {
    return guard(L, [L] {
      const std::string text = to_value(L, 1).to_text();
      lua_pushlstring(L, text.data(), text.size());
      return 1;
    });
  }

  static int value_equal(lua_State* L) {
    return guard(L, [L] {
      lua_pushboolean(L, to_value(L, 1) == to_value(L, 2));
      return 1;
    });
  }

  // The protected body of an evaluation or of a defined method's call.
  static int run_entry(lua_State* L) {
    auto& entry = *static_cast<LuaEvaluator::Entry*>(lua_touserdata(L, 1));
    push(L, *entry.self);
    lua_setglobal(L, "self");
    int args = 0;
    if (entry.function_ref == LUA_NOREF) {
      const int status = luaL_loadbufferx(L, entry.text.data(), entry.text.size(), entry.chunk_name.c_str(), "t");
      if (status != LUA_OK) return lua_error(L);
    } else {
      lua_rawgeti(L, LUA_REGISTRYINDEX, entry.function_ref);
      push(L, *entry.self);
      for (const rt::Value& arg : entry.args) push(L, arg);
      args = int(entry.args.size()) + 1;
    }
    lua_call(L, args, 1);
    const int results = guard(L, [&] {
      entry.result = to_value(L, -1);
      return 0;
    });
    lua_pop(L, 1);
    return results;
  }
};

LuaEvaluator::LuaEvaluator(Limits limits) : limits_(limits) {
  budget_.memory_limit = limits.memory_bytes;
  state_ = lua_newstate(&LuaBridge::allocate, &budget_);
  if (!state_) throw std::bad_alloc();
  lua_State* L = state_;
  *static_cast<LuaEvaluator**>(lua_getextraspace(L)) = this;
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
  lua_getglobal(L, LUA_STRLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);

  luaL_newmetatable(L, value_metatable);
  const luaL_Reg value_functions[] = {{"__gc", &LuaBridge::value_gc},
                                      {"__tostring", &LuaBridge::value_text},
                                      {"__eq", &LuaBridge::value_equal},
                                      {nullptr, nullptr}};
  luaL_setfuncs(L, value_functions, 0);
  lua_newtable(L);
  lua_pushcfunction(L, &LuaBridge::send);
  lua_setfield(L, -2, "send");
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);

  const luaL_Reg bridge[] = {{"send", &LuaBridge::send},
                             {"find_class", &LuaBridge::find_class},
                             {"define_method", &LuaBridge::define_method},
                             {"log", &LuaBridge::log}};
  for (const luaL_Reg& function : bridge) {
    lua_pushcfunction(L, function.func);
    lua_setglobal(L, function.name);
  }
  lua_sethook(L, &LuaBridge::count_instructions, LUA_MASKCOUNT, hook_interval);
}

std::shared_ptr<LuaEvaluator> LuaEvaluator::make(Limits limits) {
  return std::shared_ptr<LuaEvaluator>(new LuaEvaluator(limits));
}

LuaEvaluator::~LuaEvaluator() { lua_close(state_); }

rt::Value LuaEvaluator::run(Entry& entry) {
  std::lock_guard lock(mutex_);
  lua_State* L = state_;
  if (!lua_checkstack(L, 4)) throw std::bad_alloc();
  // The budget is shared by everything one outermost call runs.
  if (depth_ == 0) budget_.instructions_left = limits_.instructions;
  ++depth_;
  // The caller's `self` stays on the stack until it is bound again, whatever the entry does; the
  // key exists by then, so binding it allocates nothing.
  lua_getglobal(L, "self");
  lua_pushcfunction(L, &LuaBridge::run_entry);
  lua_pushlightuserdata(L, &entry);
  const int status = lua_pcall(L, 1, 0, 0);
  --depth_;
  std::string failure;
  if (status != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    failure = message ? message : "error object is not a string";
    lua_pop(L, 1);
  }
  lua_setglobal(L, "self");
  if (status != LUA_OK) throw rt::RuntimeError(failure);
  return std::move(entry.result);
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
