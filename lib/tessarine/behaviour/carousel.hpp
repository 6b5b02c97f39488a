// A carousel (`Carousel`) cycles through a fixed list of states, each a callable: every `next`
// moves to the following state, back to the first after the last, logs the move and runs the
// state. `previous` is declared and does nothing.
//
// Contract:
// - The list of states is kept as given and never changed by the carousel. Before the first
//   `next` the current state is nil; the first `next` moves to the initial state (by default the
//   list's first element).
// - The following state is the element after the first occurrence of the current one; past the
//   end, or where that element is nil or false, it is the list's first element. A current state
//   that is not in the list (an initial state from outside it) cannot be stepped from: `next`
//   raises NoMethodError and changes nothing.
// - The state changes before it is called: an error raised by the state reaches the caller of
//   `next` with the new state already current.
// - Not synchronised: one thread at a time, as its owner uses it.
#pragma once

#include <optional>

#include "runtime/object.hpp"

namespace tessarine {

class Carousel : public rt::Object {
 public:
  explicit Carousel(rt::ListRef states, std::optional<rt::Value> initial_state = std::nullopt);

  const rt::ListRef& states() const { return states_; }
  const rt::Value& initial_state() const { return initial_state_; }
  const rt::Value& state() const { return state_; }
  // The index of the first element of the states equal to the current state, or nothing.
  std::optional<std::size_t> state_index() const;
  // Moves to the next state, logs "state for <carousel> set to <state>" and answers its call.
  rt::Value next();
  void previous() {}

 private:
  rt::ListRef states_;
  rt::Value initial_state_;
  rt::Value state_;
};

// Registers the class Carousel.
void init_carousel();

}  // namespace tessarine
