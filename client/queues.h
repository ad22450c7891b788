// The client's spool-wide queue commands: Process All runs the queue runner on every queue
// entry ("q*.*" in the spool) and Show Queues logs every entry with its raw lines. Both
// return the number of entries (found, or opened for the listing); the caller logs
// "outbound queue is empty" for 0. Failures of one entry are the runner's to report.
// Re-entered only through the runner's waits (the directory walk is local to each call).
#pragma once

#include "platform/types.h"

namespace korvo::client {

inline constexpr int kListPiece = 140;  // entry lines: pieces of 139 characters

int process_all_queues(plat::HWND owner);
int list_queues(plat::HWND owner);

}  // namespace korvo::client
