// Spool pairs (see spool_pair.h): reservation under the entry's lock, the pending entry
// that no scan matches, commit by rename, removal entry first, and the start-up removal of
// pending entries whose writer died. Re-entrant.
#include "common/spool_pair.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/config.h"
#include "common/lock.h"
#include "common/log.h"
#include "platform/event.h"
#include "platform/file_store.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/process.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr char kPendingMark = '~';

struct PairFormat {
    const char* entry;
    const char* body;
};

PairFormat pair_format(spool_pair_kind kind) {
    switch (kind) {
        case spool_pair_kind::server:
            return {"%s\\Q%03X%04X.SMD", "%s\\D%03X%04X.SMD"};
        case spool_pair_kind::client:
            return {"%s\\QHDR%04X.GSC", "%s\\DBDY%04X.GSC"};
        case spool_pair_kind::notice:
            break;
    }
    return {"%s\\QHER%04X.GSE", "%s\\DBER%04X.GSE"};
}

std::string pair_name(spool_pair_kind kind, const char* format, unsigned number, unsigned socket) {
    const std::string& dir = mail_config.spool_dir;
    std::string out(dir.size() + 32, '\0');
    int n =
        kind == spool_pair_kind::server
            ? std::snprintf(out.data(), out.size(), format, dir.c_str(), socket, number & 0xFFFFu)
            : std::snprintf(out.data(), out.size(), format, dir.c_str(), number & 0xFFFFu);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

void close_quietly(std::unique_ptr<plat::File>& file) {
    // The file is being removed: what its close reports no longer matters.
    if (file) (void)file->close();
    file.reset();
}

// The owner number on the first line of a lock file; 0 when it cannot be read.
unsigned lock_owner(const std::string& lock_path) {
    auto file = plat::File::open(lock_path, "r");
    if (!file) return 0;
    std::string line;
    if (!file->gets(line, 32)) return 0;
    return static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 10));
}

// The body that belongs to an entry's name, found by the writers' name forms; "" for a name
// of no writer.
std::string body_of_entry(const std::string& name) {
    struct Form {
        const char* entry_prefix;
        const char* body_prefix;
        const char* extension;
    };
    static constexpr Form forms[] = {
        {"QHDR", "DBDY", ".GSC"},
        {"QHER", "DBER", ".GSE"},
        {"Q", "D", ".SMD"},
    };
    for (const Form& f : forms) {
        const std::string_view prefix(f.entry_prefix), extension(f.extension);
        if (name.size() != 12 || !plat::equal_nocase(name.substr(0, prefix.size()), prefix) ||
            !plat::equal_nocase(name.substr(8), extension))
            continue;
        return f.body_prefix + name.substr(prefix.size());
    }
    return "";
}

// The entry a lock file of this name stands for, among the writers' name forms ("_0041234.~MD"
// for "Q0041234.SMD"); "" for any other name.
std::string entry_of_lock(const std::string& lock_name) {
    if (lock_name.size() != 12 || lock_name[0] != '_') return "";
    for (std::string extension : {".SMD", ".GSC", ".GSE"}) {
        std::string locked = extension;
        locked[1] = '~';
        if (!plat::equal_nocase(lock_name.substr(8), locked)) continue;
        std::string entry = "Q" + lock_name.substr(1, 7) + extension;
        if (!body_of_entry(entry).empty()) return entry;
    }
    return "";
}

// Removes a lock file of the dead owner, unless another has taken its place meanwhile.
void remove_dead_lock(const std::string& lock, unsigned owner) {
    if (owner == 0 || lock_owner(lock) != owner) return;
    plat::remove_file(lock);
}

// A lock without its owner line: its writer died between creating it and writing it. Taken
// as dead once it is older than the stale age of locks, which no writer takes for one line.
bool ownerless_and_stale(const std::string& lock) {
    if (lock_owner(lock) != 0) return false;
    const auto written = plat::file_mtime(lock);
    return written && std::time(nullptr) - *written > kStaleLockSeconds;
}

}  // namespace

