// The sync pool: every submitted job completes exactly once, with the result of all of its
// syncs, also when many messages share one directory sync (group commit) and when the
// directory's sync fails for a whole group.
#include "server/durability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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

TEST(SyncPoolTest, EveryJobCompletesOnceWithTheResultOfAllItsSyncs) {
    Files files;
    const int closed_fd = ::dup(files.fds[0]);
    ::close(closed_fd);  // a descriptor whose sync fails
    const struct {
        const char* name;
        int jobs;
        std::vector<int> fds;
        int dir_fd;
        bool ok;
    } cases[] = {
        {"files and directory", 1, {files.fds[0], files.fds[1]}, files.dir_fd, true},
        {"files only", 3, {files.fds[2]}, -1, true},
        {"many messages, one directory", 60, {}, files.dir_fd, true},
        {"many messages with files, one directory", 40, {files.fds[3]}, files.dir_fd, true},
        {"a file that fails", 2, {files.fds[0], closed_fd}, files.dir_fd, false},
        {"a directory that fails, for the whole group", 30, {}, closed_fd, false},
    };
    for (const auto& c : cases) {
        std::vector<int> done(c.jobs, 0);
        std::vector<int> ok(c.jobs, -1);
        for (int i = 0; i < c.jobs; ++i)
            sync_submit(c.fds, c.dir_fd, [&, i](bool result) {
                ++done[i];
                ok[i] = result;
            });
        sync_drain();
        EXPECT_EQ(sync_pending(), 0) << c.name;
        for (int i = 0; i < c.jobs; ++i) {
            EXPECT_EQ(done[i], 1) << c.name << " job " << i;
            EXPECT_EQ(ok[i], c.ok ? 1 : 0) << c.name << " job " << i;
        }
    }
}

TEST(SyncPoolTest, NothingToSyncCompletesAtOnce) {
    bool done = false;
    sync_submit({}, -1, [&](bool ok) { done = ok; });
    EXPECT_TRUE(done);
}

}  // namespace
