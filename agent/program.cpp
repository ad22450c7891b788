// The agent's start-up and ending: socket library, window class, main window (minimised,
// not activated), local host name, the first job posted to the window, the message loop,
// and the release of locks, sockets and the class at the end. Start-up failures are shown in
// a message box and end the program with the codes of the system (nothing in the spool is
// touched then); a job that failed (its queue entry not found) ends with the status of
// common/exit_status.h. Called once per process.
#include <string>

#include "agent/agent.h"
#include "common/config.h"
#include "common/config_keys.h"
#include "common/console.h"
#include "common/exit_status.h"
#include "common/frame.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/log.h"
#include "common/net.h"
#include "common/spool_pair.h"
#include "common/spool_store.h"
#include "delivery/engine.h"
#include "delivery/kept_connections.h"
#include "platform/event.h"
#include "platform/resources.h"
#include "platform/styles.h"
#include "platform/ui.h"
#include "resources/resources.h"

namespace korvo::agent {

namespace {

constexpr int kExitNoSockets = 1;
constexpr int kExitNoClass = -1;
constexpr int kExitNoWindow = 2;

plat::HWND create_main_window() {
    const plat::BaseUnits bu = plat::dialog_base_units();
    plat::WindowSpec desc;
    desc.class_name = kClassName;
    desc.title = kWindowTitle;
    desc.proc = WNDPROC;
    desc.x = 10 * bu.x;
    desc.y = (20 * bu.y) / 8;
    desc.width = (250 * bu.x) / 4;
    desc.height = (180 * bu.y) / 8;
    desc.style = plat::WS_OVERLAPPEDWINDOW | plat::WS_CLIPCHILDREN;
    return plat::create_window(desc);
}

void post_first_job(StartJob job) {
    // Entries one after another: each lock the run releases is made into one of its next.
    if (job.job != Job::single_entry) keep_spent_spool_files(mail_config.spool_dir);
    // Entries one after another: the next one for a destination goes over the last one's
    // connection.
    keep_connections(job.job != Job::single_entry);
    if (job.job == Job::entry_list) {
        // Walked like a scan, one posted step per entry, over the given paths.
        engine.close_after_job = false;
        engine.local_only = job.local_only;
        state.listed = true;
        state.listed_paths = std::move(job.paths);
        if (state.listed_paths.empty()) start_reading_entries(state.window);
        state.walking = true;
        plat::post_message(state.window, plat::WM_COMMAND, kCmdScanNext, 0);
    } else if (job.job == Job::scan) {
        engine.close_after_job = false;
        plat::post_message(state.window, plat::WM_COMMAND, kCmdScan, 0);
    } else {
        engine.close_after_job = true;
        state.job_path = job.path;
        plat::post_message(state.window, plat::WM_COMMAND, kCmdProcessPath,
                           reinterpret_cast<plat::LPARAM>(&state.job_path));
    }
}

}  // namespace

int run(StartJob job) {
    set_program_name("korvod1");
    set_command_mode_failures(true);  // every run of the agent is a job of its command line
    if (job.job == Job::bad_option) {
        report_failure(kExitUsage, "unknown option \"" + job.path + "\" (see korvod1 --help)");
        return kExitUsage;
    }
    plat::select_backend();
    plat::set_resources(&agent_resources());

    if (int error = net_startup(); error != 0) {
        plat::message_box(0, winsock_error_text(error), "WSAStartup", plat::MB_ICONEXCLAMATION);
        return kExitNoSockets;
    }
    if (plat::find_window(kClassName) == 0 && register_main_class() != 0) {
        net_cleanup();
        plat::message_box(0, "Error registering class.", kClassName, plat::MB_ICONEXCLAMATION);
        return kExitNoClass;
    }
    state.window = create_main_window();
    if (state.window == 0) {
        net_cleanup();
        plat::message_box(0, "Window creation failed.", kClassName, plat::MB_ICONEXCLAMATION);
        return kExitNoWindow;
    }
    plat::set_main_window(state.window);
    resolve_local_host();

    if (!spool_directory_usable()) {
        // Nothing to scan and nowhere to look: say so rather than end as if the spool were empty.
        report_failure(kExitConfig, spool_directory_fault());
        plat::post_message(state.window, plat::WM_CLOSE, 0, 0);
    } else if (const std::string bad = first_fatal_config(kReadByAgent); !bad.empty()) {
        // A setting the runs depend on (DIRECT, GATETLS...) that does not parse: the queue is
        // left as it is rather than delivered by a guess.
        log_line(state.window, "[E] %s", bad.c_str());
        report_failure(kExitConfig, bad);
        plat::post_message(state.window, plat::WM_CLOSE, 0, 0);
    } else {
        post_first_job(std::move(job));
    }
    plat::show_window(state.window, plat::SW_SHOWMINNOACTIVE);

    plat::MSG msg;
    while (plat::get_message(msg))
        plat::dispatch_message(msg);

    console_clear();
    lock_release(0);
    net_cleanup();
    release_main_class();
    log_stop_signal();
    return exit_status(static_cast<int>(msg.wParam));
}

}  // namespace korvo::agent
