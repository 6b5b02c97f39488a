// Object parameters that may be nil. A typed method's reference parameter refuses nil (see
// convert.hpp); a Nilable<T> parameter takes nil as a null pointer, as the platform's setters do
// when they clear what they set (setContentView: nil, setTarget: nil …).
//
// - Nilable<T> is a std::shared_ptr<T> in all but name, so it passes to any function taking one.
// - nil_allowed(&C::f) is f with each std::shared_ptr parameter taken as Nilable, for registering a
//   member function whose C++ signature serves typed callers too.
#pragma once

#include <memory>
#include <type_traits>

#include "runtime/convert.hpp"

namespace rt {

template <class T>
struct Nilable : std::shared_ptr<T> {
  Nilable() = default;
  Nilable(std::shared_ptr<T> p) : std::shared_ptr<T>(std::move(p)) {}  // NOLINT: a pointer as it is
};

template <class T>
struct FromValue<Nilable<T>> {
  static Nilable<T> convert(const Value& v) { return v.is_nil() ? Nilable<T>() : Nilable<T>(v.template as<T>()); }
};

namespace detail {

template <class P>
struct NilableParameter {
  using type = P;
};
template <class T>
struct NilableParameter<const std::shared_ptr<T>&> {
  using type = Nilable<T>;
};
template <class T>
struct NilableParameter<std::shared_ptr<T>> {
  using type = Nilable<T>;
};

}  // namespace detail

template <class R, class C, class... P>
auto nil_allowed(R (C::*fn)(P...)) {
  return [fn](C& self, typename detail::NilableParameter<P>::type... p) -> R { return (self.*fn)(std::move(p)...); };
}

template <class R, class C, class... P>
auto nil_allowed(R (C::*fn)(P...) const) {
  return
      [fn](const C& self, typename detail::NilableParameter<P>::type... p) -> R { return (self.*fn)(std::move(p)...); };
}

}  // namespace rt
