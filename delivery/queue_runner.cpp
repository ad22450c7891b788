// The queue runner: handles one queue entry completely. It locks the entry, reads it into a
// sorted recipient list, runs the delivery passes (local mailboxes first, then direct SMTP,
// then the gateway), applies the run-count limits, has the notices written, and removes the
// entry with its body file or rewrites it with the remaining recipients and a run count one
// higher. The rewrite replaces the entry atomically, so no remaining recipient is ever lost;
// an entry without a Q or an S line is damaged and left untouched. An entry whose body file
// cannot be opened delivers nothing: the attempt fails for every recipient (the run counts,
// and past the failed-run limit the notice is written). Every failure is logged
// here. A run after a cut-off one (its lock had to be broken) takes that run's done marks
// (done_marks.h) and delivers nothing twice that they name. Re-entrant for different entries (a
// nested run finds an entry in progress locked).
#include "delivery/queue_runner.h"

#include <string>
#include <utility>

#include "common/config.h"
#include "common/exit_status.h"
#include "common/lock.h"
#include "common/log.h"
#include "delivery/done_marks.h"
#include "delivery/engine.h"
#include "delivery/notices.h"
#include "delivery/recipients.h"
#include "delivery/routing.h"
#include "delivery/spool.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/file_store.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace korvo {

namespace {

constexpr int kGateReadSize = 79;
constexpr int kGateMinLength = 2;
constexpr std::int64_t kListBlockExtra = 250;

void close_after_job(plat::HWND window) {
    if (engine.close_after_job) plat::post_message(window, plat::WM_CLOSE, 0, 0);
}

void set_status(recipient_list& list, std::uint16_t from_a, std::uint16_t from_b,
                std::uint16_t to) {
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (r->status == from_a || r->status == from_b) r->status = to;
}

bool damaged(const queue_entry& entry) {
    return !entry.has_body || !entry.has_sender || entry.body_outside_spool;
}

// Reads the entry into the list, with the debug lines of each tag. False when unreadable.
bool read_entry(plat::HWND window, const std::string& path, queue_entry& entry,
                recipient_list& list) {
    const bool debug = program_settings.debug_mode;
    bool opened = read_queue_entry(path, entry, [&](char tag, const std::string& value) {
        if (tag == 'Q' && debug) log_line(window, "body is %s", value.c_str());
        if (tag == 'S' && debug) log_line(window, "sender is %s", value.c_str());
        if (tag == 'R') add_recipient(value, list);
    });
    if (!opened) {
        log_line(window, "[E] failed to open file %s", path.c_str());
        return false;
    }
    if (debug) {
        log_line(window, "opened %s", path.c_str());
        log_line(window, "closed %s - %u", path.c_str(), 0u);
    }
    return true;
}

// Whether a recipient waits for one of this host's mailboxes (local), or for a pass over the
// network (!local).
bool has_recipient(const recipient_list& list, bool local) {
    for (const recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (at_localhost(*r) == local) return true;
    return false;
}

void run_passes(const queue_entry& entry, recipient_list& list, int direct, std::string& gate) {
    // An agent of local mailboxes leaves the other recipients to the network's agents.
    if (engine.local_only) {
        list.first = deliver_local_recipients(entry.body_path, entry.sender, list, gate, false);
        return;
    }
    list.first = deliver_local_recipients(entry.body_path, entry.sender, list, gate);
    if (direct != 0 && !list.empty())
        list.first = deliver_direct(entry.body_path, entry.sender, list);
    // Without direct delivery the name service's verdict is the gateway's to make.
    if (direct == 0) set_status(list, status_no_domain, status_no_mail, status_new);
    // Without direct delivery everything not local goes through the gateway.
    if (!gate.empty() && !list.empty())
        list.first = deliver_via_gateway(entry.body_path, entry.sender, list, gate, direct == 0);
}

// Without direct delivery a recipient whose host resolves waits for the gateway; with no
// gateway (or one that keeps failing) nothing else would ever tell its sender, so it fails at
// the failed-run limit like a failed session.
void limit_remote_without_direct(plat::HWND window, const queue_entry& entry, recipient_list& list,
                                 int direct, const std::string& gate) {
    if (direct != 0) return;
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next) {
        if (r->status != status_remote) continue;
        if (gate.empty())
            log_line(window, "[E] no route for %s@%s: DIRECT is 0 and there is no GATE",
                     r->user.c_str(), r->host.c_str());
        if (entry.run_count > static_cast<unsigned>(kFailedRunLimit)) r->status = status_failed;
    }
}

// A run over an entry of one recipient leaves it either removed or, unchanged but for its
// run count, written back; a rewrite that fails then keeps the old entry, which delivers
// nothing twice. Only an entry of several recipients can be left with some delivered and
// others not, so only it needs the rewrite's room made before anything is tried.
bool needs_rewrite_room(const queue_entry& entry) {
    return entry.recipients.size() > 1;
}

// Removes the entry and its body, or writes it back with what remains. A local pass that
// leaves recipients for the network does not count as a run: the network's pass will. False
// when the entry on disk still names recipients this run delivered.
bool finish_entry(plat::HWND window, const std::string& path, const queue_entry& entry,
                  const recipient_list& list, bool counts = true) {
    if (list.empty()) {
        const bool removed = plat::retire_file(path);
        plat::retire_file(entry.body_path);
        drop_rewrite(path);
        return removed;
    }
    if (program_settings.debug_mode)
        for (const recipient_record* r = list.first; r && r != list.tail; r = r->next)
            log_line(window, "R<%s@%s> - %u", r->user.c_str(), r->host.c_str(),
                     static_cast<unsigned>(r->status));
    if (rewrite_queue_entry(path, entry.body_path, entry.run_count + (counts ? 1 : 0), entry.sender,
                            list))
        return true;
    log_line(window, "[E] failed to rewrite %s", path.c_str());
    return false;
}

}  // namespace

