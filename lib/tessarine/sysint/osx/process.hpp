// Another application, known by its bundle identifier, as the operating system runs it.
//
// Contract:
// - Both fields are set at construction and never change; subclasses read them.
// - pid asks the workspace anew at every call, so it follows applications that start and quit.
// - Main thread, as the SpacesManager it holds.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/object.hpp"
#include "tessarine/ui/osx/spaces.hpp"

namespace tessarine {

class AppProcess : public rt::Object {
 public:
  AppProcess(std::string bundle_id, std::shared_ptr<SpacesManager> spaces_manager);

  const std::string& bundle_id() const { return bundle_id_; }
  // Held for subclasses; AppProcess itself does not use it.
  const std::shared_ptr<SpacesManager>& spaces_manager() const { return spaces_manager_; }

  // The process id of the running application with the bundle identifier (exact, case-sensitive);
  // the last in the workspace's list, with a warning, when several run; nothing when none does.
  std::optional<int> pid();

 private:
  std::string bundle_id_;
  std::shared_ptr<SpacesManager> spaces_manager_;
};

// Registers AppProcess.
void init_process();

}  // namespace tessarine
