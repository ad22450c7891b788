// What the SMTP dialogue (the interpreter, its extensions, recipients, limits, the spool
// writer and the queue) asks of the network side: a step a command waits in and the
// continuation that goes on with it, name lookups off the loop, closing a connection.
// Declared here, below the dialogue, and carried out by connections.cpp, which hands the
// dialogue its lines: the dialogue never includes the network side, so the two do not
// include each other. Loop thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winsock.h"
#include "server/state.h"

namespace korvo::server {

// The close handling: open spool files closed (and left), lock released, socket closed.
void close_connection(int slot);

// Closes the connection once its output is sent (at once when nothing waits).
void close_after_output(int slot);
// Asks the loop to go on with the session (a step that may be over, or held input), naming
// slot and connection.
void resume_session(int slot);
// The session waits in the step; once the step is marked over (step_over), `then` goes on
// with the command where it left off. The session's input is not read meanwhile, so the
// commands behind it are answered after it, in order.
void wait_in_step(int slot, Step step, Continuation then);
// The pending step's wait has ended (its result is in the session's pending step): its
// continuation runs from the loop.
void step_over(int slot);
// Looks the host name up off the loop (kPeerLookup: the reverse lookup of the peer's
// address) while the session waits in the lookup step; the answer lands in the pending
// step's answers, and `then` goes on with the command.
void wait_for_lookup(int slot, const std::string& name, Continuation then);
inline constexpr const char* kPeerLookup = "[peer]";
// A name of this prefix and a domain asks for the domain's mail exchangers; the answer is an
// entry named after the first one, or nothing when the domain has none.
inline constexpr std::string_view kMxLookupPrefix = "[mx]";
std::optional<ws::HostEnt> exchanger_answer(const std::optional<std::vector<ws::MxRecord>>& mx);
// One minute more for every connection: 421 for those without a complete line for too long,
// and those whose output has not moved as long are closed.
void close_idle_connections();

}  // namespace korvo::server
