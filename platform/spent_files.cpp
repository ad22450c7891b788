// The store of spent files (see spent_files.h): kSpentKept slots per process, each empty,
// being filled (a file is being moved to its name), kept, or taken (a create has the file and
// is writing or renaming it). The slots' names are removed at exit by the process that kept
// them, not by a forked child that ends without exec.
#include "platform/spent_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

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
};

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
}

// Removes the kept files of processes of this host that have ended, and any under this
// process's own id (an earlier process's, whose id this one now has). A process id that an
// unrelated process has taken keeps its files until that one ends too.
void remove_those_of_ended(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid <= 0 || *end != '-') continue;
        if (pid == ::getpid() || !owner_running(static_cast<unsigned>(pid)))
            ::unlink((dir + "/" + name).c_str());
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
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    remove_those_of_ended(dir);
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

void give_back_spent_file(const SpentFile& file) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.slots[static_cast<std::size_t>(file.slot)].state = SlotState::kept;
}

void spent_file_named(const SpentFile& file) {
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

void kept_as_spent(const SpentFile& file) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.slots[static_cast<std::size_t>(file.slot)].state = SlotState::kept;
}

void forget_spent_slot(const SpentFile& file) {
    const std::lock_guard<std::mutex> hold(store.mutex);
    store.slots[static_cast<std::size_t>(file.slot)] = Slot{};
}

}  // namespace plat
