// Accessibility elements (QCUIElement): the focused element of the frontmost application, its
// application's element, and what the kit reads of them, taken from the desktop.
//
// Contract:
// - focusedElement (a class operation) answers the focused element of the frontmost running
//   application, nil when no application runs. An element is a snapshot: it names its application
//   by process id and name as they were when it was made.
// - application answers the element of the element's application (itself for an application
//   element); processName the application's name.
// - readString answers the text selected in the element's application: the desktop's selected
//   text while that application is the frontmost one, else nil (nothing is selected elsewhere).
// - Any thread, as the desktop allows.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/object.hpp"

namespace platform {

class UiElement : public rt::Object {
 public:
  UiElement(int pid, std::string process_name, bool is_application)
      : pid_(pid), process_name_(std::move(process_name)), is_application_(is_application) {}

  static std::shared_ptr<UiElement> focused_element();  // focusedElement
  std::shared_ptr<UiElement> application();
  int pid() const { return pid_; }
  const std::string& process_name() const { return process_name_; }  // processName
  std::optional<std::string> read_string() const;                    // readString

 private:
  int pid_;
  std::string process_name_;
  bool is_application_;
};

// Registers QCUIElement.
void init_ui_element();

}  // namespace platform
