// This process's spent files and the given ones (see file_store_internal.h): kSpentKept slots, each
// empty, being filled (a file is being moved to its name), kept, or taken (a create has the file
// and is writing or renaming it); the names this process gave and has claimed. Its names are
// removed at exit by the process that made them, not by a forked child that ends without exec.
#include "platform/file_store.h"
#include "platform/file_store_internal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_modes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace plat {

namespace {

enum class SlotState { empty, filling, kept, taken };

struct Slot {
    SlotState state = SlotState::empty;
    int fd = -1;
    mode_t mode = 0;
};

struct Store {
    std::mutex mutex;
    std::string dir;  // "" while none are kept
    pid_t owner = 0;
    std::array<Slot, kSpentKept + 1> slots;  // index 0 unused
    // Giving: the names this process gave, oldest first, that may still wait to be claimed.
    bool giving = false;
    std::deque<std::string> given;
    unsigned long given_count = 0;
    // Claiming: names given by others seen at the last look, and the names claimed ones have
    // here until they are renamed into place.
    std::vector<std::string> seen;
    std::chrono::steady_clock::time_point looked{};
    std::set<std::string> claimed;
    unsigned long claimed_count = 0;
};

// A claim finds nothing given: the directory is looked at again only after this pause.
constexpr std::chrono::milliseconds kLookPause{50};

// Never destroyed: the exit handler uses it after the program's statics may have gone.
Store& store = *new Store;

std::string slot_path(const std::string& dir, pid_t owner, int slot) {
    return dir + "/" + std::to_string(owner) + "-" + std::to_string(slot);
}

void remove_own_at_exit() {
    const std::lock_guard<std::mutex> hold(store.mutex);
    if (store.dir.empty() || store.owner != ::getpid()) return;
    for (int i = 1; i <= kSpentKept; ++i)
        if (store.slots[static_cast<std::size_t>(i)].state != SlotState::empty)
            ::unlink(slot_path(store.dir, store.owner, i).c_str());
    // Given ones that no one claimed (a claimed one has another name by now), and claimed
    // ones that were never used.
    for (const std::string& path : store.given)
        ::unlink(path.c_str());
    for (const std::string& path : store.claimed)
        ::unlink(path.c_str());
}

// "<process>-g<n>": a file given by a process to whoever claims it.
bool is_given_name(const std::string& name) {
    const std::size_t dash = name.find("-g");
    return dash != std::string::npos && dash > 0 && dash + 2 < name.size() &&
           name.find_first_not_of("0123456789") == dash &&
           name.find_first_not_of("0123456789", dash + 2) == std::string::npos;
}

// A process that has ended: gone, or a zombie not yet waited for (it keeps nothing any more).
bool ended(long pid) {
    if (!owner_running(static_cast<unsigned>(pid))) return true;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!f) return false;
    char text[512] = "";
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(text, ')');  // after the command's name, the state
    return n > 0 && close && close[1] == ' ' && close[2] == 'Z';
}

// Removes the kept files of processes of this host that have ended, and any under this
// process's own id (an earlier process's, whose id this one now has). A process id that an
// unrelated process has taken keeps its files until that one ends too.
void remove_those_of_ended(const std::string& dir, bool own_too) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid <= 0 || *end != '-') continue;
        if (pid == ::getpid() ? own_too : ended(pid)) ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
}

}  // namespace

bool keep_spent_files(const std::string& dir) {
    {
        const std::lock_guard<std::mutex> hold(store.mutex);
        if (!store.dir.empty()) return store.dir == dir;  // one directory per process
    }
    struct stat st;
    if (make_directory(dir, kPrivateDirectoryMode) != 0 && errno != EEXIST) return false;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    remove_those_of_ended(dir, true);
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.dir = dir;
    store.owner = ::getpid();
    std::atexit(remove_own_at_exit);
    return true;
}

std::optional<SpentFile> take_spent_file(mode_t mode) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    if (store.dir.empty() || store.owner != ::getpid()) return std::nullopt;
    for (int i = 1; i <= kSpentKept; ++i) {
        Slot& slot = store.slots[static_cast<std::size_t>(i)];
        if (slot.state != SlotState::kept || slot.mode != mode) continue;
        slot.state = SlotState::taken;
        return SpentFile{slot.fd, i, slot_path(store.dir, store.owner, i)};
    }
    return std::nullopt;
}

