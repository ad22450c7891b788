// Program-wide state of the delivery engine and the reply timer's tick. The SMTP client arms
// timer 20 with kReplyTimerTicks before each wait for data; when the countdown runs out while
// a blocking call waits, the call is cancelled (it then fails with 10004) and abort_flag tells
// the client why. Runs on the loop's thread, inside a nested wait of the blocking call.
#include "delivery/engine.h"

#include "common/log.h"
#include "platform/event.h"

namespace korvo {

EngineState engine;

void reply_timer_tick(plat::HWND window) {
    if (--engine.reply_timer >= 1) return;
    plat::kill_timer(window, kReplyTimerId);
    if (ws::is_blocking()) {
        log_line(window, "Timer %u cancelled blocking call", kReplyTimerId);
        engine.abort_flag = true;
        engine.timer_fired = true;
        ws::cancel_blocking_call();
    }
}

}  // namespace korvo
