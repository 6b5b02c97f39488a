// Policy decisions of the web views: the action-information keys and navigation types, and the
// decision listener a policy delegate answers.
//
// Contract:
// - A listener takes exactly one answer: the first of use, ignore or download decides, later ones
//   do nothing. A listener whose load went away (stopped, or replaced by another) ignores its
//   answer too.
// - The answer is acted on synchronously, inside the call that gives it; a delegate may keep the
//   listener and answer later on the main thread.
#pragma once

#include <functional>
#include <string_view>

#include "runtime/object.hpp"

namespace platform {

inline constexpr std::string_view WebActionNavigationTypeKey = "WebActionNavigationTypeKey";
inline constexpr std::string_view WebActionOriginalURLKey = "WebActionOriginalURLKey";
inline constexpr std::string_view WebActionModifierFlagsKey = "WebActionModifierFlagsKey";

enum WebNavigationType : int {
  WebNavigationTypeLinkClicked = 0,
  WebNavigationTypeFormSubmitted = 1,
  WebNavigationTypeBackForward = 2,
  WebNavigationTypeReload = 3,
  WebNavigationTypeFormResubmitted = 4,
  WebNavigationTypeOther = 5,
};

enum class PolicyDecision { use, ignore, download };

class WebPolicyDecisionListener : public rt::Object {
 public:
  using Decide = std::function<void(PolicyDecision)>;
  explicit WebPolicyDecisionListener(Decide decide) : decide_(std::move(decide)) {}

  void decide(PolicyDecision decision);
  void use() { decide(PolicyDecision::use); }
  void ignore() { decide(PolicyDecision::ignore); }
  void download() { decide(PolicyDecision::download); }
  // The load it was to decide went away.
  void invalidate() { decide_ = nullptr; }
  bool answered() const { return answered_; }

 private:
  Decide decide_;
  bool answered_ = false;
};

// Registers WebPolicyDecisionListener (use, ignore, download).
void init_web_policy();

}  // namespace platform
