// The fsync worker pool (see durability.h). The descriptors of one message are synced side
// by side (their fsyncs can share one journal commit); the worker that syncs the last of them
// runs the job's step and queues its directory sync, which it then takes up itself unless
// another worker is free first. Directory syncs are committed in
// groups: one sync of a directory covers every message whose name change was made before it
// started, so while one runs, the messages that ask meanwhile gather for the next one, and a
// sync that has not started yet takes in whoever asks before it does. A sync ahead is a task of
// no job; the jobs that join it while it runs go on from the worker that ends it. Tasks and results
// pass through one mutex; the loop learns of results through post_from_thread, and sync_drain can
// collect them itself, so a completion runs exactly once, always on the loop's thread.
#include "server/durability.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/event.h"

namespace korvo::server {

namespace {

// One message: its descriptors are synced side by side, each as a task of its own; when the
// last of them is, its step runs and its directory is synced, and then the job is finished.
struct Job {
    int remaining = 0;  // tasks of the running step
    bool ok = true;
    SyncStep step;
    int dir_fd = -1;  // its directory, until it joins the directory's sync
    SyncDone done;
};

}  // namespace

// A sync ahead: the jobs that joined it while it ran go on when it ends.
struct AheadSync {
    bool ended = false;
    bool ok = true;
    std::vector<std::shared_ptr<Job>> joined;
};

namespace {

// One fsync, for one job or, for a directory, for every job gathered into it; or the work
// of a job run on a worker; or a descriptor synced ahead, then closed.
struct Task {
    int fd;
    std::vector<std::shared_ptr<Job>> jobs;
    bool directory = false;
    SyncStep work;
    AheadHandle ahead;
};

// The group commit of one directory: the sync running now, if any, and the next one, which
// takes in jobs until a worker starts it.
struct DirectoryGroup {
    bool running = false;
    std::shared_ptr<Task> next;
    bool next_queued = false;
};

std::mutex mutex;
std::condition_variable work_ready;
std::condition_variable all_done;
std::deque<std::shared_ptr<Task>> queued;
std::map<int, DirectoryGroup> directories;
std::deque<std::shared_ptr<Job>> finished;
int unfinished = 0;     // jobs and syncs ahead with a task queued or being synced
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

bool join_directory_sync(int dir_fd, const std::shared_ptr<Job>& job);
void worker();

// Under the mutex: the pool's threads run from the first job on.
void start_workers() {
    if (!workers.empty()) return;
    stopping = false;
    for (int i = 0; i < kSyncThreads; ++i)
        workers.emplace_back(worker);
}

// Under the mutex (released while the step runs): the job's files are synced; its step runs
// and it joins its directory's sync. False when nothing is left for it to do (or the step
// failed): it is finished.
bool next_step(const std::shared_ptr<Job>& job, std::unique_lock<std::mutex>& lock) {
    if (job->step) {
        SyncStep step = std::move(job->step);
        job->step = nullptr;
        lock.unlock();
        const bool stepped = step();
        lock.lock();
        if (!stepped) {
            job->ok = false;
            return false;
        }
    }
    if (job->dir_fd < 0) return false;
    job->remaining = 1;
    // Queued now or when the running sync of the directory ends. The worker that leaves here
    // takes up the queue itself; another is woken only when other work is ahead of it.
    if (join_directory_sync(std::exchange(job->dir_fd, -1), job) && queued.size() > 1)
        work_ready.notify_one();
    return true;
}

void worker() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work_ready.wait(lock, [] { return stopping || !queued.empty(); });
        if (queued.empty()) return;
        std::shared_ptr<Task> task = std::move(queued.front());
        queued.pop_front();
        if (task->directory) {
            DirectoryGroup& group = directories[task->fd];
            group.running = true;
            group.next.reset();  // jobs that ask from now on wait for the next sync
            group.next_queued = false;
        }
        lock.unlock();
        const bool ok = task->work ? task->work() : ::fsync(task->fd) == 0;
        if (task->ahead) ::close(task->fd);
        lock.lock();
        if (task->ahead) {
            task->ahead->ended = true;
            task->ahead->ok = ok;
            task->jobs = std::move(task->ahead->joined);
            if (--unfinished == 0) all_done.notify_all();
        }
        if (task->directory) {
            DirectoryGroup& group = directories[task->fd];
            group.running = false;
            if (group.next && !group.next_queued) {
                queued.push_back(group.next);
                group.next_queued = true;
                work_ready.notify_one();
            }
        }
        int ended = 0;
        for (auto& job : task->jobs) {
            if (!ok) job->ok = false;
            if (--job->remaining > 0) continue;
            if (!task->directory && !task->work && job->ok && next_step(job, lock)) continue;
            finished.push_back(std::move(job));
            ++ended;
        }
        if (ended == 0) continue;
        // Posted before the jobs count as done: once sync_drain sees none unfinished, no
        // worker touches the loop's queue for them any more (the program may be ending).
        plat::post_from_thread(run_completions);
        unfinished -= ended;
        if (unfinished == 0) all_done.notify_all();
    }
}

