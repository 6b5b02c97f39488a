/*
 * Builds the window server's list of window dictionaries from two sources: the process's desktop,
 * in its stacking order, and this process's own windows. entry makes one dictionary. own_windows
 * lists this process's windows newest first, keeping only visible windows on the active Space when
 * asked. CGWindowListCopyWindowInfo puts that block in front of the desktop's windows while the
 * application is active, and behind them otherwise.
 */
#include "platform/window_list.hpp"

#include "platform/application.hpp"
#include "platform/desktop.hpp"
#include "platform/window.hpp"
#include "platform/workspace.hpp"

namespace platform {
namespace {

rt::DictRef entry(const std::string& owner_name, int owner_pid, const std::optional<std::string>& name, int number,
                  int layer) {
  auto info = rt::dict({{kCGWindowOwnerName, owner_name},
                        {kCGWindowOwnerPID, owner_pid},
                        {kCGWindowNumber, number},
                        {kCGWindowLayer, layer}});
  // The name key is left out of the dictionary when the window has no name; it is not set to an
  // empty text.
  if (name) info->set(kCGWindowName, *name);
  return info;
}

// This process's windows, the newest in front.
std::vector<rt::Value> own_windows(bool on_screen_only) {
  std::vector<rt::Value> entries;
  auto windows = application_windows();
  // An empty window list returns before RunningApp::current is asked, since there is no entry to
  // name an owner for.
  if (windows.empty()) return entries;
  const auto me = RunningApp::current();
  // application_windows lists in construction order, so walking it backwards gives the newest
  // window first.
  for (auto window = windows.rbegin(); window != windows.rend(); ++window)
    if (!on_screen_only || ((*window)->is_visible() && (*window)->is_on_active_space()))
      entries.emplace_back(entry(me->localized_name(), me->process_identifier(), (*window)->title(),
                                 (*window)->number(), normal_window_layer));
  return entries;
}

}  // namespace

rt::ListRef CGWindowListCopyWindowInfo(CGWindowListOption options, CGWindowID) {
  const bool on_screen_only = options & kCGWindowListOptionOnScreenOnly;
  const bool exclude_desktop_elements = options & kCGWindowListExcludeDesktopElements;

  std::vector<rt::Value> entries;
  for (const WindowInfo& window : current_desktop().windows(on_screen_only, exclude_desktop_elements))
    entries.emplace_back(entry(window.owner_name, window.owner_pid, window.window_name, window.number,
                               window.desktop_element ? desktop_element_layer : normal_window_layer));

  const auto own = own_windows(on_screen_only);
  // With desktop windows A, B and own window X: active gives X, A, B; inactive gives A, B, X. An
  // empty own list counts as not in front, so App::shared is not asked.
  const bool own_in_front = !own.empty() && App::shared()->is_active();
  entries.insert(own_in_front ? entries.begin() : entries.end(), own.begin(), own.end());
  return rt::list(std::move(entries));
}

}  // namespace platform
