// The fsync worker pool (see durability.h). Jobs and results pass through one mutex; the
// loop learns of results through post_from_thread, and sync_drain can collect them itself,
// so a completion runs exactly once, always on the loop's thread.
#include "server/durability.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace korvo::server {

namespace {

struct Job {
    std::vector<int> fds;
    int dir_fd = -1;
    SyncDone done;
    bool ok = true;
};

std::mutex mutex;
std::condition_variable work_ready;
std::condition_variable all_done;
std::deque<Job> queued;
std::deque<Job> finished;
int unfinished = 0;     // queued or being synced
int not_completed = 0;  // submitted, completion not yet run
bool stopping = false;
std::vector<std::thread> workers;

void run_completions() {
    std::deque<Job> ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready.swap(finished);
        not_completed -= static_cast<int>(ready.size());
    }
    for (Job& job : ready)
        job.done(job.ok);
}

void worker() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work_ready.wait(lock, [] { return stopping || !queued.empty(); });
        if (queued.empty()) return;
        Job job = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        for (int fd : job.fds) {
            if (::fsync(fd) != 0) job.ok = false;
        }
        if (job.dir_fd >= 0 && ::fsync(job.dir_fd) != 0) job.ok = false;
        lock.lock();
        finished.push_back(std::move(job));
        if (--unfinished == 0) all_done.notify_all();
        plat::post_from_thread(run_completions);
    }
}

}  // namespace

void sync_submit(std::vector<int> fds, int dir_fd, SyncDone done) {
    std::lock_guard<std::mutex> lock(mutex);
    if (workers.empty()) {
        stopping = false;
        for (int i = 0; i < kSyncThreads; ++i)
            workers.emplace_back(worker);
    }
    queued.push_back(Job{std::move(fds), dir_fd, std::move(done)});
    ++unfinished;
    ++not_completed;
    work_ready.notify_one();
}

void sync_drain() {
    {
        std::unique_lock<std::mutex> lock(mutex);
        all_done.wait(lock, [] { return unfinished == 0; });
    }
    run_completions();
}

void sync_stop() {
    sync_drain();
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        ending.swap(workers);
    }
    work_ready.notify_all();
    for (std::thread& t : ending)
        t.join();
    run_completions();
}

int sync_pending() {
    std::lock_guard<std::mutex> lock(mutex);
    return not_completed;
}

}  // namespace korvo::server

namespace korvo::server {
namespace {
// Ends the workers before the pool's own objects are destroyed at program exit.
struct StopAtExit {
    ~StopAtExit() { sync_stop(); }
} stop_at_exit;
}  // namespace
}  // namespace korvo::server
