// The server's main window: WNDPROC (console painting, menus, dialogs, close) and SMTPPROC,
// the network procedure put in front of it, which takes the socket notifications, the
// listener commands, queue status and the minute timer, and passes everything else on.
// Window creation reads the configuration and settings and rotates the log. Loop thread.
#pragma once

#include "platform/types.h"

namespace korvo::server {

inline constexpr const char* kClassName = "KORVOD";
inline constexpr const char* kIdleIcon = "WS_SMD";
inline constexpr const char* kBusyIcon = "WS_SMD1";

plat::LRESULT WNDPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);
plat::LRESULT SMTPPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);

// Moves the log file to its backup name beside it, SYSLOG.BAK (log_backup_path; any older
// backup is deleted first).
void rotate_log();
// Closes the listener and every connection (their files and locks), then frees the console.
void network_shutdown();
// Reads RELAYNETS into the relay table, reporting bad entries.
void load_relay_nets();

}  // namespace korvo::server
