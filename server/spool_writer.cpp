// The server's spool writer (see spool_writer.h).
#include "server/spool_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/config.h"
#include "common/frame.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "server/connections.h"
#include "server/durability.h"
#include "server/queue.h"
#include "server/reply.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

int spool_dir_fd = -1;
int locks_being_taken = 0;  // lock_acquire calls in progress (one may wait, dispatching)

int spool_directory_fd() {
    if (spool_dir_fd < 0) {
        std::string dir = plat::host_path(mail_config.spool_dir);
        spool_dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return spool_dir_fd;
}

std::string make_name(char letter, ws::SOCKET s, unsigned number) {
    char name[kFileNameSize];
    std::snprintf(name, sizeof name, "%s\\%c%03X%04X.SMD", mail_config.spool_dir.c_str(), letter,
                  static_cast<unsigned>(s), number & 0xFFFFu);
    return name;
}

bool alive(const SmtpSession& s, std::uint32_t id) {
    return s.connection_id == id && s.socket != ws::INVALID_SOCKET;
}

unsigned instance_number() {
    return plat::owner_number() & 0xFFFFu;
}

void release_lock(SmtpSession& s) {
    if (s.lock != 0) {
        lock_release(s.lock);
        s.lock = 0;
        lock_slot_freed();
    }
}

void close_and_remove(SmtpSession& s) {
    if (s.body_file_handle) {
        s.body_file_handle->close();
        s.body_file_handle.reset();
        plat::remove_file(s.body_file_name);
    }
    if (s.queue_file) {
        s.queue_file->close();
        s.queue_file.reset();
        plat::remove_file(s.queue_file_name);
    }
    release_lock(s);
}

std::string peer_name_of(SmtpSession& s) {
    if (!s.peer_name.empty()) return s.peer_name;
    std::string dotted = ws::inet_ntoa(s.peer.addr);
    auto host = ws::get_host_by_addr(s.peer.addr);
    if (host && !host->name.empty()) return host->name + " [" + dotted + "]";
    return "[" + dotted + "]";
}

}  // namespace

std::string queue_entry_name(ws::SOCKET s, unsigned number) {
    return make_name('Q', s, number);
}
std::string body_file_name(ws::SOCKET s, unsigned number) {
    return make_name('D', s, number);
}

std::string received_date_text(long seconds) {
    std::time_t t = seconds;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &tm);
    return text;
}

OpenResult open_transaction(SmtpSession& s, std::string_view sender_text) {
    const plat::HWND window = server_state.main_window;
    const std::uint32_t id = s.connection_id;
    std::string peer = peer_name_of(s);
    if (!alive(s, id)) return OpenResult::closed;
    s.peer_name = peer;

    unsigned number = static_cast<unsigned>(std::time(nullptr)) & 0xFFFFu;
    std::unique_ptr<plat::File> queue, body;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, number = (number + 1) & 0xFFFFu) {
        std::string qname = queue_entry_name(s.socket, number);
        std::string dname = body_file_name(s.socket, number);
        // An entry of that name may be in use (locked by a delivery run): pass it by
        // instead of waiting for its lock. A body file of that name is caught below.
        if (plat::file_exists(qname)) continue;
        // Checked right before taking the lock: the lookup above may have let other
        // sessions take slots meanwhile.
        if (locks_held() + locks_being_taken >= kLockSlots) return OpenResult::no_lock_slot;
        ++locks_being_taken;
        int lock = lock_acquire(plat::owner_number(), qname);
        --locks_being_taken;
        if (!alive(s, id)) {
            if (lock != 0) lock_release(lock);
            return OpenResult::closed;
        }
        if (lock == 0) {
            log_line(window, logfmt::kLockFailed, static_cast<unsigned>(s.socket), qname.c_str());
            return OpenResult::failed;
        }
        queue = plat::File::open(qname, "wx");
        if (!queue) {
            lock_release(lock);
            if (plat::file_exists(qname)) continue;
            log_line(window, logfmt::kSpoolCreate, static_cast<unsigned>(s.socket), qname.c_str());
            return OpenResult::failed;
        }
        body = plat::File::open(dname, "wx");
        if (!body) {
            queue->close();
            queue.reset();
            plat::remove_file(qname);
            lock_release(lock);
            if (plat::file_exists(dname)) continue;
            log_line(window, logfmt::kSpoolCreate, static_cast<unsigned>(s.socket), dname.c_str());
            return OpenResult::failed;
        }
        s.queue_file_name = qname;
        s.body_file_name = dname;
        s.lock = lock;
        break;
    }
    if (!queue || !body) return OpenResult::failed;
    s.queue_file = std::move(queue);
    s.body_file_handle = std::move(body);
    s.write_failed = false;

    log_line(window, logfmt::kMessage, static_cast<unsigned>(s.socket), s.peer_name.c_str(),
             static_cast<unsigned>(ws::ntohs(s.peer.port)), s.queue_file_name.c_str(),
             static_cast<unsigned>(s.lock), s.body_file_name.c_str());
    std::string date = received_date_text(static_cast<long>(std::time(nullptr)));
    std::string sender(sender_text);
    bool ok = s.body_file_handle->printf(logfmt::kReceivedHeader, s.peer_name.c_str(),
                                         local_host_name.c_str(), kProductWord, kVersion,
                                         instance_number(), date.c_str());
    ok = s.queue_file->printf("Q%s\n", s.body_file_name.c_str()) && ok;
    ok = s.queue_file->printf("S%s\n", sender.c_str()) && ok;
    if (!ok) {
        log_line(window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                 s.queue_file_name.c_str());
        close_and_remove(s);
        return OpenResult::failed;
    }
    return OpenResult::ok;
}

