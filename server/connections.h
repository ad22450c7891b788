// The network side below the SMTP dialogue: the listening socket, the 20-slot connection
// table, every socket notification, the assembly of received bytes into lines for the
// interpreter, and closing. The lines of one connection are interpreted strictly in order:
// while one of its lines waits (a lock wait or a name lookup that dispatches messages) or
// its message is being made durable, its further input is held back; other connections
// go on. While every slot is busy the listener is not watched, so a waiting client is
// accepted as soon as a slot frees. Runs on the loop's thread only.
#pragma once

#include <string>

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

// Input of a connection is held back until resume_session.
void hold_input(int slot);
// Asks the loop to go on with the connection's held input.
void resume_session(int slot);
// Keeps the line to interpret again once the reason of the hold is gone.
void park_line(int slot, const std::string& line, LineEnd end, Hold why);
// A lock slot became free: connections waiting for one go on.
void lock_slot_freed();
// One minute without input more for every connection; 421 for those silent too long.
void close_idle_connections();

}  // namespace korvo::server
