// Queue scheduling and hand-off: the one-minute countdown that starts a queue run of the
// delivery agent when the spool holds entries, the start of the agent for the whole queue
// (saved messages go over through handoff.h), and the status listing of Queue Status (7003).
// The agent is started through the platform's program start; a failed start is not reported
// (the entries wait for the next run). Runs on the loop's thread.
#pragma once

#include <string>

#include "platform/types.h"

namespace korvo::server {

// Timer 15: counts down; returns true when this tick ran the queue.
bool queue_timer_tick();
// Logs and counts the queue entries; starts "KORVOD1 -qr -x" when there are any.
int run_queue(plat::HWND window);
// Logs every queue entry with its lines; returns how many could be opened.
int log_queue_listing(plat::HWND window);
// WM_COMMAND 7003.
void queue_status();

void start_agent_queue_run();

}  // namespace korvo::server
