/*
 * Builds carousels and steps them. next works out the new state from the current one through
 * state_index, stores and logs it, then calls it. init_carousel exposes the constructor and the
 * operations to the runtime.
 */
#include "tessarine/behaviour/carousel.hpp"

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {

Carousel::Carousel(rt::ListRef states, std::optional<rt::Value> initial_state)
    : states_(states ? std::move(states) : rt::list()) {
  // Without an explicit initial state the first element is used, or nil for an empty list; states
  // [a, b] start at a.
  initial_state_ = initial_state ? std::move(*initial_state) : (states_->empty() ? rt::Value() : (*states_)[0]);
}

std::optional<std::size_t> Carousel::state_index() const {
  for (std::size_t i = 0; i < states_->size(); ++i)
    if ((*states_)[i] == state_) return i;
  return std::nullopt;
}

rt::Value Carousel::next() {
  rt::Value new_state;
  if (state_.is_nil()) {
    new_state = initial_state_;
  } else {
    const auto index = state_index();
    // No position to step from: the index is nil.
    if (!index) throw rt::NilReceiverError("+");
    const std::size_t following = *index + 1;
    // Example: with states [a, b, c] and state c, following is 3, past the end, so the state wraps
    // to a; a falsy element at following also wraps to the first.
    if (following < states_->size() && (*states_)[following].truthy())
      new_state = (*states_)[following];
    else
      new_state = states_->empty() ? rt::Value() : (*states_)[0];
  }
  state_ = new_state;
  pe_log(self_value(), "state for " + self_value().to_text() + " set to " + new_state.to_text());
  // The nil state is stored and logged before this raise, so a carousel over an empty list stays
  // at nil.
  if (new_state.is_nil()) throw rt::NilReceiverError("call");
  return rt::callable_from(new_state)->call();
}

void init_carousel() {
  rt::Class& carousel = rt::define_class<Carousel>("Carousel");
  carousel.set_factory(rt::factory<Carousel, rt::ListRef, std::optional<rt::Value>>());
  carousel.def("next", &Carousel::next);
  carousel.def("previous", &Carousel::previous);
  carousel.def("state_index", &Carousel::state_index);
  carousel.def("state", &Carousel::state);
}

}  // namespace tessarine