spool_pair spool_pair_names(spool_pair_kind kind, unsigned number, unsigned socket) {
    PairFormat format = pair_format(kind);
    spool_pair pair;
    pair.number = number & 0xFFFFu;
    pair.entry_path = pair_name(kind, format.entry, pair.number, socket);
    pair.pending_path = pending_entry_name(pair.entry_path);
    pair.body_path = pair_name(kind, format.body, pair.number, socket);
    return pair;
}

std::string pending_entry_name(std::string_view entry_path) {
    std::size_t sep = entry_path.find_last_of("\\/");
    std::size_t name_at = sep == std::string_view::npos ? 0 : sep + 1;
    std::string pending(entry_path.substr(0, name_at));
    pending += kPendingMark;
    pending += entry_path.substr(name_at);
    return pending;
}

reserve_step reserve_spool_names(spool_pair& pair, const std::function<bool()>& still_wanted,
                                 std::string& failed_path, bool wait) {
    // The names are made up here and always written alike, so they are looked for as written.
    // The lock (when only tried), the body and the pending entry are made exclusively below, so
    // one already there fails its create and passes the number by all the same; they are not
    // looked for first. The entry is: the commit's rename would replace it. So is a lock that
    // would otherwise be waited for.
    if (plat::file_exists_as_written(pair.entry_path) ||
        (wait && plat::file_exists_as_written(lock_file_name(pair.entry_path))))
        return reserve_step::taken;
    if (wait) {
        pair.lock_slot = lock_acquire(plat::owner_number(), pair.entry_path);
    } else {
        pair.lock_slot = lock_try(plat::owner_number(), pair.entry_path);
        if (pair.lock_slot == 0 && plat::file_exists_as_written(lock_file_name(pair.entry_path)))
            return reserve_step::taken;
    }
    if (pair.lock_slot == 0) return reserve_step::lock_failed;
    if (still_wanted && !still_wanted()) {
        release_spool_pair(pair);
        return reserve_step::abandoned;
    }
    // The body first: an entry (even a pending one) never exists without it.
    pair.body = plat::create_file(pair.body_path, "w");
    if (pair.body) pair.entry = plat::create_file(pair.pending_path, "w");
    if (pair.body && pair.entry) return reserve_step::reserved;

    failed_path = pair.body ? pair.pending_path : pair.body_path;
    if (pair.body) {
        close_quietly(pair.body);
        plat::remove_file(pair.body_path);
    }
    release_spool_pair(pair);
    // Another program won the name: the caller tries the next.
    return plat::file_exists_as_written(failed_path) ? reserve_step::taken
                                                     : reserve_step::create_failed;
}

int reserve_spool_pair(spool_pair_kind kind, std::time_t now, spool_pair& pair) {
    unsigned start = static_cast<unsigned>(now) & 0xFFFFu;
    for (unsigned i = 0; i < kPairNumbers; ++i) {
        spool_pair candidate = spool_pair_names(kind, start + i);
        std::string failed;
        switch (reserve_spool_names(candidate, {}, failed)) {
            case reserve_step::reserved: {
                bool closed = candidate.body->close();
                closed = candidate.entry->close() && closed;
                candidate.body.reset();
                candidate.entry.reset();
                if (!closed) {
                    log_line(plat::main_window(), "[E] failed to create %s",
                             candidate.entry_path.c_str());
                    discard_spool_pair(candidate);
                    return 0;
                }
                pair = std::move(candidate);
                return 1;
            }
            case reserve_step::taken:
            case reserve_step::abandoned:
                continue;
            case reserve_step::lock_failed:
                return 0;
            case reserve_step::create_failed:
                log_line(plat::main_window(), "[E] failed to create %s", failed.c_str());
                return 0;
        }
    }
    log_line(plat::main_window(), "[E] no free spool pair for %s",
             spool_pair_names(kind, start).entry_path.c_str());
    return 0;
}

bool publish_spool_names(const std::string& pending_path, const std::string& entry_path) {
    return plat::rename_to_own_name(pending_path, entry_path);
}

