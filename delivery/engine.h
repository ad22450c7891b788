// Program-wide state of the delivery engine, shared by korvod1 and korvo1: the state of the
// SMTP client's blocking calls and the program shell's flags the engine obeys.
#pragma once

#include "platform/types.h"
#include "platform/winsock.h"

namespace korvo {

inline constexpr plat::UINT kReplyTimerId = 20;
inline constexpr plat::UINT kReplyTimerPeriodMs = 60000;
inline constexpr int kReplyTimerTicks = 3;

struct EngineState {
    int busy_count = 0;             // network operations in progress
    int reply_timer = 0;            // ticks left before the reply timer cancels a call
    bool abort_flag = false;        // a blocking call was cancelled
    bool timer_fired = false;       // the reply timer cancelled a call of this session
    bool close_after_job = false;   // post WM_CLOSE when process_queue_entry ends
    bool network_absent = false;    // the client runs without network
    bool local_only = false;        // runs deliver to this host's mailboxes only (no network)
    bool left_for_network = false;  // the last run delivered locally and left remote recipients
    ws::SOCKET open_socket = -1;    // the SMTP connection in progress
};
extern EngineState engine;

// The reply timer tick (WM_TIMER id 20) of the program shells.
void reply_timer_tick(plat::HWND window);

}  // namespace korvo
