// Start-up and end of the korvod server (see program.h). A second server of the same spool
// is found first, before anything is logged or bound. Start-up failures are shown in a
// message box (without a window: on standard error) and end the program with a non-zero
// status. Called once per process.
#include "server/program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/config.h"
#include "common/exit_status.h"
#include "common/frame.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/log.h"
#include "common/net.h"
#include "common/spool_pair.h"
#include "common/spool_store.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/service_notify.h"
#include "platform/styles.h"
#include "platform/ui.h"
#include "platform/winsock.h"
#include "resources/resources.h"
#include "server/check.h"
#include "server/handoff.h"
#include "server/instance.h"
#include "server/reload.h"
#include "server/spool_writer.h"
#include "server/startup.h"
#include "server/state.h"
#include "server/texts.h"
#include "server/window.h"

namespace korvo::server {

namespace {

constexpr int kExitNoClass = -1;
constexpr int kExitNoWindow = 132;

plat::HWND create_main_window() {
    const plat::BaseUnits bu = plat::dialog_base_units();
    plat::WindowSpec desc;
    desc.class_name = kClassName;
    desc.title = kWindowTitle;
    desc.proc = WNDPROC;
    desc.x = 0;
    desc.y = 0;
    desc.width = (bu.x * 183) / 4;
    desc.height = (bu.y * 71) / 8;
    desc.style = plat::WS_OVERLAPPEDWINDOW | plat::WS_VSCROLL | plat::WS_CLIPCHILDREN;
    desc.menu = "MAINMENU";
    return plat::create_window(desc);
}

void attach_network(plat::HWND hwnd) {
    server_state.main_window = hwnd;
    plat::set_main_window(hwnd);
    server_state.saved_window_procedure = plat::set_window_proc(hwnd, SMTPPROC);
    resolve_local_host_server();
    log_setting_warnings(hwnd);
    load_relay_nets();
    watch_reload();
    server_state.slot_count = server_settings.sessions;
    // Every session can hold its transaction's entry lock at once. KORVO_LOCK_SLOTS (tests)
    // makes the table smaller, to show what a MAIL that finds no free slot is told.
    int lock_slots = std::max(kLockSlots, server_state.slot_count);
    if (const char* fewer = std::getenv("KORVO_LOCK_SLOTS"); fewer && *fewer)
        lock_slots = std::clamp(std::atoi(fewer), 1, kLockTableSize);
    lock_set_slot_count(lock_slots);
    for (auto& s : server_state.session_table)
        s.socket = ws::INVALID_SOCKET;
    plat::post_message(hwnd, plat::WM_COMMAND, kCmdStartListener, 0);
    server_state.queue_countdown = 2;
    plat::set_timer(hwnd, kQueueTimerId, kQueueTimerPeriodMs);
}

// Another server runs: raise its window; without a window of our own, say so and fail.
int already_running(plat::HWND running, long pid) {
    if (running != 0) plat::bring_window_to_top(running);
    if (plat::gui_active()) return 0;
    std::fprintf(stderr, "korvod already running (pid %ld)\n", pid);
    return kExitUnavailable;
}

// A configuration korvod cannot run with: told in a box, or without a window on stderr.
int refuse_to_start(const std::string& text) {
    if (plat::gui_active())
        plat::message_box(0, text, kWindowTitle, plat::MB_ICONSTOP);
    else
        report_failure(kExitConfig, text);
    return kExitConfig;
}

}  // namespace

std::optional<int> start() {
    set_program_name("korvod");
    plat::select_backend();
    plat::set_resources(&server_resources());
    if (plat::HWND running = plat::find_window(kClassName); running != 0)
        return already_running(running, plat::window_process_id(running));
    derive_config("SMD");
    if (const std::string bad = fatal_setting(); !bad.empty()) return refuse_to_start(bad);
    const InstanceClaim claim = claim_instance();
    if (!claim.claimed) {
        plat::HWND running = claim.holder_runtime_dir.empty()
                                 ? 0
                                 : plat::find_window_in(claim.holder_runtime_dir, kClassName);
        return already_running(running, claim.holder_pid);
    }
    if (!claim.spool_usable) return refuse_to_start(spool_directory_fault());
    if (net_startup(plat::MB_ICONSTOP) != 0) return kExitUnavailable;
    set_lock_wait_dispatches(true);
    // The spool named at start; a spool configured later makes its own files.
    keep_spool_files_for_server(mail_config.spool_dir);
    if (register_main_class() != 0) {
        plat::message_box(0, plat::load_string(131), "", plat::MB_ICONEXCLAMATION);
        net_cleanup();
        return kExitNoClass;
    }
    plat::HWND hwnd = create_main_window();
    if (hwnd == 0) {
        plat::message_box(0, plat::load_string(132), "", plat::MB_ICONEXCLAMATION);
        net_cleanup();
        return kExitNoWindow;
    }
    attach_network(hwnd);
    plat::show_window(hwnd, plat::SW_SHOWMINNOACTIVE);
    return std::nullopt;
}

int stop(int quit_code) {
    plat::notify_service("STOPPING=1");
    network_shutdown();
    // Stopped by the service manager, which ends whatever still runs once korvod has ended:
    // the agents are stopped here, where none of them is cut off in an append.
    if (plat::stop_signal() != 0) stop_agents();
    net_cleanup();
    release_main_class();
    log_stop_signal();
    return exit_status(quit_code);
}

int run() {
    if (std::optional<int> ended = start()) return *ended;
    // The loop's log lines are appended together: before each reply and hand-off (see
    // reply.cpp, handoff.cpp) and before the loop waits.
    log_gather_lines();
    plat::set_before_wait(log_flush);
    plat::MSG msg;
    while (plat::get_message(msg))
        plat::dispatch_message(msg);
    const int code = stop(static_cast<int>(msg.wParam));
    plat::set_before_wait(nullptr);
    log_flush();
    return code;
}

}  // namespace korvo::server
