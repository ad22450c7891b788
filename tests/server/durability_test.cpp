// The sync pool: every submitted job completes exactly once, with the result of all of its
// syncs and its step, also when many messages share one directory sync (group commit) and
// when the directory's sync fails for a whole group, and when it joins a file's sync begun
// ahead of it. A step runs once its files are synced, never after one of them failed.
#include "server/durability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::server::sync_drain;
using korvo::server::sync_pending;
using korvo::server::sync_submit;

struct Files {
    std::string dir;
    int dir_fd = -1;
    std::vector<int> fds;
    Files() {
        char pattern[] = "/tmp/korvo-sync-XXXXXX";
        dir = ::mkdtemp(pattern);
        dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 4; ++i)
            fds.push_back(::open((dir + "/f" + std::to_string(i)).c_str(),
                                 O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    ~Files() {
        for (int i = 0; i < 4; ++i) {
            ::close(fds[i]);
            ::unlink((dir + "/f" + std::to_string(i)).c_str());
        }
        ::close(dir_fd);
        ::rmdir(dir.c_str());
    }
};

enum Step { none, succeeds, fails };

TEST(SyncPoolTest, EveryJobCompletesOnceWithTheResultOfAllItsSyncs) {
    Files files;
    const int closed_fd = ::dup(files.fds[0]);
    ::close(closed_fd);  // a descriptor whose sync fails
    const struct {
        const char* name;
        int jobs;
        std::vector<int> fds;
        Step step;
        int dir_fd;
        bool ok;
        int steps;  // how many of the jobs' steps run
    } cases[] = {
        {"files and directory", 1, {files.fds[0], files.fds[1]}, none, files.dir_fd, true, 0},
        {"files only", 3, {files.fds[2]}, none, -1, true, 0},
        {"many messages, one directory", 60, {}, none, files.dir_fd, true, 0},
        {"many messages with files, one directory",
         40,
         {files.fds[3]},
         none,
         files.dir_fd,
         true,
         0},
        {"files, a step, one directory",
         40,
         {files.fds[0], files.fds[1]},
         succeeds,
         files.dir_fd,
         true,
         40},
        {"a step alone, then the directory", 2, {}, succeeds, files.dir_fd, true, 2},
        {"a file that fails, before its step",
         2,
         {files.fds[0], closed_fd},
         succeeds,
         files.dir_fd,
         false,
         0},
        {"a step that fails", 3, {files.fds[2]}, fails, files.dir_fd, false, 3},
        {"a directory that fails, for the whole group", 30, {}, none, closed_fd, false, 0},
        {"a directory that fails after the steps",
         5,
         {files.fds[3]},
         succeeds,
         closed_fd,
         false,
         5},
    };
    for (const auto& c : cases) {
        std::vector<int> done(c.jobs, 0);
        std::vector<int> ok(c.jobs, -1);
        std::atomic<int> steps{0};
        korvo::server::SyncStep step;
        if (c.step != none) step = [&steps, &c] { return ++steps, c.step == succeeds; };
        for (int i = 0; i < c.jobs; ++i)
            sync_submit(c.fds, step, c.dir_fd, [&, i](bool result) {
                ++done[i];
                ok[i] = result;
            });
        sync_drain();
        EXPECT_EQ(sync_pending(), 0) << c.name;
        EXPECT_EQ(steps.load(), c.steps) << c.name;
        for (int i = 0; i < c.jobs; ++i) {
            EXPECT_EQ(done[i], 1) << c.name << " job " << i;
            EXPECT_EQ(ok[i], c.ok ? 1 : 0) << c.name << " job " << i;
        }
    }
}

// A job that joins a file's sync ahead goes on once that sync has ended, and takes its result,
// whether it ended before the job came or only afterwards.
TEST(SyncPoolTest, AJobThatJoinsASyncAheadTakesItsResult) {
    Files files;
    const struct {
        const char* name;
        bool ahead_fails;
        bool ended_first;
        bool own_files;
    } cases[] = {
        {"running, with files of its own", false, false, true},
        {"ended, with files of its own", false, true, true},
        {"running, no files of its own", false, false, false},
        {"ended, no files of its own", false, true, false},
        {"running and failing", true, false, true},
        {"failed before the job came", true, true, true},
        {"failed, no files of its own", true, true, false},
    };
    for (const auto& c : cases) {
        int pipe_ends[2] = {-1, -1};
        int fd = -1;
        if (c.ahead_fails) {
            ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
            fd = pipe_ends[0];  // a pipe cannot be synced; the pool closes this end
        } else {
            fd = ::open((files.dir + "/f0").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
        }
        const auto ahead = korvo::server::sync_ahead(fd);
        if (c.ended_first) sync_drain();
        std::atomic<int> steps{0};
        int done = 0;
        int ok = -1;
        std::vector<int> own;
        if (c.own_files) own.push_back(files.fds[1]);
        sync_submit(
            own, [&steps] { return ++steps, true; }, files.dir_fd,
            [&](bool result) {
                ++done;
                ok = result;
            },
            {ahead});
        sync_drain();
        if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
        EXPECT_EQ(sync_pending(), 0) << c.name;
        EXPECT_EQ(done, 1) << c.name;
        EXPECT_EQ(ok, c.ahead_fails ? 0 : 1) << c.name;
        EXPECT_EQ(steps.load(), c.ahead_fails ? 0 : 1) << c.name;
    }
}

// Work given to the pool runs on one of its threads, never the caller's, and its result is
// the completion's.
TEST(SyncPoolTest, WorkRunsOffTheCallersThreadAndItsResultComesBack) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> on_caller{0};
    std::vector<int> ok(10, -1);
    for (int i = 0; i < 10; ++i)
        korvo::server::run_on_worker(
            [&, i] {
                if (std::this_thread::get_id() == caller) ++on_caller;
                return i % 2 == 0;
            },
            [&, i](bool result) { ok[i] = result; });
    sync_drain();
    EXPECT_EQ(on_caller.load(), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ok[i], i % 2 == 0 ? 1 : 0) << "work " << i;
}

TEST(SyncPoolTest, NothingToSyncCompletesAtOnce) {
    bool done = false;
    sync_submit({}, nullptr, -1, [&](bool ok) { done = ok; });
    EXPECT_TRUE(done);
}

}  // namespace
