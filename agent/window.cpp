// The agent's main window procedure: the console, the window commands (About box, spool
// scan, close, one entry by path or by number), the reply timer and closing. The spool scan
// begins by removing the unfinished pairs of writers that died, and is message-driven: each entry
// is processed on its own posted command, so the window stays responsive between entries and two
// entries are never processed at once. Runs on the loop's thread; handlers may be re-entered from
// inside a blocking call's wait (paint, timer, cursor).
#include <cstdio>
#include <string>
#include <utility>

#include "agent/agent.h"
#include "common/config.h"
#include "common/console.h"
#include "common/frame.h"
#include "common/log.h"
#include "common/net.h"
#include "common/spool_pair.h"
#include "delivery/engine.h"
#include "delivery/kept_connections.h"
#include "delivery/queue_runner.h"
#include "delivery/smtp_client.h"
#include "platform/event.h"
#include "platform/ui.h"

namespace korvo::agent {

AgentState state;

namespace {

using plat::LRESULT;

int entries_in_progress = 0;  // more than one when a delivery's wait runs another job
bool close_deferred = false;  // a close came while an entry was in progress

// Runs one entry. A close that comes meanwhile (a stop signal's, taken while a delivery
// waits) is held until the entry is done: a connection is never dropped while the peer
// answers the end of data, and the entry is rewritten or removed for what was delivered.
void run_entry(plat::HWND hwnd, const std::string& path) {
    ++entries_in_progress;
    process_queue_entry(path);
    --entries_in_progress;
    if (entries_in_progress == 0 && std::exchange(close_deferred, false))
        plat::post_message(hwnd, plat::WM_CLOSE, 0, 0);
}

// A stop signal (SIGTERM, SIGINT) ends a walk between two entries: the entry in progress is
// finished, no other one is begun. The loop may not have taken the signal yet while the walk
// keeps it busy, so the walk asks for it itself.
bool stop_requested(plat::HWND hwnd) {
    if (plat::stop_signal() == 0) return false;
    state.walking = false;
    plat::post_message(hwnd, plat::WM_CLOSE, 0, 0);
    return true;
}

// The scan walks the spool twice: first delivering only to this host's mailboxes, so that no
// local recipient waits behind a remote host that is slow to answer, then for what the first
// walk left to the network (and entries saved since). An entry the first walk ran to its end
// is not run again; each entry's path is logged once.
void process_found(plat::HWND hwnd, const std::string& name) {
    const std::string path = mail_config.spool_dir + "\\" + name;
    if (state.network_pass) {
        const auto seen = state.first_walk.find(name);
        if (seen == state.first_walk.end()) {
            log_text(hwnd, path);
        } else if (!seen->second) {
            plat::post_message(hwnd, plat::WM_COMMAND, kCmdScanNext, 0);
            return;
        }
    } else {
        log_text(hwnd, path);
    }
    run_entry(hwnd, path);
    if (!state.network_pass) state.first_walk[name] = engine.left_for_network;
    plat::post_message(hwnd, plat::WM_COMMAND, kCmdScanNext, 0);
}

// The first entry of the walk; false when there is none.
bool begin_walk(plat::HWND hwnd) {
    engine.local_only = !state.network_pass;
    std::string name;
    if (!state.find.first(mail_config.spool_dir + "\\q*.*", name)) return false;
    process_found(hwnd, name);
    return true;
}

// The first walk is over: the second begins, or the scan ends.
void end_walk(plat::HWND hwnd) {
    if (!state.network_pass) {
        state.network_pass = true;
        if (begin_walk(hwnd)) return;
    }
    engine.local_only = false;
    plat::post_message(hwnd, plat::WM_CLOSE, 0, 0);
}

void start_scan(plat::HWND hwnd) {
    // What writers that died left unfinished goes at every queue run, not only when korvod
    // starts next.
    if (stop_requested(hwnd)) return;
    remove_abandoned_pairs();
    state.network_pass = false;
    state.first_walk.clear();
    if (!begin_walk(hwnd)) end_walk(hwnd);
}

// A list job's scan: the next given path, logged and processed as a found one is. With the
// list done, the job ends, or, while its input is still open, waits for more.
void continue_list(plat::HWND hwnd) {
    if (stop_requested(hwnd)) return;
    if (state.listed_paths.empty()) {
        state.walking = false;
        if (!state.reading_input) {
            plat::post_message(hwnd, plat::WM_CLOSE, 0, 0);
        } else if (has_kept_connections()) {
            plat::set_timer(hwnd, kKeptIdleTimerId, kKeptIdleMs);
        }
        return;
    }
    plat::kill_timer(hwnd, kKeptIdleTimerId);
    const std::string path = std::move(state.listed_paths.front());
    state.listed_paths.pop_front();
    log_text(hwnd, path);
    run_entry(hwnd, path);
    answer_finished_entry(path);
    plat::post_message(hwnd, plat::WM_COMMAND, kCmdScanNext, 0);
}

void continue_scan(plat::HWND hwnd) {
    if (state.listed) return continue_list(hwnd);
    if (stop_requested(hwnd)) return;
    std::string name;
    if (!state.find.next(name)) return end_walk(hwnd);
    process_found(hwnd, name);
}

void process_number(plat::HWND hwnd, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "\\QHDR%04X.GSD", number & 0xFFFFu);
    run_entry(hwnd, mail_config.spool_dir + name);
}

// Command 8001 carries a pointer to a path. Only the pointer the agent posted itself is
// taken; a number posted by another program is not an address in this one and is ignored.
void process_path(plat::HWND hwnd, plat::LPARAM lp) {
    if (lp == reinterpret_cast<plat::LPARAM>(&state.job_path)) run_entry(hwnd, state.job_path);
    plat::post_message(hwnd, plat::WM_CLOSE, 0, 0);
}

LRESULT on_command(plat::HWND hwnd, plat::WPARAM wp, plat::LPARAM lp) {
    switch (wp) {
        case kCmdAbout:
            show_about_box(hwnd);
            break;
        case kCmdScan:
            start_scan(hwnd);
            break;
        case kCmdClose:
            plat::post_message(hwnd, plat::WM_CLOSE, 0, 0);
            break;
        case kCmdProcessPath:
            process_path(hwnd, lp);
            break;
        case kCmdProcessNumber:
            process_number(hwnd, plat::loword(static_cast<std::uintptr_t>(lp)));
            break;
        case kCmdScanNext:
            continue_scan(hwnd);
            break;
        default:
            break;
    }
    return 0;
}

// Idle long enough: the kept connections end (the timer fires once).
void on_kept_idle(plat::HWND hwnd) {
    plat::kill_timer(hwnd, kKeptIdleTimerId);
    if (!state.walking) smtp_end_kept_connections();
}

void clean_up(plat::HWND hwnd) {
    plat::kill_timer(hwnd, kKeptIdleTimerId);
    smtp_end_kept_connections();
    if (engine.open_socket != -1) engine.open_socket = net_close(hwnd, engine.open_socket);
    console_clear();
}

}  // namespace