int process_queue_entry(std::string_view queue_path) {
    // The entry's deliveries read many settings; KORVO.INI is looked at once for all of them.
    const plat::ProfileBatch one_check_of_the_ini;
    const plat::HWND window = plat::main_window();
    const std::string path(queue_path);
    engine.left_for_network = false;
    if (!plat::file_size(path)) {
        // Named no entry (a typo, or one already delivered): said so, and no lock file is
        // made for it, in a directory that may not be the spool's.
        log_line(window, "[E] file not found %s", path.c_str());
        report_failure(kExitNoInput, "queue entry not found: " + path);
        log_line(window, "finished queue process for %s", path.c_str());
        close_after_job(window);
        return 1;
    }
    const int slot = lock_acquire(plat::owner_number(), path);
    if (slot == 0) {
        close_after_job(window);
        return 0;
    }

    const int direct = ini_int("_SMTP", "DIRECT", 1);
    std::string gate = ini_string("_SMTP", "GATE", nullptr, kGateReadSize);
    if (static_cast<int>(gate.size()) < kGateMinLength) gate.clear();

    bool recorded = true;  // false: the entry on disk no longer says what this run did
    if (auto size = plat::file_size(path); !size) {
        log_line(window, "[E] file not found %s", path.c_str());
        report_failure(kExitNoInput, "queue entry not found: " + path);
    } else {
        if (program_settings.debug_mode)
            log_line(window, "allocated %lxH",
                     static_cast<unsigned long>((*size + kListBlockExtra) * 2));
        queue_entry entry;
        recipient_list list;
        if (!read_entry(window, path, entry, list)) {
            // reported; the entry stays for a later run
        } else if (damaged(entry)) {
            log_line(window, "[E] damaged queue entry %s", path.c_str());
        } else if (!plat::File::open(entry.body_path, "r")) {
            log_line(window, "[E] failed to open file %s", entry.body_path.c_str());
            if (entry.run_count > static_cast<unsigned>(kFailedRunLimit))
                set_status(list, status_new, status_new, status_failed);
            if (!list.empty()) list.first = write_notices(entry.body_path, entry.sender, list);
            recorded = finish_entry(window, path, entry, list);
        } else if (needs_rewrite_room(entry) && !reserve_rewrite(path, entry.recipients.size())) {
            // A full disk: nothing is tried, so nothing is delivered twice; a later run goes on.
            log_line(window, "[E] no room to rewrite %s", path.c_str());
        } else {
            const EntryMarks marks(slot);
            // A cut-off run's peer took these; their removal is kept by the rewrite below.
            const int dropped = drop_sent(list);
            if (engine.local_only && dropped == 0 && !has_recipient(list, true)) {
                // Nothing for a pass of local mailboxes, and nothing to write back.
                engine.left_for_network = true;
            } else {
                run_passes(entry, list, direct, gate);
                const bool local_pass = engine.local_only && has_recipient(list, false);
                engine.left_for_network = local_pass;
                if (!local_pass) {
                    if (entry.run_count > static_cast<unsigned>(kUnresolvedRunLimit))
                        set_status(list, status_new, status_new, status_unresolved);
                    if (entry.run_count > static_cast<unsigned>(kFailedRunLimit))
                        set_status(list, status_direct_failed, status_gateway_failed,
                                   status_failed);
                    limit_remote_without_direct(window, entry, list, direct, gate);
                }
                if (!list.empty()) list.first = write_notices(entry.body_path, entry.sender, list);
                write_success_reports(entry.body_path, entry.sender, list);
                recorded = finish_entry(window, path, entry, list, !local_pass);
            }
        }
    }

    // An entry that still names what this run delivered keeps the run's notes in its lock for
    // the next run, which then finds those copies instead of delivering them again.
    if (recorded)
        lock_release(slot);
    else
        lock_abandon(slot);
    log_line(window, "finished queue process for %s", path.c_str());
    close_after_job(window);
    return 1;
}

}  // namespace korvo
