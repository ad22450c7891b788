// What the SMTP dialogue (the interpreter, its extensions, recipients, limits, the spool
// writer and the queue) asks of the network side: parking a line while it waits and
// resuming it, name lookups off the loop, closing a connection. Declared here, below the
// dialogue, and carried out by connections.cpp, which hands the dialogue its lines: the
// dialogue never includes the network side, so the two do not include each other. Loop
// thread only.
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
// Asks the loop to go on with the session (a parked line whose wait may be over, or held
// input), naming slot and connection.
void resume_session(int slot);
// Parks the line in the waiting phase; it is interpreted again when the wait ends.
void park_line(int slot, const std::string& line, LineEnd end, Phase waiting);
// Parks the line and looks the host name up off the loop (kPeerLookup: the reverse lookup of
// the peer's address); the answer lands in the parked line's answers and resumes it.
void wait_for_lookup(int slot, const std::string& line, LineEnd end, const std::string& name);
inline constexpr const char* kPeerLookup = "[peer]";
// A name of this prefix and a domain asks for the domain's mail exchangers; the answer is an
// entry named after the first one, or nothing when the domain has none.
inline constexpr std::string_view kMxLookupPrefix = "[mx]";
std::optional<ws::HostEnt> exchanger_answer(const std::optional<std::vector<ws::MxRecord>>& mx);
// A lock slot became free: connections waiting for one go on.
void lock_slot_freed();
// One minute more for every connection: 421 for those without a complete line for too long,
// and those whose output has not moved as long are closed.
void close_idle_connections();

}  // namespace korvo::server
