// Files kept ready for creates (see file_store_internal.h): empty files without a name
// (O_TMPFILE) or given ones claimed. kMakers threads, started by the first
// keep_files_ahead, make files while a kept directory has fewer ready than its count and
// sleeps otherwise; a take that leaves a directory at half its count wakes them. A
// directory where an unnamed file cannot be made is tried again after a pause; meanwhile its
// creates make their own files, as they do where nothing is kept.
#include "platform/file.h"
#include "platform/file_modes.h"
#include "platform/file_store.h"
#include "platform/file_store_internal.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace plat {

namespace {

// Threads that make the files: on a file system whose allocator is slow for a while (it
// passes over the inodes freed in the last minutes) one alone falls behind a busy server.
constexpr int kMakers = 2;
constexpr mode_t kWritable = kPrivateFileMode;
constexpr mode_t kReadOnly = kPrivateReadOnlyMode;

// A directory where a file could not be made (a full disk, the directory gone) is tried
// again after this pause; its creates meanwhile make their own files.
constexpr std::chrono::seconds kRetryPause{1};

using Clock = std::chrono::steady_clock;

struct Pool {
    std::size_t count = 0;
    std::deque<ReadyFile> ready;   // taken oldest first: a claimed one keeps no name for long
    Clock::time_point retry_at{};  // no file is made before then
};

struct Keeper {
    std::mutex mutex;
    std::condition_variable short_of_files;
    std::map<std::pair<std::string, mode_t>, Pool> pools;  // never erased: entries stay put
    bool started = false;
};

// Never destroyed: the thread may be making a file while the program's statics go at exit.
Keeper& keeper = *new Keeper;

// A kept directory with fewer files ready than its count and no pause running; nullptr when
// none is, with `wake` set to the end of the first pause if one runs.
std::map<std::pair<std::string, mode_t>, Pool>::value_type* short_pool(Clock::time_point now,
                                                                       Clock::time_point& wake) {
    wake = Clock::time_point::max();
    for (auto& entry : keeper.pools) {
        Pool& pool = entry.second;
        if (pool.ready.size() >= pool.count) continue;
        if (pool.retry_at <= now) return &entry;
        wake = std::min(wake, pool.retry_at);
    }
    return nullptr;
}

void make_ahead() {
    std::unique_lock<std::mutex> hold(keeper.mutex);
    for (;;) {
        Clock::time_point wake;
        auto* entry = short_pool(Clock::now(), wake);
        if (!entry) {
            if (wake == Clock::time_point::max())
                keeper.short_of_files.wait(hold);
            else
                keeper.short_of_files.wait_until(hold, wake);
            continue;
        }
        const std::string dir = entry->first.first;
        const mode_t mode = entry->first.second;
        hold.unlock();
        // A file another program finished and gave costs no inode; only writable ones are
        // given (queue entries and bodies).
        std::optional<ReadyFile> file;
        if (mode == kWritable) {
            if (auto claimed = claim_given_file(mode))
                file = ReadyFile{claimed->fd, std::move(claimed->path), claimed->length};
        }
        if (!file) {
            const int fd = open_with_mode(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
            if (fd >= 0) file = ReadyFile{fd, ""};
        }
        hold.lock();
        Pool& pool = entry->second;
        // A file made while the other thread filled the pool is kept as well: making it cost
        // more than keeping it, and a claimed one dropped would be a given file lost for reuse.
        if (!file)
            pool.retry_at = Clock::now() + kRetryPause;
        else if (pool.count > 0)
            pool.ready.push_back(std::move(*file));
        else
            drop_ready_file(*file);
    }
}

}  // namespace

void keep_files_ahead(const std::string& dir, std::size_t count) {
    std::lock_guard<std::mutex> hold(keeper.mutex);
    for (mode_t mode : {kWritable, kReadOnly}) {
        Pool& pool = keeper.pools[{dir, mode}];
        pool.count = count;
        while (pool.ready.size() > count) {
            drop_ready_file(pool.ready.back());
            pool.ready.pop_back();
        }
    }
    if (count > 0 && !keeper.started) {
        keeper.started = true;
        for (int i = 0; i < kMakers; ++i)
            std::thread(make_ahead).detach();
    }
    keeper.short_of_files.notify_all();
}

std::optional<ReadyFile> take_ready_file(const std::string& dir, mode_t mode) {
    std::lock_guard<std::mutex> hold(keeper.mutex);
    auto it = keeper.pools.find({dir, mode});
    if (it == keeper.pools.end() || it->second.ready.empty()) return std::nullopt;
    Pool& pool = it->second;
    ReadyFile file = std::move(pool.ready.front());
    pool.ready.pop_front();
    // Woken at half: a wake costs the taker more than the file, and the thread then refills.
    if (pool.ready.size() <= pool.count / 2) keeper.short_of_files.notify_all();
    return file;
}

bool name_ready_file(const ReadyFile& file, const std::string& path) {
    if (file.path.empty()) return link_unnamed_file(file.fd, path);
    (void)::futimens(file.fd, nullptr);  // its times are those of its naming
    if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    claimed_file_gone(file.path);
    return true;
}

void drop_ready_file(const ReadyFile& file) {
    if (!file.path.empty()) {
        ::unlink(file.path.c_str());
        claimed_file_gone(file.path);
    }
    ::close(file.fd);
}

bool link_unnamed_file(int fd, const std::string& path) {
    // Its times are those of its naming, as for a file created now.
    (void)::futimens(fd, nullptr);
    return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, path.c_str(),
                    AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace plat