bool publish_spool_entry(spool_pair& pair) {
    if (pair.published) return true;
    pair.published = publish_spool_names(pair.pending_path, pair.entry_path);
    return pair.published;
}

bool commit_spool_pair(spool_pair& pair) {
    for (auto* file : {&pair.body, &pair.entry}) {
        if (!*file) continue;
        bool ok = (*file)->sync();
        ok = (*file)->close() && ok;
        file->reset();
        if (!ok) return false;
    }
    return publish_spool_entry(pair) && plat::sync_directory_of(pair.entry_path);
}

void release_spool_pair(spool_pair& pair) {
    if (pair.lock_slot) lock_release(pair.lock_slot);
    pair.lock_slot = 0;
}

void discard_spool_pair(spool_pair& pair) {
    close_quietly(pair.entry);
    close_quietly(pair.body);
    plat::remove_file(pair.published ? pair.entry_path : pair.pending_path);
    plat::remove_file(pair.body_path);
    pair.published = false;
    release_spool_pair(pair);
}

bool body_in_spool(std::string_view body_path) {
    const std::size_t sep = body_path.find_last_of("\\/");
    for (std::size_t at = 0; at <= body_path.size();) {
        std::size_t end = body_path.find_first_of("\\/", at);
        if (end == std::string_view::npos) end = body_path.size();
        if (body_path.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    const bool bare = sep == std::string_view::npos;
    const std::string_view name = bare ? body_path : body_path.substr(sep + 1);
    if (name.empty() || name == ".") return false;
    // A bare name is relative to the current directory. The same directory, by whatever path.
    const auto dir = plat::file_id(bare ? "." : body_path.substr(0, sep));
    if (!dir || dir != plat::file_id(mail_config.spool_dir)) return false;
    return !plat::is_link(body_path);
}

int remove_abandoned_pairs() {
    const std::string& dir = mail_config.spool_dir;
    plat::FindState find;
    std::string name;
    int removed = 0;
    for (bool found = find.first(dir + "\\~*.*", name); found; found = find.next(name)) {
        const std::string entry_name = name.substr(1);
        const std::string pending = dir + "\\" + name;
        const std::string entry = dir + "\\" + entry_name;
        const std::string lock = lock_file_name(entry);
        const unsigned owner = plat::file_exists(lock) ? lock_owner(lock) : 0;
        if (owner != 0 && plat::owner_running(owner)) continue;
        plat::remove_file(pending);
        // Beside a committed entry the name is a leftover rewrite of a run on it: its body
        // stays, and so does that run's lock, which the entry's next run breaks itself and so
        // learns that the run before it was cut off (its deliveries may be made already).
        const std::string body = body_of_entry(entry_name);
        const bool committed = plat::file_exists(entry);
        if (!body.empty() && !committed) plat::remove_file(dir + "\\" + body);
        if (!committed) remove_dead_lock(lock, owner);
        log_line(plat::main_window(), "[E] removed unfinished %s", entry.c_str());
        ++removed;
    }
    // A writer that died between its lock and its pending entry left a body and the lock (an
    // empty lock when it died before writing it).
    for (bool found = find.first(dir + "\\_*.*", name); found; found = find.next(name)) {
        const std::string entry_name = entry_of_lock(name);
        if (entry_name.empty()) continue;
        const std::string entry = dir + "\\" + entry_name;
        if (plat::file_exists(entry) || plat::file_exists(pending_entry_name(entry))) continue;
        const std::string lock = dir + "\\" + name;
        const unsigned owner = lock_owner(lock);
        const bool ownerless = owner == 0 && ownerless_and_stale(lock);
        if (!ownerless && (owner == 0 || plat::owner_running(owner))) continue;
        plat::remove_file(dir + "\\" + body_of_entry(entry_name));
        if (ownerless)
            plat::remove_file(lock);
        else
            remove_dead_lock(lock, owner);
        log_line(plat::main_window(), "[E] removed unfinished %s", entry.c_str());
        ++removed;
    }
    return removed;
}

}  // namespace korvo
