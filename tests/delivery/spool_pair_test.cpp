// Reserving spool pairs: names, moving past taken numbers (either file or a held lock),
// wrapping at FFFF, the lock held until release, and discarding.
#include <gtest/gtest.h>

#include <string>

#include "common/lock.h"
#include "delivery/spool_pair.h"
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
        EXPECT_TRUE(plat::file_exists(p->entry_path));
        EXPECT_TRUE(plat::file_exists(p->body_path));
        EXPECT_NE(p->lock_slot, 0);
    }
    EXPECT_EQ(read_dos(in_spool("DBER4707.GSE")), "old body");
    EXPECT_EQ(read_dos(in_spool("QHER4708.GSE")), "Q" + in_spool("DBER4708.GSE") + "\r\n");
}

TEST_F(SpoolPairTest, LockIsHeldUntilReleaseAndNumbersWrap) {
    write_dos(in_spool("QHDRFFFF.GSC"), "");
    spool_pair pair;
    ASSERT_EQ(reserve_spool_pair(spool_pair_kind::client, 0x2FFFF, pair), 1);
    EXPECT_EQ(pair.entry_path, in_spool("QHDR0000.GSC"));
    std::string lock = lock_file_name(pair.entry_path);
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

TEST_F(SpoolPairTest, DiscardRemovesBothFilesAndTheLock) {
    spool_pair pair;
    ASSERT_EQ(reserve_spool_pair(spool_pair_kind::notice, kFixedTime, pair), 1);
    std::string lock = lock_file_name(pair.entry_path);
    discard_spool_pair(pair);
    EXPECT_FALSE(plat::file_exists(pair.entry_path));
    EXPECT_FALSE(plat::file_exists(pair.body_path));
    EXPECT_FALSE(plat::file_exists(lock));
}

TEST_F(SpoolPairTest, MissingSpoolFailsAtOnce) {
    mail_config.spool_dir = "C:\\MAIL\\NOWHERE";
    spool_pair pair;
    EXPECT_EQ(reserve_spool_pair(spool_pair_kind::notice, kFixedTime, pair), 0);
    EXPECT_EQ(pair.lock_slot, 0);
}

}  // namespace
}  // namespace korvo::test
