// korvo1 without a display: a command line that would open a dialog or leave the main
// window open either does its job and ends ("-sq " prints the queue on standard output) or
// says on standard error that it needs a display and ends with a non-zero status. "-qr" and
// "-sq" at the end of the line without their blank are taken as meant when no other form
// matches. Decided once, when the command line is dispatched. Loop thread only.
#pragma once

#include <string_view>

#include "client/command_line.h"

namespace korvo::client {

// Whether this run has no display (set by dispatch_command_line).
bool windowless();
void set_windowless(bool on);

// The job of a command line when there is no display.
CommandChoice choose_windowless_command(std::string_view line);

// When windowless: reports that `what` needs a display (status 64) and returns true.
bool refuse_without_display(const char* what);

}  // namespace korvo::client