// Under the mutex: the job joins the directory's next sync, which is queued at once unless
// one is running (it is queued when that one ends). Whether a worker must be woken.
bool join_directory_sync(int dir_fd, const std::shared_ptr<Job>& job) {
    DirectoryGroup& group = directories[dir_fd];
    if (!group.next) {
        group.next = std::make_shared<Task>();
        group.next->fd = dir_fd;
        group.next->directory = true;
    }
    group.next->jobs.push_back(job);
    if (group.running || group.next_queued) return false;
    queued.push_back(group.next);
    group.next_queued = true;
    return true;
}

// Under the mutex: the job is the pool's until its completion has run.
void take_job(const std::shared_ptr<Job>& job, SyncDone done) {
    start_workers();
    job->done = std::move(done);
    ++unfinished;
    ++not_completed;
}

}  // namespace

void sync_submit(std::vector<int> fds, SyncStep step, int dir_fd, SyncDone done,
                 std::vector<AheadHandle> joined) {
    auto job = std::make_shared<Job>();
    std::size_t wake = fds.size();
    bool waits = false;  // for its files or a joined sync: the pool carries it on
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const AheadHandle& ahead : joined) {
            if (!ahead->ended) {
                ahead->joined.push_back(job);
                ++job->remaining;
            } else if (!ahead->ok) {
                job->ok = false;
            }
        }
        waits = !fds.empty() || job->remaining > 0;
        if (waits) {
            take_job(job, std::move(done));
            job->remaining += static_cast<int>(fds.size());
            job->step = std::move(step);
            job->dir_fd = dir_fd;
            for (int fd : fds)
                queued.push_back(std::make_shared<Task>(Task{fd, {job}}));
        }
    }
    if (waits) {
        // One worker per queued sync, woken after the mutex is free so that it does not wake
        // only to wait for it; waking the whole pool for one message costs more than it saves.
        for (std::size_t i = 0; i < wake; ++i)
            work_ready.notify_one();
        return;
    }
    // Nothing to wait for: the step runs here, and only the directory is left to the pool.
    if (!job->ok || (step && !step())) return done(false);
    if (dir_fd < 0) return done(true);
    bool queue_it = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        take_job(job, std::move(done));
        job->remaining = 1;
        queue_it = join_directory_sync(dir_fd, job);
    }
    if (queue_it) work_ready.notify_one();
}

AheadHandle sync_ahead(int owned_fd) {
    auto ahead = std::make_shared<AheadSync>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        start_workers();
        queued.push_back(std::make_shared<Task>(Task{owned_fd, {}, false, nullptr, ahead}));
        ++unfinished;
    }
    work_ready.notify_one();
    return ahead;
}

void run_on_worker(SyncStep work, SyncDone done) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto job = std::make_shared<Job>();
        take_job(job, std::move(done));
        job->remaining = 1;
        queued.push_back(std::make_shared<Task>(Task{-1, {job}, false, std::move(work)}));
    }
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