void write_text_line(SmtpSession& s, std::string_view stored) {
    if (!s.body_file_handle) return;
    if (!s.body_file_handle->write(stored) || !s.body_file_handle->write("\n")) {
        if (!s.write_failed) {
            log_line(server_state.main_window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                     s.body_file_name.c_str());
        }
        s.write_failed = true;
    }
}

void reset_transaction(SmtpSession& s) {
    s.phase = Phase::idle;
    s.recipient_count = 0;
    // The entry goes before its lock, so no scan ever meets it unlocked.
    close_and_remove(s);
    s.write_failed = false;
}

void forced_close_files(SmtpSession& s) {
    const plat::HWND window = server_state.main_window;
    if (s.body_file_handle) {
        s.body_file_handle->close();
        log_text(window, logfmt::kForcedBody);
    }
    if (s.queue_file) {
        s.queue_file->close();
        release_lock(s);
        log_text(window, logfmt::kForcedQueue);
    }
    s.body_file_handle.reset();
    s.queue_file.reset();
}

namespace {

void complete_message(int slot, std::uint32_t id, bool ok) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.connection_id != id || s.phase != Phase::sync) return;
    if (s.body_file_handle && !s.body_file_handle->close()) ok = false;
    if (s.queue_file && !s.queue_file->close()) ok = false;
    s.body_file_handle.reset();
    s.queue_file.reset();
    s.phase = Phase::idle;
    const bool connected = s.socket != ws::INVALID_SOCKET;
    if (!ok) {
        log_line(server_state.main_window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                 s.queue_file_name.c_str());
        plat::remove_file(s.body_file_name);
        plat::remove_file(s.queue_file_name);
        release_lock(s);
        if (connected) send_reply(s, reply::kNotStored);
    } else {
        // The pair is on disk: the reply first, then the entry is let go to the agent.
        const int q = server_settings.queue_mail;
        const bool queued = q == 2 || (s.recipient_count >= 3 && q != 0);
        if (connected) send_reply(s, queued ? reply::kQueued : reply::kSaved);
        release_lock(s);
        if (!queued) start_agent_for_entry(s.queue_file_name);
    }
    s.recipient_count = 0;
    if (connected) resume_session(slot);
}

}  // namespace

void finish_message(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    s.phase = Phase::idle;
    bool ok = s.queue_file && s.body_file_handle && !s.write_failed;
    ok = ok && s.body_file_handle->flush() && s.queue_file->flush();
    // Without the spool directory's sync the entry's name may not survive a crash.
    const int dir_fd = ok ? spool_directory_fd() : -1;
    ok = ok && dir_fd >= 0;
    if (!ok) {
        if (!s.write_failed) {
            log_line(server_state.main_window, logfmt::kSpoolWrite, static_cast<unsigned>(s.socket),
                     s.body_file_name.c_str());
        }
        close_and_remove(s);
        s.write_failed = false;
        s.recipient_count = 0;
        send_reply(s, reply::kNotStored);
        return;
    }
    s.phase = Phase::sync;
    const std::uint32_t id = s.connection_id;
    sync_submit({s.body_file_handle->fd(), s.queue_file->fd()}, dir_fd,
                [slot, id](bool done_ok) { complete_message(slot, id, done_ok); });
}

}  // namespace korvo::server
