// The queue countdown, queue runs and the status listing (see queue.h).
#include "server/queue.h"

#include <cstdio>

#include "common/config.h"
#include "common/log.h"
#include "common/peer_address.h"
#include "common/spool_store.h"
#include "platform/file.h"
#include "platform/find.h"
#include "platform/process.h"
#include "platform/winsock.h"
#include "server/session_io.h"
#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

// An entry line longer than one read comes back in pieces, and the listing logs each piece as a
// line of its own.
constexpr int kListingLineSize = 140;

std::string queue_pattern() {
    return mail_config.spool_dir + "\\q*.*";
}

std::string entry_path(const std::string& name) {
    char path[512];
    std::snprintf(path, sizeof path, logfmt::kEntryPath, mail_config.spool_dir.c_str(),
                  name.c_str());
    return path;
}

}  // namespace

void start_agent_queue_run() {
    char command[64];
    std::snprintf(command, sizeof command, kAgentQueueRun, kAgentName);
    plat::win_exec(command, plat::SW_SHOWMINNOACTIVE);
}

// Logs the path of each match without opening it, then starts one agent for the whole queue after
// the scan.
int run_queue(plat::HWND window) {
    int count = 0;
    plat::FindState find;
    std::string name;
    for (bool found = find.first(queue_pattern(), name); found; found = find.next(name)) {
        log_text(window, entry_path(name));
        ++count;
    }
    if (count != 0) {
        start_agent_queue_run();
    } else {
        log_text(window, logfmt::kNoMessages);
        remove_spool_files_of_ended();  // a queue run would have, at its start
    }
    // Set on both branches, so a run also moves the next timed one back by a full interval,
    // whoever called it.
    server_state.queue_countdown = server_settings.queue_interval;
    return count;
}

// The test uses the value before the decrement: from 2, two ticks see 2 and 1 and return false,
// and the third sees 0 and runs the queue.
bool queue_timer_tick() {
    // Comes before the countdown test so that idle connections are closed on ticks without a queue
    // run too.
    close_idle_connections();
    const int value = server_state.queue_countdown--;
    if (value > 0) return false;
    server_state.queue_countdown = server_settings.queue_interval;
    int n = run_queue(server_state.main_window);
    log_line(server_state.main_window, logfmt::kQueueRun, static_cast<unsigned>(n));
    return true;
}

int log_queue_listing(plat::HWND window) {
    int count = 0;
    plat::FindState find;
    std::string name;
    for (bool found = find.first(queue_pattern(), name); found; found = find.next(name)) {
        std::string path = entry_path(name);
        log_text(window, path);
        auto file = plat::File::open(path, "r");
        // The path is already logged, but an entry that cannot be opened stays out of the count,
        // which may be lower than the paths shown.
        if (!file) continue;
        std::string piece;
        while (file->gets(piece, kListingLineSize)) {
            if (auto lf = piece.find('\n'); lf != std::string::npos) piece.resize(lf);
            log_line(window, logfmt::kEntryLine, piece.c_str());
        }
        ++count;
    }
    return count;
}

void queue_status() {
    const plat::HWND w = server_state.main_window;
    // The console filter is off while the status is logged and gets its earlier value back at the
    // end; a return added in between would leave it off.
    const bool filter = program_settings.console_filter;
    program_settings.console_filter = false;
    log_line(w, logfmt::kConnections, static_cast<unsigned>(server_state.connection_count));
    for (const SmtpSession& s : server_state.session_table) {
        if (s.socket == ws::INVALID_SOCKET) continue;
        log_line(w, logfmt::kSlotStatus, static_cast<unsigned>(s.socket), peer_text(s.peer).c_str(),
                 static_cast<unsigned>(state_number(s)), s.pair.entry_path.c_str(),
                 s.pair.body_path.c_str());
    }
    int n = log_queue_listing(w);
    log_line(w, logfmt::kMsgsInQueue, static_cast<unsigned>(n));
    log_line(w, logfmt::kNextRun, server_state.queue_countdown);
    program_settings.console_filter = filter;
}

}  // namespace korvo::server
