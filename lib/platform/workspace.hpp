// The workspace (NSWorkspace) and the running applications it lists (NSRunningApplication).
//
// Contract:
// - Every answer is asked anew of the process's desktop (current_desktop()), so it follows
//   applications that start and quit between calls.
// - runningApplications lists the desktop's running applications in the desktop's order (frontmost
//   first), then this process itself, as the platform's list includes its caller.
// - A RunningApp is a snapshot taken when it is listed; it does not change afterwards. A process
//   listed again with the same identifier and name is the same object (as on the platform, one per
//   process), and so is currentApplication; a change to either gives a new object.
// - Other modules add the workspace's opening, icon and bundle-path calls to "NSWorkspace" from
//   their own files (they reopen it by name); this class is their seam.
// - Any thread may call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/object.hpp"

namespace platform {

// NSRunningApplication. (The desktop's own record of an application is RunningApplication.)
class RunningApp : public rt::Object {
 public:
  RunningApp(std::optional<std::string> bundle_identifier, int process_identifier, std::string localized_name);

  // currentApplication: this process, named and identified by the main bundle's Info.plist
  // (CFBundleName, else the program's name; CFBundleIdentifier, else none).
  static std::shared_ptr<RunningApp> current();

  const std::optional<std::string>& bundle_identifier() const { return bundle_identifier_; }  // bundleIdentifier
  int process_identifier() const { return process_identifier_; }                              // processIdentifier
  const std::string& localized_name() const { return localized_name_; }                       // localizedName

 private:
  std::optional<std::string> bundle_identifier_;
  int process_identifier_;
  std::string localized_name_;
};

class Workspace : public rt::Object {
 public:
  static std::shared_ptr<Workspace> shared();  // sharedWorkspace

  std::vector<std::shared_ptr<RunningApp>> running_applications() const;  // runningApplications
};

// NSApp applicationIconImage: the icon the workspace shows for the main bundle.
rt::ObjectRef application_icon_image();

// Registers NSWorkspace and NSRunningApplication, and applicationIconImage on NSApplication (which
// must be registered first).
void init_workspace();

}  // namespace platform