void keep_spent_slot(const SpentFile& file) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.slots[static_cast<std::size_t>(file.slot)].state = SlotState::kept;
}

void free_spent_slot(const SpentFile& file) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.slots[static_cast<std::size_t>(file.slot)] = Slot{};
}

std::optional<SpentFile> spent_name_for(int fd, mode_t mode) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    if (store.dir.empty() || store.owner != ::getpid()) return std::nullopt;
    for (int i = 1; i <= kSpentKept; ++i) {
        Slot& slot = store.slots[static_cast<std::size_t>(i)];
        if (slot.state != SlotState::empty) continue;
        slot = Slot{SlotState::filling, fd, mode};
        return SpentFile{fd, i, slot_path(store.dir, store.owner, i)};
    }
    return std::nullopt;
}

void remove_spent_files_of_ended() {
    std::string dir;
    {
        const std::lock_guard<std::mutex> hold(store.mutex);
        if (store.owner != ::getpid()) return;
        dir = store.dir;
    }
    if (!dir.empty()) remove_those_of_ended(dir, false);
}

void give_spent_files(bool give) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.giving = give;
}

std::optional<std::string> next_given_name(std::string& drop) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    drop.clear();
    if (store.dir.empty() || !store.giving || store.owner != ::getpid()) return std::nullopt;
    std::string path =
        store.dir + "/" + std::to_string(store.owner) + "-g" + std::to_string(++store.given_count);
    store.given.push_back(path);
    if (store.given.size() > kGivenAtMost) {
        drop = store.given.front();
        store.given.pop_front();
    }
    return path;
}

std::optional<ClaimedFile> claim_given_file(mode_t bits) {
    std::string dir;
    std::string name;
    std::string path;
    bool look = false;
    {
        const std::lock_guard<std::mutex> hold(store.mutex);
        if (store.dir.empty() || store.owner != ::getpid()) return std::nullopt;
        dir = store.dir;
        const auto now = std::chrono::steady_clock::now();
        if (store.seen.empty() && now - store.looked >= kLookPause) {
            store.looked = now;
            look = true;
        }
    }
    // The look is made without the store's lock, which the loop's locks take.
    if (look) {
        std::vector<std::string> found;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* entry = ::readdir(d))
                if (is_given_name(entry->d_name)) found.emplace_back(entry->d_name);
            ::closedir(d);
        }
        const std::lock_guard<std::mutex> hold(store.mutex);
        store.seen.insert(store.seen.end(), found.begin(), found.end());
    }
    {
        const std::lock_guard<std::mutex> hold(store.mutex);
        if (store.seen.empty()) return std::nullopt;
        name = std::move(store.seen.back());
        store.seen.pop_back();
        path =
            dir + "/" + std::to_string(store.owner) + "-w" + std::to_string(++store.claimed_count);
    }
    // The rename is the claim: of two claimers only one gets it.
    const std::string from = dir + "/" + name;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // Only a plain file of ours with no other name, and the mode bits a create would give.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) != bits) {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.claimed.insert(path);
    return ClaimedFile{fd, path, static_cast<std::int64_t>(st.st_size)};
}

std::uint64_t give_up_kept_files() {
    std::string dir;
    {
        const std::lock_guard<std::mutex> hold(store.mutex);
        if (store.dir.empty() || store.owner != ::getpid()) return 0;
        dir = store.dir;
        store.seen.clear();  // names that are about to go
    }
    std::uint64_t freed = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (const dirent* entry = ::readdir(d)) {
        if (!is_given_name(entry->d_name)) continue;
        // Claimed before it goes, as for a reuse: of two claimers only one gets it.
        std::string path;
        {
            const std::lock_guard<std::mutex> hold(store.mutex);
            path = dir + "/" + std::to_string(store.owner) + "-w" +
                   std::to_string(++store.claimed_count);
        }
        const std::string from = dir + "/" + entry->d_name;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
            continue;
        struct stat st;
        const bool sized = ::lstat(path.c_str(), &st) == 0 && st.st_nlink == 1;
        if (::unlink(path.c_str()) == 0 && sized)
            freed += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    ::closedir(d);
    return freed;
}

void claimed_file_gone(const std::string& path) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.claimed.erase(path);
}

}  // namespace plat
