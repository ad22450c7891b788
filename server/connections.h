// The network side below the SMTP dialogue: accepting on the listening sockets (listeners.h),
// the connection table, every socket notification, the assembly of received bytes into lines for
// the interpreter, and closing.
// No handler waits: a command that must wait (a name lookup, a spool pair, the syncs of a message)
// leaves its session in a step beside its SMTP state, and the step's completion is posted back
// naming slot and connection; the command then goes on where it waited, never from its start.
// Meanwhile that session is not read and the others go on. A session whose replies back up is not
// read either, until the socket takes them. The lines of one connection are interpreted strictly in
// order. While every slot is busy the listener is not watched: a client waits in the backlog for a
// slot that frees within kBusyGraceMs and is then accepted, or is told "421 ... too busy" once the
// grace is over. The limits of peers and sessions are session_limits.h's. What the dialogue asks of
// this side is declared in session_io.h. Loop thread only.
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
// The busy timer (kBusyTimerId): clients still waiting for a slot get their 421.
void busy_grace_over();
void on_event(plat::WPARAM wp, plat::LPARAM lp);   // WM_SMTP_EVENT
void on_resume(plat::WPARAM wp, plat::LPARAM lp);  // WM_SMTP_RESUME
// Closes every connection as the close handling does (program end).
void close_all_connections();
}  // namespace korvo::server
