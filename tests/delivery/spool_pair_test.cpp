// Spool pairs: names, moving past taken numbers (either file or a held lock), wrapping at
// FFFF, the entry pending until commit and the lock held until release, discarding, and the
// start-up removal of what a dead writer left.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "common/lock.h"
#include "common/spool_pair.h"
#include "platform/files.h"
#include "spool_fixture.h"

namespace korvo::test {
namespace {

class SpoolPairTest : public SpoolWriterTest {};

TEST_F(SpoolPairTest, NamesFollowTheWriter) {
    spool_pair client = spool_pair_names(spool_pair_kind::client, 0xab1);
    EXPECT_EQ(client.entry_path, in_spool("QHDR0AB1.GSC"));
    EXPECT_EQ(client.body_path, in_spool("DBDY0AB1.GSC"));
    spool_pair notice = spool_pair_names(spool_pair_kind::notice, 0x14707);
    EXPECT_EQ(notice.entry_path, in_spool("QHER4707.GSE"));
    EXPECT_EQ(notice.body_path, in_spool("DBER4707.GSE"));
}

TEST_F(SpoolPairTest, SameSecondGivesDistinctPairsAndLeavesOldFilesAlone) {
    // An orphan body of 4707 and a waiting entry of 4708 are both in the way.
    write_dos(in_spool("DBER4707.GSE"), "old body");
    write_dos(in_spool("QHER4708.GSE"), "Q" + in_spool("DBER4708.GSE") + "\r\n");
    spool_pair first, second;
    ASSERT_EQ(reserve_spool_pair(spool_pair_kind::notice, kFixedTime, first), 1);
    ASSERT_EQ(reserve_spool_pair(spool_pair_kind::notice, kFixedTime, second), 1);
    EXPECT_EQ(first.number, 0x4709u);
    EXPECT_EQ(second.number, 0x470au);
    for (const spool_pair* p : {&first, &second}) {
        // Until the commit only the pending name exists, which no spool scan matches.
        EXPECT_FALSE(plat::file_exists(p->entry_path));
        EXPECT_TRUE(plat::file_exists(p->pending_path));
        EXPECT_TRUE(plat::file_exists(p->body_path));
        EXPECT_NE(p->lock_slot, 0);
    }
    EXPECT_EQ(read_dos(in_spool("DBER4707.GSE")), "old body");
    EXPECT_EQ(read_dos(in_spool("QHER4708.GSE")), "Q" + in_spool("DBER4708.GSE") + "\r\n");
}

TEST_F(SpoolPairTest, CommitNamesTheEntryAndTheLockIsHeldUntilReleaseAndNumbersWrap) {
    write_dos(in_spool("QHDRFFFF.GSC"), "");
    spool_pair pair;
    ASSERT_EQ(reserve_spool_pair(spool_pair_kind::client, 0x2FFFF, pair), 1);
    EXPECT_EQ(pair.entry_path, in_spool("QHDR0000.GSC"));
    EXPECT_EQ(pair.pending_path, in_spool("~QHDR0000.GSC"));
    write_dos(pair.pending_path, "Q" + pair.body_path + "\r\n");
    std::string lock = lock_file_name(pair.entry_path);
    EXPECT_TRUE(plat::file_exists(lock));
    ASSERT_TRUE(commit_spool_pair(pair));
    EXPECT_FALSE(plat::file_exists(pair.pending_path));
    EXPECT_EQ(read_dos(pair.entry_path), "Q" + pair.body_path + "\r\n");
    EXPECT_TRUE(plat::file_exists(lock));
    release_spool_pair(pair);
    EXPECT_EQ(pair.lock_slot, 0);
    EXPECT_FALSE(plat::file_exists(lock));
    EXPECT_TRUE(plat::file_exists(pair.entry_path));
}

TEST_F(SpoolPairTest, NumberWhoseEntryIsLockedIsSkipped) {
    spool_pair held = spool_pair_names(spool_pair_kind::notice, 0x4707);
    int slot = lock_acquire(1, held.entry_path);
    ASSERT_NE(slot, 0);
    spool_pair pair;
    ASSERT_EQ(reserve_spool_pair(spool_pair_kind::notice, kFixedTime, pair), 1);
    EXPECT_EQ(pair.number, 0x4708u);
    lock_release(slot);
}

// The server's reservation never waits: any one of the number's names in the way makes the
// number taken, leaves that file as it was and nothing of the attempt behind.
TEST_F(SpoolPairTest, AnyNameInTheWayMakesTheNumberTakenWithoutWaiting) {
    const spool_pair names = spool_pair_names(spool_pair_kind::server, 0x4707, 3);
    auto files = [this] {
        auto names = spool_names();
        std::erase(names, "SYSLOG.TXT");
        return names;
    };
    for (const std::string& in_way : {names.entry_path, names.pending_path, names.body_path,
                                      lock_file_name(names.entry_path)}) {
        SCOPED_TRACE(in_way);
        write_dos(in_way, "in the way");
        const auto before = files();
        spool_pair pair = spool_pair_names(spool_pair_kind::server, 0x4707, 3);
        std::string failed;
        EXPECT_EQ(reserve_spool_names(pair, {}, failed, false), reserve_step::taken);
        EXPECT_EQ(pair.lock_slot, 0);
        EXPECT_EQ(files(), before);
        EXPECT_EQ(read_dos(in_way), "in the way");
        plat::remove_file(in_way);
    }
}

TEST_F(SpoolPairTest, DiscardRemovesBothFilesAndTheLock) {
    for (bool committed : {false, true}) {
        SCOPED_TRACE(committed);
        spool_pair pair;
        ASSERT_EQ(reserve_spool_pair(spool_pair_kind::notice, kFixedTime, pair), 1);
        if (committed) {
            ASSERT_TRUE(commit_spool_pair(pair));
        }
        std::string lock = lock_file_name(pair.entry_path);
        discard_spool_pair(pair);
        EXPECT_FALSE(plat::file_exists(pair.entry_path));
        EXPECT_FALSE(plat::file_exists(pair.pending_path));
        EXPECT_FALSE(plat::file_exists(pair.body_path));
        EXPECT_FALSE(plat::file_exists(lock));
        EXPECT_EQ(pair.lock_slot, 0);
    }
}

// The number of a process that has ended.
unsigned ended_process() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<unsigned>(child);
}

TEST_F(SpoolPairTest, StartRemovesWhatADeadWriterLeftAndNothingElse) {
    const unsigned dead = ended_process();
    const unsigned live = static_cast<unsigned>(getpid());
    struct Case {
        const char* entry;  // committed entry name the pending one belongs to
        const char* body;   // its body
        int lock_owner;     // 0: no lock file, -1: a dead process, 1: a live one, -2: empty
                            // for over an hour, -3: empty and new (being written)
        bool committed;     // a committed entry of that name exists (a rewrite's leftover)
        bool pending;       // the pending entry was written
        bool removed;       // the pending entry goes
        bool body_removed;
    };
    const Case cases[] = {
        {"Q0041234.SMD", "D0041234.SMD", -1, false, true, true, true},
        {"QHDR1235.GSC", "DBDY1235.GSC", 0, false, true, true, true},
        {"QHER1236.GSE", "DBER1236.GSE", 1, false, true, false, false},
        {"QHDR1237.GSC", "DBDY1237.GSC", -1, true, true, true, false},
        // Killed between its lock and its pending entry; a live writer at the same point.
        {"QHER1238.GSE", "DBER1238.GSE", -1, false, false, true, true},
        {"Q0041239.SMD", "D0041239.SMD", 1, false, false, false, false},
        // Killed between creating its lock and writing it; a writer at that point now.
        {"QHDR123A.GSC", "DBDY123A.GSC", -2, false, false, true, true},
        {"QHDR123B.GSC", "DBDY123B.GSC", -3, false, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string entry = in_spool(c.entry);
        if (c.pending) write_dos(pending_entry_name(entry), "Q" + in_spool(c.body) + "\r\n");
        write_dos(in_spool(c.body), "text\r\n");
        if (c.committed) write_dos(entry, "Q" + in_spool(c.body) + "\r\n");
        if (c.lock_owner == 1 || c.lock_owner == -1)
            write_dos(lock_file_name(entry), std::to_string(c.lock_owner < 0 ? dead : live) +
                                                 "\r\n" + entry + "\r\nThu Mar  5\r\n");
        if (c.lock_owner <= -2) write_dos(lock_file_name(entry), "");
        if (c.lock_owner == -2) {
            const std::time_t old = std::time(nullptr) - kStaleLockSeconds - 60;
            const struct utimbuf times { old, old };
            ASSERT_EQ(::utime(plat::host_path(lock_file_name(entry)).c_str(), &times), 0);
        }
    }
    EXPECT_EQ(remove_abandoned_pairs(), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string entry = in_spool(c.entry);
        EXPECT_EQ(plat::file_exists(pending_entry_name(entry)), c.pending && !c.removed);
        EXPECT_EQ(plat::file_exists(in_spool(c.body)), !c.body_removed);
        EXPECT_EQ(plat::file_exists(entry), c.committed);
        // The lock of a run on a committed entry stays for that entry's next run to break.
        EXPECT_EQ(plat::file_exists(lock_file_name(entry)),
                  c.lock_owner > 0 || c.lock_owner == -3 || (c.committed && c.lock_owner != 0));
    }
    EXPECT_NE(syslog().find("removed unfinished " + in_spool("Q0041234.SMD")), std::string::npos);
}

TEST_F(SpoolPairTest, MissingSpoolFailsAtOnce) {
    mail_config.spool_dir = "C:\\MAIL\\NOWHERE";
    spool_pair pair;
    EXPECT_EQ(reserve_spool_pair(spool_pair_kind::notice, kFixedTime, pair), 0);
    EXPECT_EQ(pair.lock_slot, 0);
}

}  // namespace
}  // namespace korvo::test
