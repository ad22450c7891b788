// The server's spool writer (see spool_writer.h).
#include "server/spool_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <unordered_map>

#include "common/config.h"
#include "common/frame.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/log.h"
#include "common/mail_date.h"
#include "common/peer_address.h"
#include "platform/files.h"
#include "platform/process.h"
#include "server/durability.h"
#include "server/handoff.h"
#include "server/queue.h"
#include "server/reply.h"
#include "server/session_io.h"
#include "server/session_limits.h"
#include "server/texts.h"
#include "server/verdicts.h"

namespace korvo::server {

namespace {

int spool_dir_fd = -1;
// The number of the last pair each socket reserved.
std::unordered_map<unsigned, unsigned> last_numbers;

int spool_directory_fd() {
    if (spool_dir_fd < 0) {
        std::string dir = plat::host_path(mail_config.spool_dir);
        spool_dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return spool_dir_fd;
}

bool alive(const SmtpSession& s, std::uint32_t id) {
    return s.connection_id == id && s.socket != ws::INVALID_SOCKET;
}

unsigned instance_number() {
    return plat::owner_number() & 0xFFFFu;
}

void release_lock(SmtpSession& s) {
    if (s.pair.lock_slot != 0) release_spool_pair(s.pair);
}

// Entry first, then body, then the lock.
void close_and_remove(SmtpSession& s) {
    s.entry_synced.reset();
    discard_spool_pair(s.pair);
}

// The interpreter looks the peer's name up (off the loop) before MAIL gets here.
std::string peer_name_of(SmtpSession& s) {
    if (!s.peer_name.empty()) return s.peer_name;
    return address_literal(s.peer);
}

}  // namespace

std::string queue_entry_name(ws::SOCKET s, unsigned number) {
    return spool_pair_names(spool_pair_kind::server, number, static_cast<unsigned>(s)).entry_path;
}
std::string body_file_name(ws::SOCKET s, unsigned number) {
    return spool_pair_names(spool_pair_kind::server, number, static_cast<unsigned>(s)).body_path;
}

unsigned first_pair_number(std::optional<unsigned> last, unsigned now) {
    now &= 0xFFFFu;
    if (!last) return now;
    // Less than half the numbers ahead: this socket's run of names; else the clock passed it.
    const unsigned ahead = (*last - now) & 0xFFFFu;
    return ahead < 0x8000u ? (*last + 1) & 0xFFFFu : now;
}

std::string received_date_text(long seconds) {
    return mail_date(static_cast<std::time_t>(seconds));
}

namespace {

// The pair's files were just named in the spool directory, and a file's first fsync also
// writes its new name's directory (on a file system without a journal). The body's runs now,
// while the client sends its recipients, so that at the final "." its sync writes little
// more than the text; the entry's begins once it is complete, at DATA (entry_complete). Each
// runs on a description of its own; without one the commit syncs the file itself.
void sync_body_name_ahead(const spool_pair& pair) {
    const int fd = pair.body->open_again();
    if (fd >= 0) sync_ahead(fd);
}

// The pair of the first number from `first` on that this socket can have (made on a worker,
// or on the loop for a lone session). Its lock is only tried, never waited for: a number
// whose lock another program holds is in use, and the next one will do.
ReservedPair reserve_pair(unsigned socket, unsigned first) {
    ReservedPair r;
    unsigned number = first;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, number = (number + 1) & 0xFFFFu) {
        r.pair = spool_pair_names(spool_pair_kind::server, number, socket);
        r.failed.clear();
        r.step = reserve_spool_names(r.pair, nullptr, r.failed, false);
        if (r.step != reserve_step::taken) break;
    }
    if (r.step == reserve_step::reserved) sync_body_name_ahead(r.pair);
    return r;
}

void drop_reserved(ReservedPair& r) {
    if (r.step != reserve_step::reserved) return;
    discard_spool_pair(r.pair);
}

// The worker is done: the waiting MAIL goes on with its pair, or what was reserved for a
// session that has gone meanwhile is removed.
void reservation_done(int slot, std::uint32_t id, const std::shared_ptr<ReservedPair>& r) {
    --server_state.reservations;
    SmtpSession& s = server_state.session_table[slot];
    if (!alive(s, id) || s.pending.step != Step::reserve) return drop_reserved(*r);
    s.pending.reserved = std::move(*r);
    step_over(slot);
}

// The number a socket's next pair is tried with first (see first_pair_number).
unsigned first_number_for(unsigned socket_number) {
    const auto last = last_numbers.find(socket_number);
    return first_pair_number(
        last == last_numbers.end() ? std::nullopt : std::optional<unsigned>(last->second),
        static_cast<unsigned>(std::time(nullptr)));
}

}  // namespace

void drop_reserved_pair(SmtpSession& s) {
    if (!s.pending.reserved) return;
    drop_reserved(*s.pending.reserved);
    s.pending.reserved.reset();
}

OpenResult open_transaction(int slot, std::string_view sender_text) {
    SmtpSession& s = server_state.session_table[slot];
    const plat::HWND window = server_state.main_window;
    const std::uint32_t id = s.connection_id;
    std::string peer = peer_name_of(s);
    if (!alive(s, id)) return OpenResult::closed;
    s.peer_name = peer;

    const unsigned socket_number = static_cast<unsigned>(s.socket);
    if (!s.pending.reserved) {
        if (locks_held() >= lock_slot_count()) return OpenResult::no_lock_slot;
        const unsigned number = first_number_for(socket_number);
        if (server_state.connection_count <= 1) {
            // No other session to hold up: reserved here, which spares the trips to a worker
            // and back.
            s.pending.reserved = reserve_pair(socket_number, number);
        } else {
            // Its lock and files are directory changes that wait for the spool directory while
            // other programs change it: a worker makes them, and the MAIL waits for the pair
            // and goes on with it.
            auto r = std::make_shared<ReservedPair>();
            ++server_state.reservations;
            run_on_worker(
                [r, socket_number, number] {
                    *r = reserve_pair(socket_number, number);
                    return true;
                },
                [slot, id, r](bool) { reservation_done(slot, id, r); });
            return OpenResult::reserving;
        }
    }
    ReservedPair r = std::move(*s.pending.reserved);
    s.pending.reserved.reset();
    switch (r.step) {
        case reserve_step::reserved:
            s.pair = std::move(r.pair);
            break;
        case reserve_step::taken:
        case reserve_step::abandoned:
            return OpenResult::failed;
        case reserve_step::lock_failed:
            log_line(window, logfmt::kLockFailed, socket_number, r.pair.entry_path.c_str());
            return OpenResult::failed;
        case reserve_step::create_failed:
            log_line(window, logfmt::kSpoolCreate, socket_number, r.failed.c_str());
            return OpenResult::failed;
    }
    last_numbers[socket_number] = s.pair.number;
    s.write_failed = false;
    s.sender = std::string(sender_text);

    log_line(window, logfmt::kMessage, static_cast<unsigned>(s.socket), s.peer_name.c_str(),
             static_cast<unsigned>(ws::ntohs(s.peer.port)), s.pair.entry_path.c_str(),
             static_cast<unsigned>(s.pair.lock_slot), s.pair.body_path.c_str());
    std::string date = received_date_text(static_cast<long>(std::time(nullptr)));
    std::string sender(sender_text);
    bool ok =
        s.pair.body->printf(logfmt::kReceivedHeader, s.peer_name.c_str(), local_host_name.c_str(),
                            kProductWord, kVersion, instance_number(), date.c_str());
    ok = s.pair.entry->printf("Q%s\n", s.pair.body_path.c_str()) && ok;
    ok = s.pair.entry->printf("S%s\n", sender.c_str()) && ok;
    if (!ok) {
        log_line(window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                 s.pair.entry_path.c_str());
        close_and_remove(s);
        return OpenResult::failed;
    }
    return OpenResult::ok;
}

void entry_complete(SmtpSession& s) {
    if (!s.pair.entry || s.write_failed) return;
    if (!s.pair.entry->flush()) {
        log_line(server_state.main_window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                 s.pair.entry_path.c_str());
        s.write_failed = true;
        return;
    }
    const int fd = s.pair.entry->open_again();
    if (fd < 0) return;
    s.entry_synced = sync_ahead(fd);
    s.entry_synced_length = s.pair.entry->tell();
}

namespace {

bool text_written(SmtpSession& s, bool ok) {
    if (!ok && !s.write_failed) {
        log_line(server_state.main_window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                 s.pair.body_path.c_str());
    }
    if (!ok) s.write_failed = true;
    return ok;
}

}  // namespace

void write_text_line(SmtpSession& s, std::string_view stored) {
    if (!s.pair.body) return;
    text_written(s, s.pair.body->write(stored) && s.pair.body->write("\n"));
}

void write_text(SmtpSession& s, std::string_view lines) {
    if (!s.pair.body) return;
    text_written(s, s.pair.body->write(lines));
}

void reset_transaction(SmtpSession& s) {
    s.phase = Phase::idle;
    s.recipient_count = 0;
    close_and_remove(s);
    s.write_failed = false;
}

void forced_close_files(SmtpSession& s) {
    // A message whose syncs run belongs to its commit until they end: the workers hold its
    // descriptors and rename its entry, and the completion keeps the message (the peer that
    // went meanwhile never saw the 250, and may send it again) or removes it.
    if (s.pending.step == Step::sync) return;
    drop_reserved_pair(s);
    // The session ends before its final ".": no 250 was given, so the client sends the
    // message again; what was received of it must not be delivered.
    const plat::HWND window = server_state.main_window;
    const bool body = static_cast<bool>(s.pair.body);
    const bool entry = static_cast<bool>(s.pair.entry);
    if (!body && !entry && s.pair.lock_slot == 0) return;
    close_and_remove(s);
    if (body) log_text(window, logfmt::kForcedBody);
    if (entry) log_text(window, logfmt::kForcedQueue);
    s.write_failed = false;
}

namespace {

// The message could not be made durable: 451, and nothing of it stays.
void fail_message(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    const bool connected = s.socket != ws::INVALID_SOCKET;
    log_line(server_state.main_window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
             s.pair.entry_path.c_str());
    s.pending.step = Step::none;
    s.phase = Phase::idle;
    close_and_remove(s);
    s.recipient_count = 0;
    if (!connected) return load_changed();
    send_reply(s, reply::kNotStored);
    resume_session(slot);
}

// The files are on disk, the entry has its name and the directory is synced, so that the name
// survives a crash: the files are closed, the reply, then the entry is let go to the agent.
void complete_message(int slot, std::uint32_t id, bool published, bool ok) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.connection_id != id || s.pending.step != Step::sync) return;
    s.pair.published = published;
    bool closed = s.pair.body->close();
    closed = s.pair.entry->close() && closed;
    s.pair.body.reset();
    s.pair.entry.reset();
    s.entry_synced.reset();
    if (!ok || !closed) return fail_message(slot);
    s.pending.step = Step::none;
    const bool connected = s.socket != ws::INVALID_SOCKET;
    const int q = server_settings.queue_mail;
    const bool queued = q == 2 || (s.recipient_count >= 3 && q != 0);
    if (connected) {
        message_taken(s);
        send_reply(s, queued ? reply::kQueued : reply::kSaved);
    } else {
        load_changed();  // the slot is free now
    }
    release_lock(s);
    // The message is the agent's now: nothing of this session may remove its files later
    // (a reset of the next transaction discards the session's pair).
    const std::string entry_path = s.pair.entry_path;
    s.pair = spool_pair{};
    if (!queued) hand_off_entry(entry_path);
    s.recipient_count = 0;
    if (connected) resume_session(slot);
}

}  // namespace

