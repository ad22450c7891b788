// Unnamed files made ahead (see unnamed_files.h). One thread, started by the first
// keep_unnamed_files, makes files while a kept directory has fewer ready than its count and
// sleeps otherwise; a take that leaves a directory short wakes it. A directory where an
// unnamed file cannot be made (gone, another file system) is given up: its creates make
// their own files, as they do where nothing is kept.
#include "platform/unnamed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace plat {

namespace {

constexpr mode_t kWritable = 0666;
constexpr mode_t kReadOnly = 0444;

struct Pool {
    std::size_t count = 0;
    std::vector<int> ready;
};

struct Keeper {
    std::mutex mutex;
    std::condition_variable short_of_files;
    std::map<std::pair<std::string, mode_t>, Pool> pools;  // never erased: entries stay put
    bool started = false;
};

// Never destroyed: the thread may be making a file while the program's statics go at exit.
Keeper& keeper = *new Keeper;

// A kept directory with fewer files ready than its count; nullptr when none is short.
std::map<std::pair<std::string, mode_t>, Pool>::value_type* short_pool() {
    for (auto& entry : keeper.pools)
        if (entry.second.ready.size() < entry.second.count) return &entry;
    return nullptr;
}

void make_ahead() {
    std::unique_lock<std::mutex> hold(keeper.mutex);
    for (;;) {
        auto* entry = short_pool();
        if (!entry) {
            keeper.short_of_files.wait(hold);
            continue;
        }
        const std::string dir = entry->first.first;
        const mode_t mode = entry->first.second;
        hold.unlock();
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        hold.lock();
        Pool& pool = entry->second;
        if (fd < 0) {
            pool.count = 0;
            continue;
        }
        if (pool.ready.size() < pool.count)
            pool.ready.push_back(fd);
        else
            ::close(fd);
    }
}

}  // namespace

void keep_unnamed_files(const std::string& dir, std::size_t count) {
    std::lock_guard<std::mutex> hold(keeper.mutex);
    for (mode_t mode : {kWritable, kReadOnly}) {
        Pool& pool = keeper.pools[{dir, mode}];
        pool.count = count;
        while (pool.ready.size() > count) {
            ::close(pool.ready.back());
            pool.ready.pop_back();
        }
    }
    if (count > 0 && !keeper.started) {
        keeper.started = true;
        std::thread(make_ahead).detach();
    }
    keeper.short_of_files.notify_one();
}

int take_unnamed_file(const std::string& dir, mode_t mode) {
    std::lock_guard<std::mutex> hold(keeper.mutex);
    auto it = keeper.pools.find({dir, mode});
    if (it == keeper.pools.end() || it->second.ready.empty()) return -1;
    Pool& pool = it->second;
    const int fd = pool.ready.back();
    pool.ready.pop_back();
    // Woken at half: a wake costs the taker more than the file, and the thread then refills.
    if (pool.ready.size() <= pool.count / 2) keeper.short_of_files.notify_one();
    return fd;
}

bool link_unnamed_file(int fd, const std::string& path) {
    // Its times are those of its naming, as for a file created now.
    (void)::futimens(fd, nullptr);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace plat
