// korvod's reload on SIGHUP (see reload.h).
#include "server/reload.h"

#include <string>

#include "common/log.h"
#include "platform/event.h"
#include "platform/service_notify.h"
#include "platform/winsock.h"
#include "server/check.h"
#include "server/connections.h"
#include "server/listeners.h"
#include "server/state.h"
#include "server/texts.h"
#include "server/window.h"

namespace korvo::server {
namespace {

struct Listening {
    std::string listen;
    int port = 0;
    int submission_port = 0;
    int submissions_port = 0;
    bool operator==(const Listening&) const = default;
};

Listening listening_settings() {
    return {server_settings.listen, server_settings.port, server_settings.submission_port,
            server_settings.submissions_port};
}

// Binds the new address and port; when they cannot be taken, the old ones again.
void move_listeners(const Listening& old) {
    close_listeners(true);
    start_listener();
    if (listening()) return;
    log_text(server_state.main_window, logfmt::kListenerKept);
    close_listeners(true);
    server_settings.listen = old.listen;
    server_settings.port = old.port;
    server_settings.submission_port = old.submission_port;
    server_settings.submissions_port = old.submissions_port;
    start_listener();
}

}  // namespace

void watch_reload() {
    plat::set_hangup_handler(reload);
}

void reload() {
    const plat::HWND w = server_state.main_window;
    plat::notify_service("RELOADING=1");
    log_reopen();
    if (const std::string bad = fatal_setting(); !bad.empty()) {
        log_line(w, logfmt::kNotReloaded, bad.c_str());
        plat::notify_service("READY=1");
        return;
    }
    const Listening old = listening_settings();
    // The session table was sized at start; a new SESSIONS counts from the next start.
    const int sessions = server_settings.sessions;
    read_server_settings();
    server_settings.sessions = sessions;
    load_relay_nets();
    log_setting_warnings(w);
    if (!(listening_settings() == old)) move_listeners(old);
    log_text(w, logfmt::kReloaded);
    plat::notify_service("READY=1");
}

}  // namespace korvo::server
