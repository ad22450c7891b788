// The fsync worker pool (see durability.h). The descriptors of one message are synced side
// by side (their fsyncs can share one journal commit). Tasks and results pass through one
// mutex; the loop learns of results through post_from_thread, and sync_drain can collect
// them itself, so a completion runs exactly once, always on the loop's thread.
#include "server/durability.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace korvo::server {

namespace {

// One message: its descriptors are synced side by side, each as a task of its own, and the
// job is finished when the last of them is.
struct Job {
    int remaining = 0;
    bool ok = true;
    SyncDone done;
};

struct Task {
    int fd;
    std::shared_ptr<Job> job;
};

std::mutex mutex;
std::condition_variable work_ready;
std::condition_variable all_done;
std::deque<Task> queued;
std::deque<std::shared_ptr<Job>> finished;
int unfinished = 0;     // jobs with a task queued or being synced
int not_completed = 0;  // submitted, completion not yet run
bool stopping = false;
std::vector<std::thread> workers;

void run_completions() {
    std::deque<std::shared_ptr<Job>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready.swap(finished);
        not_completed -= static_cast<int>(ready.size());
    }
    for (auto& job : ready)
        job->done(job->ok);
}

void worker() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work_ready.wait(lock, [] { return stopping || !queued.empty(); });
        if (queued.empty()) return;
        Task task = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        const bool ok = ::fsync(task.fd) == 0;
        lock.lock();
        if (!ok) task.job->ok = false;
        if (--task.job->remaining > 0) continue;
        finished.push_back(std::move(task.job));
        if (--unfinished == 0) all_done.notify_all();
        lock.unlock();
        plat::post_from_thread(run_completions);
        lock.lock();
    }
}

}  // namespace

void sync_submit(std::vector<int> fds, int dir_fd, SyncDone done) {
    if (dir_fd >= 0) fds.push_back(dir_fd);
    if (fds.empty()) return done(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (workers.empty()) {
            stopping = false;
            for (int i = 0; i < kSyncThreads; ++i)
                workers.emplace_back(worker);
        }
        auto job = std::make_shared<Job>();
        job->remaining = static_cast<int>(fds.size());
        job->done = std::move(done);
        for (int fd : fds)
            queued.push_back(Task{fd, job});
        ++unfinished;
        ++not_completed;
    }
    // One worker per descriptor, woken after the mutex is free so that it does not wake only
    // to wait for it; waking the whole pool for one message costs more than it saves.
    for (std::size_t i = 0; i < fds.size(); ++i)
        work_ready.notify_one();
}

void sync_drain() {
    // A completion may submit the next step of its message: drained as well.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            all_done.wait(lock, [] { return unfinished == 0; });
            if (finished.empty()) return;
        }
        run_completions();
    }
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
