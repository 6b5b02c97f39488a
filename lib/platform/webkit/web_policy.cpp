#include "platform/webkit/web_policy.hpp"

#include "runtime/class.hpp"

namespace platform {

void WebPolicyDecisionListener::decide(PolicyDecision decision) {
  if (answered_) return;
  answered_ = true;
  // Moved out first: acting on the answer may start a load that drops this listener.
  if (Decide decide = std::move(decide_)) decide(decision);
}

void init_web_policy() {
  rt::Class& listener = rt::define_class<WebPolicyDecisionListener>("WebPolicyDecisionListener");
  listener.def("use", &WebPolicyDecisionListener::use);
  listener.def("ignore", &WebPolicyDecisionListener::ignore);
  listener.def("download", &WebPolicyDecisionListener::download);
}

}  // namespace platform
