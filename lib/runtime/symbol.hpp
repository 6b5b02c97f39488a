// Interned names: selectors, dictionary keys, states.
//
// Contract:
// - Two symbols are equal exactly when their names are equal; comparison and hashing are a
//   pointer compare and a pointer hash.
// - Interning is safe from any thread; the table only grows, so a symbol's name lives as long as
//   the process.
// - A symbol is a value of its own kind: it never equals a text of the same letters.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace rt {

class Symbol {
 public:
  // The empty name.
  Symbol();
  // Interns `name`. Implicit so that selectors can be written as literals: obj.send("setup").
  Symbol(std::string_view name);                                       // NOLINT(google-explicit-constructor)
  Symbol(const char* name) : Symbol(std::string_view(name)) {}         // NOLINT
  Symbol(const std::string& name) : Symbol(std::string_view(name)) {}  // NOLINT

  const std::string& name() const { return *name_; }
  bool empty() const { return name_->empty(); }
  std::size_t hash() const { return std::hash<const void*>()(name_); }

  friend bool operator==(Symbol a, Symbol b) { return a.name_ == b.name_; }

 private:
  const std::string* name_;
};

namespace literals {
inline Symbol operator""_sym(const char* text, std::size_t size) { return Symbol(std::string_view(text, size)); }
}  // namespace literals

}  // namespace rt

template <>
struct std::hash<rt::Symbol> {
  std::size_t operator()(rt::Symbol s) const noexcept { return s.hash(); }
};