LRESULT WNDPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
    switch (msg) {
        case plat::WM_CREATE:
            load_config(hwnd, kProgramTag);  // a missing USERS.SYS is reported by it
            read_program_settings();
            return 0;
        case plat::WM_PAINT:
            console_paint(hwnd);
            return 0;
        case plat::WM_VSCROLL:
            console_scroll(hwnd, static_cast<int>(wp),
                           plat::loword(static_cast<std::uintptr_t>(lp)));
            return 0;
        case plat::WM_SETCURSOR:
            if (engine.busy_count != 0) {
                plat::set_cursor(plat::Cursor::wait);
                return 1;
            }
            return plat::def_window_proc(hwnd, msg, wp, lp);
        case plat::WM_TIMER:
            if (wp == kReplyTimerId) reply_timer_tick(hwnd);
            if (wp == kKeptIdleTimerId) on_kept_idle(hwnd);
            return 0;
        case plat::WM_COMMAND:
            return on_command(hwnd, wp, lp);
        case plat::WM_CLOSE:
            if (entries_in_progress > 0) {
                if (!close_deferred) log_line(hwnd, "closing after the entry in progress");
                close_deferred = true;
                return 0;
            }
            clean_up(hwnd);
            plat::destroy_window(hwnd);
            return 0;
        case plat::WM_DESTROY:
            clean_up(hwnd);
            plat::post_quit_message(0);
            return 0;
        default:
            return plat::def_window_proc(hwnd, msg, wp, lp);
    }
}

}  // namespace korvo::agent
