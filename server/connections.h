// The network side below the SMTP dialogue: the listening socket, the 20-slot connection
// table, every socket notification, the assembly of received bytes into lines for the
// interpreter, and closing. No handler waits: a line that must wait (a name lookup, a lock,
// the syncs of a message) is parked in its session's phase and its completion is posted back
// naming slot and connection; meanwhile that session is not read and the others go on. A
// session whose replies back up is not read either, until the socket takes them. The lines of
// one connection are interpreted strictly in order. A client arriving while every slot is
// busy is refused with a 421 at once; the limits of peers and sessions are
// session_limits.h's. What the dialogue asks of this side is declared in session_io.h.
// Loop thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "server/session_io.h"
#include "server/state.h"

namespace korvo::server {

void start_listener();                             // 7001
void stop_listener();                              // 7002
void drop_connections();                           // 1100
void on_accept(plat::WPARAM wp, plat::LPARAM lp);  // WM_SMTP_ACCEPT
void on_event(plat::WPARAM wp, plat::LPARAM lp);   // WM_SMTP_EVENT
void on_resume(plat::WPARAM wp, plat::LPARAM lp);  // WM_SMTP_RESUME
// Closes every connection as the close handling does (program end).
void close_all_connections();
}  // namespace korvo::server
