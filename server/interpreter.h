// The SMTP command interpreter: the verb table (only the first four letters of
// a command count, without case; each row names the phases where its verb is allowed and the
// reply when it is not), the transaction phases and message text lines between DATA and the
// final ".". One call per received line, on the loop's thread; nothing here waits. A command
// that needs a name lookup or a spool pair waits in a step beside the session's SMTP state
// (see session_io.h) and goes on where it waited once the step is over: its checks before
// the wait are never run again.
#pragma once

#include <string>

#include "server/state.h"

namespace korvo::server {

// Longest sender or recipient text kept, so every queue entry line stays readable whole.
inline constexpr int kEnvelopeTextLimit = 197;

void handle_line(int slot, const std::string& raw, LineEnd end);
// Message text: every whole line held by the session is taken and stored, up to the final "."
// (which finishes the message), and written in one write. False when no line was whole.
bool handle_text_block(int slot);

}  // namespace korvo::server
