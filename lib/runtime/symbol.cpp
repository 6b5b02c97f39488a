#include "runtime/symbol.hpp"

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_set>

namespace rt {
namespace {

// Looks names up as they are given, without making a string of each.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

struct Table {
  std::shared_mutex mutex;
  // Node-based: element addresses stay put as the table grows.
  std::unordered_set<std::string, NameHash, std::equal_to<>> names;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: symbols may be used during static destruction
  return *t;
}

const std::string* intern(std::string_view name) {
  Table& t = table();
  {
    std::shared_lock lock(t.mutex);
    if (auto it = t.names.find(name); it != t.names.end()) return &*it;
  }
  std::unique_lock lock(t.mutex);
  return &*t.names.emplace(name).first;
}

}  // namespace

Symbol::Symbol() : name_(intern("")) {}
Symbol::Symbol(std::string_view name) : name_(intern(name)) {}

}  // namespace rt
