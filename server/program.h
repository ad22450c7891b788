// The korvod program: start-up with the single-instance rule, the main window with SMTPPROC
// in front of WNDPROC, the minute timer, the message loop and the clean-up at the end.
#pragma once

#include <optional>

namespace korvo::server {

// Runs the server until its window closes; returns the exit code.
int run();
// run() in two halves, for a caller that runs the message loop itself: start() goes up to
// the loop (nothing when the server runs, else the exit code); stop() ends it after the loop
// with the code of its quit message and returns the exit code.
std::optional<int> start();
int stop(int quit_code);

}  // namespace korvo::server
