// A session that sends one command over and over is logged for its first kRepeatsLogged
// lines of that command, with their replies; the rest of the run is counted, and one line
// says how many were left out when another command comes or the session ends. So a peer
// that repeats a greeting for hours adds a few lines to the log, not gigabytes. Transaction
// commands (MAIL, RCPT) are always logged: their number is bounded by the limits. Loop thread
// only.
#pragma once

#include <string_view>

#include "server/state.h"

namespace korvo::server {

inline constexpr int kRepeatsLogged = 20;

// A command line of the session arrived: whether it (and its replies) is to be logged.
bool log_this_command(SmtpSession& s, std::string_view text);
// Logs the summary of a run that was left out, if there is one.
void end_repeats(SmtpSession& s);

}  // namespace korvo::server
