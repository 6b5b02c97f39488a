/*
 * Registers AppProcess with the runtime and implements its pid lookup over the workspace's running
 * applications. The factory builds an AppProcess from a bundle identifier and a SpacesManager that
 * may be nil.
 */
#include "tessarine/sysint/osx/process.hpp"

#include "platform/workspace.hpp"
#include "runtime/class.hpp"
#include "runtime/nilable.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

constexpr const char* several_matches = "more than 1 match for ";
constexpr const char* returning_last = " - returning the last one.";

}  // namespace

AppProcess::AppProcess(std::string bundle_id, std::shared_ptr<SpacesManager> spaces_manager)
    : bundle_id_(std::move(bundle_id)), spaces_manager_(std::move(spaces_manager)) {}

std::optional<int> AppProcess::pid() {
  // last is overwritten at each match, so the last match in the workspace list wins; matches is
  // counted only for the warning.
  std::optional<int> last;
  int matches = 0;
  for (const auto& application : platform::Workspace::shared()->running_applications())
    if (application->bundle_identifier() == bundle_id_) {
      last = application->process_identifier();
      ++matches;
    }
  if (matches > 1) pe_warn(self_value(), several_matches + bundle_id_ + returning_last);
  // Empty when no running application matches.
  return last;
}

void init_process() {
  rt::Class& process = rt::define_class<AppProcess>("AppProcess");
  // Nilable lets the second argument be nil, which gives a null spaces_manager.
  process.set_factory(rt::factory<AppProcess, std::string, rt::Nilable<SpacesManager>>());
  process.def("pid", &AppProcess::pid);
}

}  // namespace tessarine