namespace {

// The verdicts are written (or the message refused): the message goes on to its syncs.
void commit_message(int slot);

void checked(int slot, const VerdictOutcome& outcome) {
    SmtpSession& s = server_state.session_table[slot];
    if (!outcome.ok) return fail_message(slot);
    if (!outcome.refused) return commit_message(slot);
    const bool connected = s.socket != ws::INVALID_SOCKET;
    log_line(server_state.main_window, logfmt::kDmarcRefused, static_cast<unsigned>(s.socket),
             s.peer_name.c_str(), outcome.refused_domain.c_str());
    s.pending.step = Step::none;
    close_and_remove(s);
    s.recipient_count = 0;
    if (!connected) return load_changed();
    send_reply(s, reply::kDmarcRefused, outcome.refused_domain.c_str());
    resume_session(slot);
}

}  // namespace

void finish_message(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    s.phase = Phase::idle;
    bool ok = s.pair.entry && s.pair.body && !s.write_failed;
    ok = ok && s.pair.body->flush() && s.pair.entry->flush();
    if (!ok) {
        if (!s.write_failed) {
            log_line(server_state.main_window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                     s.pair.body_path.c_str());
        }
        close_and_remove(s);
        s.write_failed = false;
        s.recipient_count = 0;
        send_reply(s, reply::kNotStored);
        return;
    }
    s.pending.step = Step::sync;
    // The slot stays the message's while it is checked (a slot in the sync step is not free).
    if (mail_is_checked(s)) {
        if (s.ext.text_bytes <= kCheckedTextLimit)
            return check_message(slot, [slot](const VerdictOutcome& o) { checked(slot, o); });
        log_line(server_state.main_window, logfmt::kUncheckedLarge, static_cast<unsigned>(s.socket),
                 s.peer_name.c_str(), static_cast<unsigned long long>(s.ext.text_bytes),
                 static_cast<unsigned long long>(kCheckedTextLimit));
    }
    commit_message(slot);
}

namespace {

void commit_message(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    const std::uint32_t id = s.connection_id;
    // Both files on disk (the entry's sync begun at DATA, or now), then the entry's rename (on
    // the worker that synced the last of them, not the loop), then the directory.
    const int dir_fd = spool_directory_fd();
    auto published = std::make_shared<bool>(false);
    auto publish = [published, dir_fd, from = s.pair.pending_path, to = s.pair.entry_path] {
        return dir_fd >= 0 && (*published = publish_spool_names(from, to));
    };
    std::vector<int> fds{s.pair.body->fd()};
    std::vector<AheadHandle> joined;
    if (s.entry_synced) {
        // Synced from DATA on: a write to the entry since would not be in that sync.
        assert(s.pair.entry->tell() == s.entry_synced_length);
        joined.push_back(std::move(s.entry_synced));
    } else {
        fds.push_back(s.pair.entry->fd());
    }
    sync_submit(
        std::move(fds), std::move(publish), dir_fd,
        [slot, id, published](bool ok) { complete_message(slot, id, *published, ok); },
        std::move(joined));
}

}  // namespace

}  // namespace korvo::server
