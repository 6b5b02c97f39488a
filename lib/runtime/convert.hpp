// Conversions between Value and the C++ types of typed methods' parameters and results.
//
// Parameters: Value (as given), bool (truth of the value), integers, double, std::string,
// Symbol, ListRef, DictRef, CallableRef (also from an object answering `call`), ObjectRef, std::shared_ptr<T> and T&
// for object classes, Point, Size, Rect, and std::optional<P> for a trailing parameter that may be omitted. A reference
// parameter (ObjectRef, ListRef, DictRef, CallableRef, std::shared_ptr<T>, T&) refuses nil with a TypeError naming the
// operation and the argument; one that may be nil says so in its type: std::optional of the reference (empty for nil)
// or Value. A value of the wrong kind raises TypeError; a wrong number of arguments raises ArgumentError. Results:
// anything a Value is made from, std::optional (nil when empty) and std::vector (a list).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/object.hpp"

namespace rt {

[[noreturn]] void raise_arity(std::size_t given, std::size_t min, std::size_t max);
[[noreturn]] void raise_receiver_mismatch(const Object& self, const char* wanted);
// A callable, or an object that answers `call` (a named callable) made into one that sends it;
// TypeError for anything else.
CallableRef callable_from(const Value& v);
// Whether callable_from takes `v`.
bool is_callable_like(const Value& v);
// "add_vc: expects an object as argument 1, got nil"; `index` counts from 0.
[[noreturn]] void raise_nil_argument(Symbol selector, std::size_t index, std::string_view wanted);
inline void check_arity(std::size_t given, std::size_t min, std::size_t max) {
  if (given < min || given > max) raise_arity(given, min, max);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct FromValue {
  static decltype(auto) convert(const Value& v) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, Value>) {
      return (v);
    } else if constexpr (std::is_same_v<D, bool>) {
      return v.truthy();
    } else if constexpr (std::is_integral_v<D>) {
      return static_cast<D>(v.as_int());
    } else if constexpr (std::is_floating_point_v<D>) {
      return static_cast<D>(v.as_real());
    } else if constexpr (std::is_same_v<D, std::string>) {
      return (v.as_text());
    } else if constexpr (std::is_same_v<D, Symbol>) {
      return v.as_symbol();
    } else if constexpr (std::is_same_v<D, Point>) {
      return v.as_point();
    } else if constexpr (std::is_same_v<D, Size>) {
      return v.as_size();
    } else if constexpr (std::is_same_v<D, Rect>) {
      return v.as_rect();
    } else if constexpr (std::is_same_v<D, ListRef>) {
      return v.is_nil() ? ListRef() : v.as_list();
    } else if constexpr (std::is_same_v<D, DictRef>) {
      return v.is_nil() ? DictRef() : v.as_dict();
    } else if constexpr (std::is_same_v<D, CallableRef>) {
      return v.is_nil() ? CallableRef() : callable_from(v);
    } else if constexpr (IsSharedPtr<D>::value) {
      using E = typename IsSharedPtr<D>::Element;
      return v.is_nil() ? D() : D(v.template as<E>());
    } else if constexpr (std::is_base_of_v<Object, D>) {
      return static_cast<T>(*v.template as<D>());
    } else {
      static_assert(sizeof(D) == 0, "no conversion from Value to this parameter type");
    }
  }
};

template <class T>
Value to_value(T&& x) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, Value>) {
    return std::forward<T>(x);
  } else if constexpr (IsOptional<D>::value) {
    return x ? to_value(*std::forward<T>(x)) : Value();
  } else if constexpr (IsVector<D>::value && !std::is_same_v<D, std::vector<Value>>) {
    auto l = std::make_shared<List>();
    for (auto& item : x) l->push(to_value(item));
    return Value(l);
  } else if constexpr (std::is_same_v<D, std::vector<Value>>) {
    return Value(list(std::forward<T>(x)));
  } else {
    return Value(std::forward<T>(x));
  }
}

namespace detail {

template <class... P>
constexpr std::size_t required_count() {
  constexpr bool optional[] = {IsOptional<std::remove_cvref_t<P>>::value..., false};
  std::size_t n = sizeof...(P);
  while (n > 0 && optional[n - 1]) --n;
  return n;
}

// What a reference parameter of type D holds, as the nil error names it.
template <class D>
constexpr std::string_view reference_noun() {
  if constexpr (std::is_same_v<D, ListRef>) {
    return "a list";
  } else if constexpr (std::is_same_v<D, DictRef>) {
    return "a dictionary";
  } else if constexpr (std::is_same_v<D, CallableRef>) {
    return "a callable";
  } else {
    return "an object";
  }
}

template <class D>
constexpr bool refuses_nil = IsSharedPtr<D>::value || (std::is_base_of_v<Object, D> && !std::is_same_v<D, Value>);

template <class P>
decltype(auto) convert_arg(Symbol selector, Args args, std::size_t i) {
  using D = std::remove_cvref_t<P>;
  if constexpr (IsOptional<D>::value) {
    using Inner = typename D::value_type;
    if (i >= args.size()) return D();
    if constexpr (refuses_nil<Inner>) {
      if (args[i].is_nil()) return D();
    }
    return D(FromValue<Inner>::convert(args[i]));
  } else {
    if constexpr (refuses_nil<D>) {
      if (args[i].is_nil()) [[unlikely]]
        raise_nil_argument(selector, i, reference_noun<D>());
    }
    return FromValue<P>::convert(args[i]);
  }
}

template <class... P, class F>
decltype(auto) call_with_args(Symbol selector, Args args, F&& f) {
  check_arity(args.size(), required_count<P...>(), sizeof...(P));
  return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    return f(convert_arg<P>(selector, args, I)...);
  }
  (std::index_sequence_for<P...>());
}

}  // namespace detail
}  // namespace rt
