// The confirmation sheet: DialogSheetController, a window controller whose window comes from the
// interface file "DialogSheet", and the mix-in DialogPresenter, which shows such a sheet on the
// window of its host's `view`.
//
// Contract:
// - `show_sheet:` makes a controller, gives it the message and the confirm callable, keeps both in
//   the host's `sheet_state` (so the controller lives while its sheet may be up; the next sheet
//   replaces it) and begins the controller's window as a sheet on `presenter_window`.
// - `handle_modal_confirm:` ends the sheet, then sends `deactivate_viewer_window` to NSApp's
//   delegate, then runs the confirm callable and answers its answer; `handle_modal_cancel:` only
//   ends the sheet. Ending it (`dismiss_sheet`) detaches it from its parent (endSheet:), so the
//   parent has no sheet left attached and the sheet's completion runs; a window that is no
//   attached sheet is only ordered out.
// - Whenever `message` or `message_field` changes and the field is set, the field shows the
//   message: a message given before the window loads appears once the interface file connects
//   the field.
// - Main thread only, like every window.
#pragma once

#include "runtime/object.hpp"

namespace tessarine {

// Texts of the system.
inline constexpr const char* dialog_sheet_nib = "DialogSheet";

// Defines DialogSheetController (after the window-controller operations and Reactive) and the
// mix-in DialogPresenter.
void init_dialog();

}  // namespace tessarine
