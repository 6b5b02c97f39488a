/*
 * Builds accessibility elements from the current desktop. Each one is a snapshot holding a process
 * id, a name and whether it stands for the application. focused_element takes the first running
 * application; application() derives the application element from any element. read_string returns
 * the desktop's selected text only while that same process is still first.
 */
#include "platform/ui_element.hpp"

#include "platform/desktop.hpp"
#include "runtime/class.hpp"

namespace platform {

std::shared_ptr<UiElement> UiElement::focused_element() {
  // The first running application is taken as the frontmost one.
  const auto running = current_desktop().running_applications();
  if (running.empty()) return nullptr;
  // This is the focused element, not the application element.
  return rt::make<UiElement>(running.front().pid, running.front().localized_name, false);
}

std::shared_ptr<UiElement> UiElement::application() {
  // An application element answers itself; others get a new application element for the same
  // process.
  if (is_application_) return std::static_pointer_cast<UiElement>(self());
  return rt::make<UiElement>(pid_, process_name_, true);
}

std::optional<std::string> UiElement::read_string() const {
  const Desktop& desktop = current_desktop();
  const auto running = desktop.running_applications();
  // Checked at the time of reading, so an element made earlier goes nil once another application
  // is first.
  if (running.empty() || running.front().pid != pid_) return std::nullopt;
  return desktop.selected_text();
}

void init_ui_element() {
  rt::Class& cls = rt::define_class<UiElement>("QCUIElement");
  cls.def_class("focusedElement", [](rt::Object&) { return UiElement::focused_element(); });
  cls.def("application", &UiElement::application);
  cls.def("processName", &UiElement::process_name);
  cls.def("readString", &UiElement::read_string);
}

}  // namespace platform
