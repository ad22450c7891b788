// WNDPROC and SMTPPROC of the server window (see window.h).
#include "server/window.h"

#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/frame.h"
#include "common/log.h"
#include "common/spool_pair.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/winsock.h"
#include "server/connections.h"
#include "server/dialogs.h"
#include "server/durability.h"
#include "server/extensions.h"
#include "server/interpreter.h"
#include "server/listeners.h"
#include "server/queue.h"
#include "server/relay.h"
#include "server/session_limits.h"
#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

// Handles WM_CREATE. main_window is stored first because the dropped-message report reads it, and
// the configuration is loaded before rotate_log, which takes its path from
// mail_config.syslog_path.
void on_create(plat::HWND hwnd) {
    server_state.main_window = hwnd;
    load_config(hwnd, "SMD");
    read_server_settings();
    rotate_log();
    plat::set_dropped_message_report([](plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
        log_line(server_state.main_window, logfmt::kForeignMessage, static_cast<unsigned>(msg),
                 static_cast<unsigned long long>(wp), static_cast<long long>(lp));
    });
    // What a crashed run of any writer left unfinished is no message: it goes before we serve.
    remove_abandoned_pairs();
    plat::set_scroll_range(hwnd, 0, 10, false);
    plat::append_system_menu(hwnd, 0, "");
    // Choices from the system menu arrive as WM_SYSCOMMAND; WNDPROC posts them back as WM_COMMAND
    // under the same ids.
    plat::append_system_menu(hwnd, kCmdAbout, "&About...");
    plat::append_system_menu(hwnd, kCmdOptions, "&Options...");
    plat::append_system_menu(hwnd, kCmdQueueDialog, "&Queues...");
}

// Minimized, the window shows just an icon, the busy one while connection_count is above zero;
// otherwise the console draws itself.
void paint(plat::HWND hwnd) {
    if (plat::is_iconic(hwnd)) {
        auto dc = plat::begin_paint(hwnd);
        if (dc) dc->draw_icon(0, 0, server_state.connection_count > 0 ? kBusyIcon : kIdleIcon);
        return;
    }
    console_paint(hwnd);
}

}  // namespace

// Replaces the whole table, so nets from an earlier call do not linger. mail_is_checked reads the
// same table, so a new one also changes whose mail gets verdicts. Each rejected entry gets its own
// log line.
void load_relay_nets() {
    std::vector<std::string> bad;
    relay_nets = parse_relay_nets(server_settings.relay_nets, &bad);
    for (const std::string& entry : bad) {
        log_line(server_state.main_window, logfmt::kBadRelayNet, entry.c_str());
    }
}

// The old backup goes first to free its name for the rename. log_reopen comes last because an open
// file follows its rename, and later lines would otherwise land in the backup.
void rotate_log() {
    const std::string backup = log_backup_path(mail_config.syslog_path);
    plat::remove_file(backup);
    plat::rename_file(mail_config.syslog_path, backup);
    log_reopen();
}

// Listeners close before the connections, so that no new client is accepted while the present ones
// are being closed. A blocking call is cancelled before either.
void network_shutdown() {
    if (ws::is_blocking()) ws::cancel_blocking_call();
    close_listeners(false);
    close_all_connections();
    sync_stop();
    console_clear();
}

