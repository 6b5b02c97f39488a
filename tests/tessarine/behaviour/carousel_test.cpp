/*
 * Tests the Carousel behaviour: a list of callable states where each next makes the following
 * state current, calls it and answers its result, while state and state_index report the current
 * one. The fixture's states append their names to `ran`, so a test reads which states ran and in
 * what order.
 */
#include "tessarine/behaviour/carousel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_sinks.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

#include "../kit_test_support.hpp"

namespace {

using rt::Value;

// States that record their names as they run, and answer them.
class CarouselTest : public ::testing::Test {
 protected:
  Value state(const std::string& name) {
    return rt::callable([this, name] {
      ran.push_back(name);
      return Value(name);
    });
  }
  // The optional tells an absent initial state apart from a nil one, so only a state that was
  // actually given reaches the two-argument constructor.
  Value make(std::initializer_list<Value> states, std::optional<Value> initial = std::nullopt) {
    auto cls = &rt::class_named("Carousel");
    return initial ? cls->make_instance(rt::list(states), *initial) : cls->make_instance(rt::list(states));
  }
  std::vector<std::string> step(const Value& carousel, int times) {
    ran.clear();
    for (int i = 0; i < times; ++i) rt::send(carousel, "next");
    return ran;
  }

  std::vector<std::string> ran;
  // Declared after `ran`, which each state's callable pushes to through `this`.
  Value a = state("A"), b = state("B"), c = state("C");
};

TEST_F(CarouselTest, StepsThroughTheStatesAndWraps) {
  const Value carousel = make({a, b, c});
  // Before the first next, nothing is current and there is no index.
  EXPECT_EQ(rt::send(carousel, "state"), Value());
  EXPECT_EQ(rt::send(carousel, "state_index"), Value());
  std::vector<Value> indexes;
  for (int i = 0; i < 5; ++i) {
    rt::send(carousel, "next");
    indexes.push_back(rt::send(carousel, "state_index"));
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C", "A", "B"}));
  EXPECT_EQ(indexes, (std::vector<Value>{0, 1, 2, 0, 1}));
  EXPECT_EQ(rt::send(carousel, "state"), b);
  EXPECT_EQ(rt::send(carousel, "next"), Value("C"));
}

TEST_F(CarouselTest, InitialStatesRepeatsAndFalseEntries) {
  // A given initial state is what the first next runs, and the cycle continues from its position:
  // here B, then C, then a wrap to A.
  EXPECT_EQ(step(make({a, b, c}, b), 3), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(step(make({a}), 3), (std::vector<std::string>{"A", "A", "A"}));
  // The first position of a repeated state is where the cycle goes on from.
  EXPECT_EQ(step(make({a, b, a, c}), 4), (std::vector<std::string>{"A", "B", "A", "B"}));
  // An element that is false sends the cycle back to the first.
  EXPECT_EQ(step(make({a, b, false, c}), 4), (std::vector<std::string>{"A", "B", "A", "B"}));
}

TEST_F(CarouselTest, PreviousChangesNothing) {
  const Value carousel = make({a, b, c});
  rt::send(carousel, "next");
  rt::send(carousel, "next");
  // previous answers nil and leaves the carousel where two nexts put it: on b, at index 1.
  EXPECT_EQ(rt::send(carousel, "previous"), Value());
  EXPECT_EQ(rt::send(carousel, "state"), b);
  EXPECT_EQ(rt::send(carousel, "state_index"), Value(1));
}

TEST_F(CarouselTest, FailsToStepFromAStateOutsideTheListOrWithoutStates) {
  const Value outside = state("X");
  const Value carousel = make({a, b}, outside);
  // The outside state runs as the first step, but the following next cannot find it in the list
  // and raises, leaving it current.
  EXPECT_EQ(step(carousel, 1), (std::vector<std::string>{"X"}));
  EXPECT_THROW(rt::send(carousel, "next"), rt::NoMethodError);
  EXPECT_EQ(rt::send(carousel, "state"), outside);

  const Value empty = make({});
  EXPECT_THROW(rt::send(empty, "next"), rt::NoMethodError);
  EXPECT_EQ(rt::send(empty, "state"), Value());
}

TEST_F(CarouselTest, AStateThatRaisesIsAlreadyCurrent) {
  const Value failing = rt::callable([]() -> Value { throw rt::RuntimeError("state failed"); });
  const Value carousel = make({a, failing});
  rt::send(carousel, "next");
  EXPECT_THROW(rt::send(carousel, "next"), rt::RuntimeError);
  // The failing state is made current before it is called, so after the error the next step wraps
  // round to A.
  EXPECT_EQ(rt::send(carousel, "state"), failing);
  EXPECT_EQ(step(carousel, 1), (std::vector<std::string>{"A"}));
}

TEST_F(CarouselTest, LogsEachMoveAtInfoLevel) {
  const Value carousel = make({a, b});
  // The capture starts after the carousel is made, so only the step's own line is checked.
  platform::LogCapture capture;
  rt::send(carousel, "next");
  EXPECT_EQ(capture.texts(platform::LogSink::terminal),
            (std::vector<std::string>{"state for " + carousel.to_text() + " set to " + a.to_text()}));
}

}  // namespace
