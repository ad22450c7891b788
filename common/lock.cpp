// Lock files: before a program touches a spool file or a mailbox it creates a read-only
// companion file next to it, and deletes it when done. Up to lock_slot_count() locks (19
// unless widened) are held in slots 1..that; the highest free slot is taken and claimed before any
// wait, so a handler that runs inside the server's wait (re-entry) finds it taken. A lock older
// than an hour is the remains of a crashed program and is broken; so at once is a lock whose fourth
// line names a process of this host that no longer runs (after the owner, the path and the time,
// each lock file names the process that made it). Breaking is atomic: the lock is renamed to a name
// of this attempt's own, and removed only when the renamed file is the one judged stale; anything
// else is put back. So of two programs that judge one lock stale at once, only one breaks it, and a
// fresh lock is never removed. Failures return slot 0 and are logged with the source tag "LCK";
// nothing goes to the console. Slots are claimed and freed under a mutex, so a lock may be taken on
// one thread and released on another (the server's workers take the locks of the pairs they
// reserve); a held slot is used by one thread at a time.
#include "common/lock.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "common/log.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/file_store.h"
#include "platform/files.h"
#include "platform/process.h"

namespace korvo {

namespace {

constexpr const char* kTag = "LCK";
constexpr int kLockTextSize = 256;  // lock file lines are read in pieces this size

struct LockSlot {
    std::time_t attempt_time = 0;
    std::string lock_path;
    bool held = false;  // false while the attempt still waits: no lock file of ours exists yet
    int fd = -1;        // the held lock file, kept open so that it can be reused once released
    // Taken right after breaking the lock a crashed program left: that lock's text.
    std::optional<std::string> broken;
};

std::array<std::optional<LockSlot>, kLockTableSize + 1> slots;  // index 0 unused
int slot_count = kLockSlots;
std::mutex slots_mutex;  // held while a slot is claimed, freed or looked for
bool wait_dispatches = false;

// Claims the highest free slot for a new attempt; 0 when every slot is taken.
int claim_slot() {
    const std::lock_guard<std::mutex> hold(slots_mutex);
    for (int i = slot_count; i >= 1; --i) {
        auto& entry = slots[static_cast<std::size_t>(i)];
        if (entry) continue;
        entry.emplace();
        return i;
    }
    return 0;
}

void free_slot(int slot) {
    const std::lock_guard<std::mutex> hold(slots_mutex);
    slots[static_cast<std::size_t>(slot)].reset();
}

// Polls until the lock file is gone, spending the attempt's budget of polls; false when the
// budget is used up and the file is still there.
bool wait_for_removal(const std::string& lock_path, int& polls_left) {
    while (polls_left > 0) {
        --polls_left;
        if (wait_dispatches) plat::pump_once(0);
        plat::yield_briefly();
        if (!plat::file_exists(lock_path)) return true;
    }
    return false;
}

// What a lock file says: its owner, the path, the attempt's time and the process.
std::string lock_text(unsigned owner, std::string_view path, const LockSlot& slot) {
    char when[32] = "";
    ctime_r(&slot.attempt_time, when);
    std::string time_line(when);
    if (!time_line.empty() && time_line.back() == '\n') time_line.pop_back();
    return std::to_string(owner) + "\r\n" + std::string(path) + "\r\n" + time_line + "\r\n" +
           plat::process_identity() + "\r\n";
}

// The lock file appears whole or not at all: a program killed while it makes one leaves no
// empty lock that no one could judge. Not synced to disk: a lock means something only while
// its program runs, and one lost in a crash is simply absent, which is what the stale rule
// would make of it an hour later. The made file's descriptor goes to the slot (-1 when it has
// none), so that the file can be noted in and reused.
bool create_lock_file(unsigned owner, std::string_view path, LockSlot& slot) {
    plat::WholeFile file(slot.lock_path, lock_text(owner, path, slot), true);
    if (!file.name()) return false;
    slot.fd = file.take_descriptor();
    return true;
}

// A lock file as it was judged: which file it was and what it said.
struct JudgedLock {
    plat::FileId id;
    std::string text;
};

std::optional<std::string> read_lock_text(const std::string& lock_path) {
    auto file = plat::File::open(lock_path, "rb");
    if (!file) return std::nullopt;
    std::string text, piece;
    while (file->gets(piece, kLockTextSize))
        text += piece;
    if (file->error()) return std::nullopt;
    return text;
}

std::optional<JudgedLock> judge(const std::string& lock_path) {
    const auto id = plat::file_id(lock_path);
    auto text = read_lock_text(lock_path);
    if (!id || !text) return std::nullopt;
    return JudgedLock{*id, std::move(*text)};
}

// The process line (the fourth) of a lock's text; "" for a lock without one.
std::string identity_line(const std::string& text) {
    std::size_t at = 0;
    for (int line = 1; line < 4; ++line) {
        at = text.find('\n', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    std::string line = text.substr(at, text.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool owner_is_gone(const JudgedLock& lock) {
    const std::string identity = identity_line(lock.text);
    return !identity.empty() && plat::process_state(identity) == plat::ProcessState::gone;
}

// Breaks the judged lock if the file of that name is still it (see the file's head). True
// when the lock is gone, by us or by another program; the caller then tries to create it.
bool break_lock(const std::string& lock_path, const JudgedLock& judged) {
    static unsigned breaks = 0;
    const std::string aside =
        lock_path + ".brk" + std::to_string(plat::owner_number()) + "-" + std::to_string(++breaks);
    if (!plat::rename_file(lock_path, aside)) return !plat::file_exists(lock_path);
    const auto id = plat::file_id(aside);
    const auto text = read_lock_text(aside);
    if (id && *id == judged.id && text && *text == judged.text) {
        plat::remove_file(aside);
        return true;
    }
    // Another program broke the stale lock first and this was a fresh one: it goes back.
    if (!plat::rename_no_replace(aside, lock_path)) {
        log_tagged(kTag, "Lock file %s lost to a third program", lock_path.c_str());
        plat::remove_file(aside);
    }
    return false;
}

}  // namespace

void lock_set_slot_count(int count) {
    const std::lock_guard<std::mutex> hold(slots_mutex);
    slot_count = std::clamp(count, 1, kLockTableSize);
}

int lock_slot_count() {
    return slot_count;
}

std::string lock_file_name(std::string_view path) {
    std::string name(path);
    std::size_t dot = name.rfind('.');
    std::size_t last_sep = name.find_last_of("\\/");
    bool dot_in_directory =
        dot != std::string::npos && last_sep != std::string::npos && dot < last_sep;
    if (dot == std::string::npos)
        name += ".lck";
    else if (dot + 1 == name.size())
        name += '~';  // a name ending in its dot: the lock must not be the file itself
    else if (name.size() - dot <= 4 && !dot_in_directory)
        name[dot + 1] = '~';
    else
        name += ".l";  // a long extension, or a dot that belongs to a directory name
    std::size_t sep = name.rfind('\\');
    if (sep == std::string::npos) sep = name.rfind('/');
    if (sep != std::string::npos && sep + 1 < name.size() &&
        (name[sep + 1] == 'q' || name[sep + 1] == 'Q'))
        name[sep + 1] = '_';
    return name;
}

int lock_try(unsigned owner, std::string_view path) {
    const int slot = claim_slot();
    if (slot == 0) return 0;
    auto& entry = slots[static_cast<std::size_t>(slot)];
    entry->lock_path = lock_file_name(path);
    log_tagged(kTag, "creating %s", entry->lock_path.c_str());
    entry->attempt_time = std::time(nullptr);
    if (!create_lock_file(owner, path, *entry)) {
        // A lock of another program is no failure here: the caller goes elsewhere.
        if (!plat::file_exists(entry->lock_path))
            log_tagged(kTag, "Failed to create %s", entry->lock_path.c_str());
        free_slot(slot);
        return 0;
    }
    entry->held = true;
    return slot;
}

int lock_acquire(unsigned owner, std::string_view path) {
    std::optional<std::string> broken;  // the text of the crashed program's lock we broke
    for (;;) {
        const int slot = claim_slot();
        if (slot == 0) return 0;
        auto& entry = slots[static_cast<std::size_t>(slot)];
        // Named after the file as it is spelled on disk, so a path typed in another case
        // still meets the lock of the program that spelled it as written.
        entry->lock_path = lock_file_name(plat::on_disk_spelling(path));
        const std::string lock_path = entry->lock_path;
        log_tagged(kTag, "creating %s", lock_path.c_str());
        const std::time_t attempt = std::time(nullptr);
        entry->attempt_time = attempt;

        int polls_left = kLockPolls;
        bool created = false;
        bool waited_out = false;
        // The exclusive create is the test: only when it fails is the file looked for, and
        // a lock of another program is waited for until it goes (or the polls run out). A lock
        // that is gone by the time we look was released between our create and our look: try
        // again, each try spending a poll, so a create that keeps failing for another reason
        // still ends.
        bool owner_checked = false;
        bool owner_gone = false;
        std::optional<JudgedLock> judged;
        // Made once for every try of this attempt: a try that finds the lock taken keeps it.
        plat::WholeFile lock_file(lock_path, lock_text(owner, path, *entry), true);
        while (!created && !waited_out && !owner_gone) {
            created = lock_file.name();
            if (created) {
                entry->fd = lock_file.take_descriptor();
                break;
            }
            // Another program took the lock after the crashed one: what the crashed one
            // left is that program's business, not ours.
            broken.reset();
            if (!plat::file_exists(lock_path)) {
                if (polls_left-- <= 0) break;
                continue;
            }
            // The lock of a program that has ended need not be waited for.
            if (!owner_checked) {
                owner_checked = true;
                judged = judge(lock_path);
                owner_gone = judged && owner_is_gone(*judged);
                if (owner_gone) break;
            }
            waited_out = !wait_for_removal(lock_path, polls_left);
        }
        if (waited_out || owner_gone) {
            if (waited_out) {
                judged = judge(lock_path);
                std::optional<std::int64_t> stamp = plat::file_mtime(lock_path);
                long long age = stamp ? static_cast<long long>(attempt) - *stamp : 0;
                if (!judged || !stamp || (age <= kStaleLockSeconds && !owner_is_gone(*judged))) {
                    log_tagged(kTag, "New lock file %s not removed %u", lock_path.c_str(),
                               static_cast<unsigned>(age));
                    free_slot(slot);
                    return 0;
                }
            }
            log_tagged(kTag, "Removing old lock file %s", lock_path.c_str());
            const bool gone = break_lock(lock_path, *judged);
            if (gone) broken = judged->text;
            free_slot(slot);
            if (!gone && plat::file_exists(lock_path)) return 0;
            continue;  // a fresh attempt, with the same owner and path
        }
        if (!created) {
            log_tagged(kTag, "Failed to create %s", lock_path.c_str());
            free_slot(slot);
            return 0;
        }
        entry->held = true;
        entry->broken = std::move(broken);
        return slot;
    }
}

void lock_release(int slot) {
    if (slot == 0) {
        for (int i = 1; i <= slot_count; ++i)
            lock_release(i);
        return;
    }
    if (slot < 1 || slot > slot_count) return;
    auto& entry = slots[static_cast<std::size_t>(slot)];
    // A slot whose attempt still waits (a handler run inside the server's wait) holds no
    // lock file yet: the file of that name belongs to another program.
    if (!entry || !entry->held) return;
    // Removing a name needs no write permission on the file itself: the read-only lock goes
    // as it is (one inode change less per lock), or is moved aside for the next lock.
    log_tagged(kTag, "Removing %s", entry->lock_path.c_str());
    (void)plat::retire_file(entry->lock_path, entry->fd);
    free_slot(slot);
}

void lock_abandon(int slot) {
    if (slot < 1 || slot > slot_count) return;
    auto& entry = slots[static_cast<std::size_t>(slot)];
    if (!entry || !entry->held) return;
    log_tagged(kTag, "Leaving %s", entry->lock_path.c_str());
    if (entry->fd >= 0) ::close(entry->fd);
    free_slot(slot);
}

bool lock_was_broken(int slot) {
    return lock_broken_text(slot).has_value();
}

std::optional<std::string> lock_broken_text(int slot) {
    if (slot < 1 || slot > slot_count) return std::nullopt;
    const auto& entry = slots[static_cast<std::size_t>(slot)];
    if (!entry || !entry->held) return std::nullopt;
    return entry->broken;
}

bool lock_note(int slot, std::string_view line) {
    if (slot < 1 || slot > slot_count) return false;
    const auto& entry = slots[static_cast<std::size_t>(slot)];
    if (!entry || !entry->held) return false;
    // The file is read-only, but the descriptor it was made with still writes.
    if (entry->fd >= 0) return plat::append_to_file(entry->fd, std::string(line) + "\r\n");
    plat::set_read_only(entry->lock_path, false);
    auto file = plat::File::open(entry->lock_path, "a");
    bool ok = file && file->printf("%.*s\n", static_cast<int>(line.size()), line.data());
    ok = file && file->close() && ok;
    plat::set_read_only(entry->lock_path, true);
    return ok;
}

void set_lock_wait_dispatches(bool dispatch) {
    wait_dispatches = dispatch;
}

}  // namespace korvo
