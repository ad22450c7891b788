// The network side below the SMTP dialogue: the listening socket, the 20-slot connection
// table, every socket notification, the assembly of received bytes into lines for the
// interpreter, and closing. No handler waits: a line that must wait (a name lookup, a lock,
// the syncs of a message) is parked in its session's phase and its completion is posted back
// naming slot and connection; meanwhile that session is not read and the others go on. A
// session whose replies back up is not read either, until the socket takes them. The lines of
// one connection are interpreted strictly in order. A client arriving while every slot is
// busy is refused with a 421 at once; the limits of peers and sessions are
// session_limits.h's. Loop thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "server/state.h"

namespace korvo::server {

void start_listener();                             // 7001
void stop_listener();                              // 7002
void drop_connections();                           // 1100
void on_accept(plat::WPARAM wp, plat::LPARAM lp);  // WM_SMTP_ACCEPT
void on_event(plat::WPARAM wp, plat::LPARAM lp);   // WM_SMTP_EVENT
void on_resume(plat::WPARAM wp, plat::LPARAM lp);  // WM_SMTP_RESUME
// The close handling: open spool files closed (and left), lock released, socket closed.
void close_connection(int slot);
// Closes every connection as the close handling does (program end).
void close_all_connections();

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
