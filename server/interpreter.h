// The SMTP command interpreter: the greeting, the verb table (only the first four letters of
// a command count, without case), the transaction states 0, 2, 6 and 1, and message text
// lines between DATA and the final ".". One call per received line, on the loop's thread. A
// line that cannot go on now (a name lookup while another runs, no free lock slot) is parked
// and interpreted again later with again = true.
#pragma once

#include <string>

#include "server/state.h"

namespace korvo::server {

// Longest sender or recipient text kept, so every queue entry line stays readable whole.
inline constexpr int kEnvelopeTextLimit = 197;

void send_greeting(SmtpSession& s);
void handle_line(int slot, const std::string& raw, LineEnd end, bool again);

}  // namespace korvo::server
