// Start-up failures that end korvod: another server on the spool, a LISTEN value that names
// no address of this host, a port that cannot be bound. With a window the user is told in a
// message box; without one a line goes to standard error; either way the program closes
// down and ends with a non-zero status. Loop thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/exit_status.h"
#include "platform/types.h"

namespace korvo::server {

// The start-up listener is up: later failures of the listener (started again from a
// dialog) are only logged.
void listener_started();
// The listener failed: logged; at start-up also told to the user, and the main window is
// closed so that the program ends with the status.
void listener_failed(ExitStatus status, const std::string& text);

}  // namespace korvo::server
