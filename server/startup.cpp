// Start-up failures of korvod and the stop-signal line (see startup.h).
#include "server/startup.h"

#include "common/log.h"
#include "common/net.h"
#include "platform/event.h"
#include "platform/service_notify.h"
#include "platform/ui.h"
#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {
namespace {

// Handles the outcome of opening the listener, with g_starting deciding how far a failure goes.
// The first success or failure clears it for good, so READY=1 is sent at most once and a later
// failure is logged without closing the program.
bool g_starting = true;

}  // namespace

void listener_started() {
    if (g_starting) plat::notify_service("READY=1");
    g_starting = false;
}

void listener_failed(ExitStatus status, const std::string& text) {
    log_line(server_state.main_window, logfmt::kStartFailed, text.c_str());
    if (!g_starting) return;
    g_starting = false;
    if (plat::gui_active()) {
        note_failure(status);
        plat::message_box(server_state.main_window, text, kWindowTitle, plat::MB_ICONSTOP);
    } else {
        report_failure(status, text);
    }
    // Posted, so the close is handled from the event loop after the caller has returned.
    plat::post_message(server_state.main_window, plat::WM_CLOSE, 0, 0);
}

}  // namespace korvo::server
