// Sheets: a window attached to another (its parent) as a document-modal sheet
// (beginSheet:completionHandler:, endSheet:, endSheet:returnCode:, attachedSheet, sheetParent).
//
// Contract:
// - begin_sheet attaches the sheet to the parent and shows it, centred across the parent, its top
//   edge at the bottom of the parent's title bar (and toolbar, where there is one). A parent that already has a sheet
//   queues the new one; it is attached when the sheets before it have ended, as the platform does.
// - end_sheet detaches the sheet, orders it out, then runs its completion handler with the return
//   code (endSheet: gives NSModalResponseStop); the next queued sheet is attached after that.
//   Ending a window that is not the parent's attached sheet does nothing.
// - Ordering the sheet out (orderOut:) or closing it leaves it attached: only end_sheet detaches.
// - The parent holds its attached and queued sheets, which go with it; a sheet names its parent
//   weakly.
// - Main thread only, like every window.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window.hpp"
#include "runtime/value.hpp"

namespace platform {

inline constexpr std::int64_t NSModalResponseStop = -1000;

// beginSheet:completionHandler:; the handler (nil allowed) takes the return code.
void begin_sheet(const std::shared_ptr<AppWindow>& parent, const std::shared_ptr<AppWindow>& sheet,
                 rt::CallableRef completion);
// endSheet:returnCode: (endSheet: with NSModalResponseStop).
void end_sheet(const std::shared_ptr<AppWindow>& parent, const std::shared_ptr<AppWindow>& sheet,
               std::int64_t return_code = NSModalResponseStop);
std::shared_ptr<AppWindow> attached_sheet(const AppWindow& parent);  // attachedSheet
std::shared_ptr<AppWindow> sheet_parent(const AppWindow& sheet);     // sheetParent

// Registers the sheet operations on NSWindow (which must be registered).
void init_sheet();

}  // namespace platform
