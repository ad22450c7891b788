// The client's main window: its procedure WNDPROC with the window commands (queue jobs,
// sending at once, the command-line jobs, the dialogs), the reply timer and closing; and the
// start-up of the program around it. Failures are logged by the functions called; the
// window procedure itself always returns normally. Re-entered while the delivery engine
// waits in a blocking call (timer ticks) and from modal dialogs.
#pragma once

#include <string>

#include "platform/types.h"

namespace korvo::client {

inline constexpr const char* kEmptyQueueText = "outbound queue is empty";

plat::LRESULT WNDPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);

// Posts the job of a command line (or, in the interactive mode, shows the window and runs
// the logon dialog) and shows the main window.
void dispatch_command_line(plat::HWND main_window, const std::string& line, int show);

// The whole program: start-up, message loop, clean-up. Returns the exit code.
int client_main(int argc, char** argv);

}  // namespace korvo::client
