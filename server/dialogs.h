// The server's two modal dialogs: Options (DLG_OPTIONS) and Queue (DLG_QUEUE).
// Each runs the dialog over the owner window and returns the dialog's result (IDOK/IDCANCEL),
// or 0 when the dialog could not be made. Called from the loop's thread only; they run a
// nested loop, so the server keeps serving sessions while a dialog is open.
#pragma once

#include "platform/types.h"

namespace korvo::server {

int run_options_dialog(plat::HWND owner);
int run_queue_dialog(plat::HWND owner);

}  // namespace korvo::server
