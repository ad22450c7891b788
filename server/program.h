// The korvod program: start-up with the single-instance rule, the main window with SMTPPROC
// in front of WNDPROC, the minute timer, the message loop and the clean-up at the end.
#pragma once

namespace korvo::server {

// Runs the server until its window closes; returns the exit code.
int run();

}  // namespace korvo::server
