// Queue entry files: the reader's tag rules (any order, last Q/S/T wins, T's leading digits,
// other tags skipped, long lines in pieces) and the rewrite through a temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "delivery/recipients.h"
#include "delivery/spool.h"
#include "platform/files.h"
#include "platform/find.h"
#include "tests/support/faults.h"
#include "tests/support/support.h"

namespace {

using korvo::queue_entry;
using korvo_test::crlf;
using korvo_test::MailTree;

// Runs the queue entry reader and the rewrite on real files in a mail tree that gtest builds anew
// for each test, so no entry carries over from one test to the next. The same entry goes by two
// names: the spool functions get the DOS path, while the helpers write and read the file through
// the host path. Tests of the reader plant a file and check the parsed fields; tests of the
// rewrite compare the resulting bytes, the directory's contents or the recorded file operations.
class SpoolTest : public ::testing::Test {
  protected:
    void SetUp() override { tree.load("NSD"); }
    std::string entry_dos() { return tree.spool_dos() + "\\QHDR0001.GSC"; }
    std::string entry_file() { return tree.spool() + "/QHDR0001.GSC"; }
    MailTree tree;
};

TEST_F(SpoolTest, ReaderTagRules) {
    struct Case {
        const char* text;
        const char* body;
        const char* sender;
        unsigned runs;
        std::vector<std::string> rcpts;
    };
    const Case cases[] = {
        {"QD1\nSs1\nR<a@b>\n", "D1", "s1", 0, {"<a@b>"}},
        {"R<a@b>\nSs1\nQD1\n", "D1", "s1", 0, {"<a@b>"}},  // any order
        {"QD1\nT7x\nSs1\n", "D1", "s1", 7, {}},
        {"QD1\nTx7\nSs1\n", "D1", "s1", 0, {}},
        {"QD1\nQD2\nT1\nT2\nSs1\nSs2\nR1\nR2\n", "D2", "s2", 2, {"1", "2"}},  // last wins
        {"QD1\nXjunk\nrlower\n\nSs1\n", "D1", "s1", 0, {}},                   // other tags skipped
        {"QD1\r\nS <x@y> \r\nR<a@b> SIZE=10\r\n", "D1", " <x@y> ", 0, {"<a@b> SIZE=10"}},
    };
    for (const Case& c : cases) {
        korvo_test::write_file(entry_file(), c.text);
        // A new entry for each case keeps recipients and the run count of the case before out of
        // the comparison.
        queue_entry e;
        ASSERT_TRUE(korvo::read_queue_entry(entry_dos(), e)) << c.text;
        EXPECT_EQ(e.body_path, c.body) << c.text;
        EXPECT_EQ(e.sender, c.sender) << c.text;
        EXPECT_EQ(e.run_count, c.runs) << c.text;
        EXPECT_EQ(e.recipients, c.rcpts) << c.text;
        EXPECT_TRUE(e.has_body && e.has_sender);
    }
}

TEST_F(SpoolTest, LongLineIsReadInPiecesEachTakenAsALine) {
    // 199 characters per piece: the second piece of an over-long S line starts with "R".
    std::string s_line = "S" + std::string(198, 's') + "R<tail@x>";
    korvo_test::write_file(entry_file(), crlf("QD1\n" + s_line + "\n"));
    queue_entry e;
    ASSERT_TRUE(korvo::read_queue_entry(entry_dos(), e));
    // The tag and 198 characters fill the first piece of 199, so the sender ends there and the
    // remaining R<tail@x> counts as a recipient line of its own.
    EXPECT_EQ(e.sender, std::string(198, 's'));
    EXPECT_EQ(e.recipients, std::vector<std::string>{"<tail@x>"});
}

TEST_F(SpoolTest, MissingEntryCannotBeRead) {
    queue_entry e;
    EXPECT_FALSE(korvo::read_queue_entry(entry_dos(), e));
    EXPECT_FALSE(e.has_body);
}

TEST_F(SpoolTest, RewriteReplacesTheEntryAndLeavesNoTemporaryFile) {
    korvo_test::write_file(entry_file(), crlf("QD1\nSs\nR<old@x>\n"));
    korvo::recipient_list list;
    // The host h2 goes in before h1, yet the file expected below has h1 first: the R lines follow
    // the list's order, not the order of these calls.
    korvo::insert_recipient("b", "h2", list);
    korvo::insert_recipient("a", "h1", list);
    ASSERT_TRUE(korvo::rewrite_queue_entry(entry_dos(), "D1", 3, "<s@x>", list));
    EXPECT_EQ(korvo_test::read_file(entry_file()), crlf("QD1\nT3\nS<s@x>\nR<a@h1>\nR<b@h2>\n"));
    // Comparing the whole listing also catches a temporary file left behind under any name.
    EXPECT_EQ(korvo_test::list_dir(tree.spool()), std::vector<std::string>{"QHDR0001.GSC"});
}

// Found by fuzzing: a zero byte in a line read from an entry cut the rewritten line there,
// and the recipient lost the host behind it.
TEST_F(SpoolTest, RewriteKeepsZeroBytesOfItsValues) {
    korvo::recipient_list list;
    // The explicit length is needed because a string built from a bare literal would end at the
    // zero byte.
    korvo::insert_recipient(std::string("a\0b", 3), "h1", list);
    const std::string sender("<s\0x>", 5);
    ASSERT_TRUE(korvo::rewrite_queue_entry(entry_dos(), std::string("D1\0", 3), 1, sender, list));
    // The length 25 counts the zero bytes and line feeds: 5 for Q, 3 for T, 7 for S and 10 for R,
    // before crlf is applied.
    EXPECT_EQ(korvo_test::read_file(entry_file()),
              crlf(std::string("QD1\0\nT1\nS<s\0x>\nR<a\0b@h1>\n", 25)));
    queue_entry e;
    ASSERT_TRUE(korvo::read_queue_entry(entry_dos(), e));
    EXPECT_EQ(e.sender, sender);
    EXPECT_EQ(e.recipients, std::vector<std::string>{std::string("<a\0b@h1>", 8)});
}

TEST_F(SpoolTest, TemporaryNameIsNeverAQueueEntry) {
    const std::string temp = korvo::rewrite_temp_name(entry_dos());
    EXPECT_EQ(temp, tree.spool_dos() + "\\~QHDR0001.GSC");
    // The file must exist under the temporary name, or the search below would find nothing
    // whatever the name was.
    korvo_test::write_file(plat::host_path(temp), "x");
    plat::FindState find;
    std::string name;
    // The leading tilde keeps the name out of a pattern that wants q as its first letter.
    EXPECT_FALSE(find.first(tree.spool_dos() + "\\q*.*", name)) << name;
}

TEST_F(SpoolTest, FailedRewriteLeavesTheOldEntry) {
    const std::string old = crlf("QD1\nSs\nR<old@x>\n");
    korvo_test::write_file(entry_file(), old);
    // The temporary name is taken by a directory, so the new file cannot be created.
    std::filesystem::create_directory(tree.spool() + "/~QHDR0001.GSC");
    korvo::recipient_list list;
    korvo::insert_recipient("a", "h1", list);
    EXPECT_FALSE(korvo::rewrite_queue_entry(entry_dos(), "D1", 1, "s", list));
    EXPECT_EQ(korvo_test::read_file(entry_file()), old);
}

TEST_F(SpoolTest, RewriteIsSyncedAndItsDirectorySyncIsChecked) {
    korvo_test::write_file(entry_file(), crlf("QD1\nSs\nR<old@x>\n"));
    korvo::recipient_list list;
    korvo::insert_recipient("a", "h1", list);
    {
        korvo_test::FaultScope faults;
        ASSERT_TRUE(korvo::rewrite_queue_entry(entry_dos(), "D1", 1, "s", list));
        // The order matters: the new contents are synced before the rename puts them under the
        // entry's name, and the directory sync then makes the rename itself durable.
        const std::vector<std::string> expected = {
            "fsync " + tree.spool() + "/~QHDR0001.GSC",
            "rename " + tree.spool() + "/~QHDR0001.GSC " + tree.spool() + "/QHDR0001.GSC",
            "fsync " + tree.spool()};
        EXPECT_EQ(faults.events(), expected);
    }
    korvo_test::FaultScope faults;
    faults.fail_fsync("/SPOOL");
    EXPECT_FALSE(korvo::rewrite_queue_entry(entry_dos(), "D1", 2, "s", list));
}

}  // namespace
