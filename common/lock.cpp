// Lock files: before a program touches a spool file or a mailbox it creates a read-only
// companion file next to it, and deletes it when done. Up to kLockSlots locks are held in
// slots 1..19; the highest free slot is taken and claimed before any wait, so a handler that
// runs inside the server's wait (re-entry) finds it taken. A lock older than an hour is the
// remains of a crashed program and is removed. Failures return slot 0 and are logged with
// the source tag "LCK"; nothing goes to the console.
#include "common/lock.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "common/log.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"

namespace korvo {

namespace {

constexpr const char* kTag = "LCK";

struct LockSlot {
    std::time_t attempt_time = 0;
    std::string lock_path;
    bool held = false;  // false while the attempt still waits: no lock file of ours exists yet
};

std::array<std::optional<LockSlot>, kLockSlots + 1> slots;  // index 0 unused
bool wait_dispatches = false;

int free_slot() {
    for (int i = kLockSlots; i >= 1; --i)
        if (!slots[static_cast<std::size_t>(i)]) return i;
    return 0;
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

bool create_lock_file(unsigned owner, std::string_view path, const LockSlot& slot) {
    auto file = plat::File::open(slot.lock_path, "wx", true);
    if (!file) return false;
    char when[32] = "";
    ctime_r(&slot.attempt_time, when);
    std::string text(path);
    // Not synced to disk: a lock means something only while its program runs, and one lost in
    // a crash is simply absent, which is what the stale rule would make of it an hour later.
    bool written = file->printf("%u\n%s\n%s", owner, text.c_str(), when);
    if (!file->close() || !written) {
        plat::set_read_only(slot.lock_path, false);
        plat::remove_file(slot.lock_path);
        return false;
    }
    return true;
}

}  // namespace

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

int lock_acquire(unsigned owner, std::string_view path) {
    for (;;) {
        int slot = free_slot();
        if (slot == 0) return 0;
        auto& entry = slots[static_cast<std::size_t>(slot)];
        entry = LockSlot{};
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
        while (!created && !waited_out) {
            created = create_lock_file(owner, path, *entry);
            if (created) break;
            if (!plat::file_exists(lock_path)) {
                if (polls_left-- <= 0) break;
                continue;
            }
            waited_out = !wait_for_removal(lock_path, polls_left);
        }
        if (waited_out) {
            std::optional<std::int64_t> stamp = plat::file_mtime(lock_path);
            long long age = stamp ? static_cast<long long>(attempt) - *stamp : 0;
            if (!stamp || age <= kStaleLockSeconds) {
                log_tagged(kTag, "New lock file %s not removed %u", lock_path.c_str(),
                           static_cast<unsigned>(age));
                entry.reset();
                return 0;
            }
            log_tagged(kTag, "Removing old lock file %s", lock_path.c_str());
            plat::set_read_only(lock_path, false);
            plat::remove_file(lock_path);
            entry.reset();
            if (plat::file_exists(lock_path)) return 0;
            continue;  // a fresh attempt, with the same owner and path
        }
        if (!created) {
            log_tagged(kTag, "Failed to create %s", lock_path.c_str());
            entry.reset();
            return 0;
        }
        entry->held = true;
        return slot;
    }
}

void lock_release(int slot) {
    if (slot == 0) {
        for (int i = 1; i <= kLockSlots; ++i)
            lock_release(i);
        return;
    }
    if (slot < 1 || slot > kLockSlots) return;
    auto& entry = slots[static_cast<std::size_t>(slot)];
    // A slot whose attempt still waits (a handler run inside the server's wait) holds no
    // lock file yet: the file of that name belongs to another program.
    if (!entry || !entry->held) return;
    plat::set_read_only(entry->lock_path, false);
    log_tagged(kTag, "Removing %s", entry->lock_path.c_str());
    plat::remove_file(entry->lock_path);
    entry.reset();
}

void set_lock_wait_dispatches(bool dispatch) {
    wait_dispatches = dispatch;
}

}  // namespace korvo
