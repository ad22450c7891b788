// The server's two modal dialogs: Options (DLG_OPTIONS) and the outbound queue (DLG_QUEUE).
// Each runs its dialog over the owner window and returns the dialog's result (1 or 0), or
// -1 when the dialog could not be made. Loop thread only; they run a nested loop, so the
// server keeps serving its sessions while a dialog is open.
#pragma once

#include <functional>
#include <string_view>

#include "platform/types.h"

namespace korvo::server {

int run_options_dialog(plat::HWND owner);
int run_queue_dialog(plat::HWND owner);

plat::LRESULT WS_OPTIONSMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);
plat::LRESULT WS_QUEUEMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);

// How the queue dialog starts the delivery agent (command line, show state); plat::win_exec
// unless a test puts its own in. nullptr restores win_exec.
using ProgramStarter = std::function<int(std::string_view command_line, int show)>;
void set_program_starter(ProgramStarter starter);

}  // namespace korvo::server