// The window's own half of the message handling: a message dealt with here returns 0, the rest
// gets the default treatment.
plat::LRESULT WNDPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
    switch (msg) {
        case plat::WM_CREATE:
            on_create(hwnd);
            return 0;
        case plat::WM_PAINT:
            paint(hwnd);
            return 0;
        case plat::WM_CLOSE: {
            // Asked before destroy_window, while the handle still names a live window. Closing any
            // other window posts no quit message, so the program goes on.
            const bool main = hwnd == plat::main_window();
            plat::destroy_window(hwnd);
            if (main) plat::post_quit_message(0);
            return 0;
        }
        case plat::WM_ERASEBKGND:
            // A nonzero result says the background is already erased, which keeps the default
            // erase away from the icon.
            if (plat::is_iconic(hwnd)) return 1;
            return plat::def_window_proc(hwnd, msg, wp, lp);
        case plat::WM_QUERYDRAGICON:
            return 0;
        case plat::WM_COMMAND:
            switch (plat::loword(wp)) {
                case kCmdQueueDialog:
                    // Opening the dialog puts the countdown back to the full interval.
                    server_state.queue_countdown = server_settings.queue_interval;
                    run_queue_dialog(hwnd);
                    return 0;
                case kCmdExit:
                    // Posted, not sent, so the close starts after this command has returned and
                    // passes through SMTPPROC, which shuts the network down first.
                    plat::post_message(hwnd, plat::WM_CLOSE, 0, 0);
                    return 0;
                case kCmdAbout:
                    show_about_box(hwnd);
                    return 0;
                case kCmdOptions:
                    run_options_dialog(hwnd);
                    // Runs after the dialog however it was left, since its result is not looked
                    // at.
                    apply_log_settings();
                    return 0;
                default:
                    return plat::def_window_proc(hwnd, msg, wp, lp);
            }
        case plat::WM_SYSCOMMAND:
            switch (plat::loword(wp)) {
                case kCmdQueueDialog:
                case kCmdAbout:
                case kCmdOptions:
                    // Posting the command again keeps one handler for both menus; SMTPPROC does
                    // not know these ids and passes them on to it.
                    plat::post_message(hwnd, plat::WM_COMMAND, plat::loword(wp), 0);
                    return 0;
                default:
                    return plat::def_window_proc(hwnd, msg, wp, lp);
            }
        case plat::WM_VSCROLL:
            console_scroll(hwnd, plat::loword(wp), plat::loword(static_cast<plat::WPARAM>(lp)));
            return 0;
        default:
            return plat::def_window_proc(hwnd, msg, wp, lp);
    }
}

plat::LRESULT SMTPPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
    // Hands the message on unchanged. The saved procedure is looked up at each call, and the
    // default one stands in while none is saved.
    auto pass_on = [&] {
        const plat::WndProc& saved = server_state.saved_window_procedure;
        return saved ? saved(hwnd, msg, wp, lp) : plat::def_window_proc(hwnd, msg, wp, lp);
    };
    switch (msg) {
        case plat::WM_CLOSE:
        case plat::WM_DESTROY:
            // The network is shut down before the window goes. Both messages lead here, so a
            // window destroyed without WM_CLOSE is covered too; an ordinary close can come through
            // twice, so network_shutdown must bear being repeated.
            network_shutdown();
            return pass_on();
        case plat::WM_COMMAND:
            switch (plat::loword(wp)) {
                case kCmdStartListener:
                    start_listener();
                    return 0;
                case kCmdStopListener:
                    stop_listener();
                    return 0;
                case kCmdQueueStatus:
                    queue_status();
                    return 0;
                case kCmdDropConnections:
                    drop_connections();
                    return 0;
                default:
                    return pass_on();
            }
        case plat::WM_TIMER:
            // The tick is run for its own timer id alone; when it returns false the message is not
            // used up and goes on to the checks below.
            if (wp == kQueueTimerId && queue_timer_tick()) return 0;
            if (wp == kBusyTimerId) {
                busy_grace_over();
                return 0;
            }
            if (wp == kStressTimerId) {
                stress_tick();
                return 0;
            }
            // Each session slot has its own timer id, counted from the base: kAuthDelayTimerBase +
            // 3 belongs to slot 3, and subtracting the base gives the slot back. The id at base +
            // session_slots() is the first one outside the range.
            if (wp >= kAuthDelayTimerBase &&
                wp < kAuthDelayTimerBase + static_cast<plat::WPARAM>(session_slots())) {
                auth_delay_over(static_cast<int>(wp - kAuthDelayTimerBase));
                return 0;
            }
            return pass_on();
        case WM_SMTP_ACCEPT:
            on_accept(wp, lp);
            return 0;
        case WM_SMTP_EVENT:
            on_event(wp, lp);
            return 0;
        case WM_SMTP_RESUME:
            on_resume(wp, lp);
            return 0;
        default:
            return pass_on();
    }
}

}  // namespace korvo::server
