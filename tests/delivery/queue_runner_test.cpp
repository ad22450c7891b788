// The queue runner over real entries: sorting and de-duplication on rewrite with the run
// count, removal of an entry without recipients, the run-count limit that turns unresolved
// recipients into a notice, damaged and missing entries, a held lock, and close-after-job.
// Remote hosts here never resolve (not in the stack's HOSTS file), so they stay queued.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/net.h"
#include "delivery/engine.h"
#include "delivery/queue_runner.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/support.h"

namespace {

using korvo_test::crlf;
using korvo_test::MailTree;
using korvo_test::read_file;

class QueueRunnerTest : public ::testing::Test {
  protected:
    // Whether a notice entry ("QHER...") in the spool names this recipient line.
    bool notice_queued_for(const std::string& recipient_line) {
        for (const std::string& name : korvo_test::list_dir(tree.spool()))
            if (name.rfind("QHER", 0) == 0 &&
                read_file(tree.spool() + "/" + name).find(recipient_line) != std::string::npos)
                return true;
        return false;
    }
    void SetUp() override {
        plat::reset_event_layer();
        tree.hosts({"127.0.0.1 korvo.test"});
        tree.load("NSD");
        korvo::engine = korvo::EngineState{};
        ASSERT_EQ(korvo::net_startup(), 0);
        korvo::local_host_name = "korvo.test";
        body_dos = tree.spool_dos() + "\\D0050001.SMD";
        body = tree.spool() + "/D0050001.SMD";
        entry_dos = tree.spool_dos() + "\\Q0050001.SMD";
        entry = tree.spool() + "/Q0050001.SMD";
        korvo_test::write_file(body, crlf("Subject: test\n\nhello\n"));
    }
    void TearDown() override {
        korvo::lock_release(0);
        korvo::net_cleanup();
        plat::reset_event_layer();
    }
    void write_entry(const std::string& lines) { korvo_test::write_file(entry, crlf(lines)); }
    std::string log() { return read_file(tree.syslog()); }
    MailTree tree{{"alice", "bob"}};
    std::string body, body_dos, entry, entry_dos;
};

TEST_F(QueueRunnerTest, RewriteSortsRemovesDuplicatesAndCountsRuns) {
    write_entry("Q" + body_dos +
                "\nS<joe@far.test>\nR<zed@b.invalid>\nR<amy@a.invalid>\n"
                "R<ZED@B.INVALID> NOTIFY=NEVER\nR<bob@b.invalid>\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    const std::string rest =
        "S<joe@far.test>\nR<amy@a.invalid>\nR<bob@b.invalid>\nR<zed@b.invalid>\n";
    EXPECT_EQ(read_file(entry), crlf("Q" + body_dos + "\nT1\n" + rest));
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_EQ(read_file(entry), crlf("Q" + body_dos + "\nT2\n" + rest));
    EXPECT_TRUE(korvo_test::exists(body));
    EXPECT_NE(log().find("NSD-1 finished queue process for " + entry_dos + "\r\n"),
              std::string::npos);
    // The lock is gone and nothing but the pair and the log is left.
    EXPECT_EQ(korvo_test::list_dir(tree.spool()),
              (std::vector<std::string>{"D0050001.SMD", "Q0050001.SMD", "SYSLOG.TXT"}));
}

TEST_F(QueueRunnerTest, RewriteKeepsEachRecipientsReportRequests) {
    // As korvod writes them, and as an older entry has them (none): each stays with its own.
    write_entry("Q" + body_dos +
                "\nS<joe@far.test> RET=HDRS ENVID=e+2B1\nR<zed@b.invalid> notify=never\n"
                "R<amy@a.invalid> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;amy+40a.invalid\n"
                "R<bob@b.invalid>\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_EQ(read_file(entry),
              crlf("Q" + body_dos +
                   "\nT1\nS<joe@far.test> RET=HDRS ENVID=e+2B1\n"
                   "R<amy@a.invalid> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;amy+40a.invalid\n"
                   "R<bob@b.invalid>\nR<zed@b.invalid> NOTIFY=NEVER\n"));
}

TEST_F(QueueRunnerTest, EntryWithoutRecipientsIsDeletedWithItsBody) {
    write_entry("Q" + body_dos + "\nS<joe@far.test>\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_FALSE(korvo_test::exists(entry));
    EXPECT_FALSE(korvo_test::exists(body));
    EXPECT_NE(log().find("finished queue process for " + entry_dos), std::string::npos);
}

TEST_F(QueueRunnerTest, LocalRecipientIsDeliveredAndTheRemoteOneStays) {
    write_entry("Q" + body_dos + "\nS<joe@far.test>\nR<alice>\nR<amy@a.invalid>\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_EQ(read_file(entry), crlf("Q" + body_dos + "\nT1\nS<joe@far.test>\nR<amy@a.invalid>\n"));
    EXPECT_FALSE(korvo_test::list_dir(tree.user_dir("alice")).empty());
}

TEST_F(QueueRunnerTest, UnresolvedHostGetsANoticeInTheRunAfterTheThird) {
    write_entry("Q" + body_dos + "\nT3\nS<joe@far.test>\nR<amy@a.invalid>\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_EQ(read_file(entry), crlf("Q" + body_dos + "\nT4\nS<joe@far.test>\nR<amy@a.invalid>\n"));
    EXPECT_EQ(korvo_test::list_dir(tree.spool()).size(), 3u);  // no notice yet

    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_FALSE(korvo_test::exists(entry));
    EXPECT_FALSE(korvo_test::exists(body));
    EXPECT_TRUE(notice_queued_for("R<joe@far.test>"));
}

TEST_F(QueueRunnerTest, DamagedOrMissingEntryIsLeftAlone) {
    for (const std::string& lines : {std::string("S<joe@far.test>\nR<amy@a.invalid>\n"),
                                     "Q" + body_dos + "\nR<amy@a.invalid>\n"}) {
        write_entry(lines);
        EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
        EXPECT_EQ(read_file(entry), crlf(lines));
        EXPECT_TRUE(korvo_test::exists(body));
        EXPECT_NE(log().find("NSD-1 [E] damaged queue entry " + entry_dos), std::string::npos);
    }
    const std::string missing = tree.spool_dos() + "\\Q0050002.SMD";
    EXPECT_EQ(korvo::process_queue_entry(missing), 1);
    EXPECT_NE(log().find("NSD-1 [E] file not found " + missing), std::string::npos);
}

TEST_F(QueueRunnerTest, MissingBodyFailsTheAttemptUntilTheFailedRunLimit) {
    std::remove(body.c_str());
    const std::string rest = "S<joe@far.test>\nR<amy@a.invalid>\nR<alice@LOCALHOST>\n";
    write_entry("Q" + body_dos + "\nT20\nS<joe@far.test>\nR<alice>\nR<amy@a.invalid>\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_EQ(read_file(entry), crlf("Q" + body_dos + "\nT21\n" + rest));
    EXPECT_TRUE(korvo_test::list_dir(tree.user_dir("alice")).empty());
    EXPECT_NE(log().find("NSD-1 [E] failed to open file " + body_dos), std::string::npos);
    EXPECT_EQ(korvo_test::list_dir(tree.spool()).size(), 2u);  // entry and log: no notice yet

    // Past the limit the sender is told and the entry goes.
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_FALSE(korvo_test::exists(entry));
    EXPECT_TRUE(notice_queued_for("R<joe@far.test>"));
}

TEST_F(QueueRunnerTest, EntryLockedElsewhereIsNotTouched) {
    const std::string lines = "Q" + body_dos + "\nS<joe@far.test>\n";
    write_entry(lines);
    korvo_test::write_file(tree.spool() + "/_0050001.~MD", "other program\r\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 0);
    EXPECT_EQ(read_file(entry), crlf(lines));
    EXPECT_TRUE(korvo_test::exists(body));
    EXPECT_NE(log().find("LCK New lock file"), std::string::npos);
}

// A run cut off after its mailbox append, before it rewrote the entry, leaves the entry as it
// was and its lock behind, with the mark it noted before the append: the mailbox and its
// length there. The next run breaks that lock and looks at that place alone: the copy found
// there is not appended again, however much other mail came after it. A mark whose place
// holds no copy (the run ended before its append, or the copy was cut back) and no lock at
// all give a second copy, as a first delivery would. A lock that names no place in this
// mailbox (its notes lost with the machine) has the mailbox's end searched instead.
TEST_F(QueueRunnerTest, RunAfterACutOffRunDoesNotAppendTheMessageAgain) {
    const std::string ended = korvo_test::ended_process_identity();
    const std::string lines = "Q" + body_dos + "\nS<joe@far.test>\nR<alice>\nR<amy@a.invalid>\n";
    const std::string mailbox = tree.user_dir("alice") + "/main.mbx";
    const std::string mailbox_dos = korvo::mail_config.users_dir + "\\alice\\main.mbx";
    const std::string other =
        "From <ann@far.test> Thu Dec 24 10:00:00 2026\n\n" + std::string(64 * 1024, 'o') + "\n\n";
    struct Case {
        const char* name;
        bool lock_left;
        const char* mark;  // %s: the mailbox
        std::size_t copies;
    } cases[] = {
        {"mark at the copy", true, "appending at 0 to %s", 1},
        {"mark at the copy, other marks beside it", true,
         "sent to amy@b.invalid\r\nappending at 0 to %s.other\r\nappending at 0 to %s", 1},
        {"mark where no copy lies", true, "appending at 7 to %s", 2},
        {"lock without a mark", true, "", 1},
        {"lock with a mark for another mailbox only", true, "appending at 0 to %s.other", 1},
        {"no lock left", false, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::remove_file(mailbox);
        write_entry(lines);
        EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
        write_entry(lines);  // the rewrite that the cut-off run never made
        {
            std::ofstream more(mailbox, std::ios::app | std::ios::binary);
            more << other;
        }
        std::string mark = c.mark;
        for (auto at = mark.find("%s"); at != std::string::npos; at = mark.find("%s"))
            mark.replace(at, 2, mailbox_dos);
        if (c.lock_left)
            korvo_test::write_file(tree.spool() + "/_0050001.~MD",
                                   "1\r\n" + entry_dos + "\r\nThu Dec 24 10:00:00 2026\r\n" +
                                       ended + "\r\n" + mark + (mark.empty() ? "" : "\r\n"));
        EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
        const std::string text = read_file(mailbox);
        std::size_t copies = 0;
        for (auto at = text.find("From <joe@far.test> "); at != std::string::npos;
             at = text.find("From <joe@far.test> ", at + 1))
            ++copies;
        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(read_file(entry),
                  crlf("Q" + body_dos + "\nT1\nS<joe@far.test>\nR<amy@a.invalid>\n"));
    }
}

// The same for a Maildir: the mark names the message's file. Found in new/, or in cur/ with
// the flags a reader gave it, the copy is not delivered again; a name that is not there is.
TEST_F(QueueRunnerTest, RunAfterACutOffRunDoesNotDeliverIntoAMaildirAgain) {
    const std::string ended = korvo_test::ended_process_identity();
    const std::string maildir = tree.root() + "/alice-mail";
    tree.ini("alice", "MAILBOX", (maildir + "/").c_str());
    const std::string lines = "Q" + body_dos + "\nS<joe@far.test>\nR<alice>\nR<amy@a.invalid>\n";
    struct Case {
        const char* name;
        bool read;   // a reader moved the copy to cur/
        bool named;  // the mark names the copy's file
        std::size_t files;
    } cases[] = {{"in new", false, true, 1},
                 {"taken into cur by a reader", true, true, 1},
                 {"another name", false, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(maildir);
        write_entry(lines);
        EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
        write_entry(lines);  // the rewrite that the cut-off run never made
        const auto names = korvo_test::list_dir(maildir + "/new");
        ASSERT_EQ(names.size(), 1u);
        std::string name = names[0];
        if (c.read)
            std::filesystem::rename(maildir + "/new/" + name, maildir + "/cur/" + name + ":2,S");
        if (!c.named) name = "1.M2P3Q4.other";
        korvo_test::write_file(tree.spool() + "/_0050001.~MD",
                               "1\r\n" + entry_dos + "\r\nThu Dec 24 10:00:00 2026\r\n" + ended +
                                   "\r\ndelivering " + name + " into " + maildir + "/\r\n");
        EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
        EXPECT_EQ(korvo_test::list_dir(maildir + "/new").size() +
                      korvo_test::list_dir(maildir + "/cur").size(),
                  c.files);
        EXPECT_EQ(read_file(entry),
                  crlf("Q" + body_dos + "\nT1\nS<joe@far.test>\nR<amy@a.invalid>\n"));
    }
}

// A run first makes the room its rewrite will need. Where it cannot (a full disk; here a
// directory in the way), it delivers nothing, rather than deliver and then fail to rewrite
// the entry, which would deliver the same recipients again in the next run.
TEST_F(QueueRunnerTest, RunWithoutRoomForItsRewriteDeliversNothing) {
    const std::string lines = "Q" + body_dos + "\nS<joe@far.test>\nR<alice>\nR<amy@a.invalid>\n";
    write_entry(lines);
    std::filesystem::create_directory(tree.spool() + "/~Q0050001.SMD");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_EQ(read_file(entry), crlf(lines));
    EXPECT_TRUE(korvo_test::list_dir(tree.user_dir("alice")).empty());
    EXPECT_NE(log().find("[E] no room to rewrite " + entry_dos), std::string::npos);
    std::filesystem::remove(tree.spool() + "/~Q0050001.SMD");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_EQ(read_file(entry), crlf("Q" + body_dos + "\nT1\nS<joe@far.test>\nR<amy@a.invalid>\n"));
    EXPECT_FALSE(korvo_test::list_dir(tree.user_dir("alice")).empty());
    EXPECT_FALSE(korvo_test::exists(tree.spool() + "/~Q0050001.SMD"));
}

// An entry of one recipient cannot be left half delivered, so its run needs no room made
// first: it delivers with the room's name taken, and a rewrite file an earlier run left
// goes with the finished entry.
TEST_F(QueueRunnerTest, RunOfOneRecipientNeedsNoRoomAndTakesAnEarlierRunsLeftover) {
    const std::string room = tree.spool() + "/~Q0050001.SMD";
    write_entry("Q" + body_dos + "\nS<joe@far.test>\nR<alice>\n");
    std::filesystem::create_directory(room);
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_FALSE(korvo_test::exists(entry));
    EXPECT_EQ(korvo_test::list_dir(tree.user_dir("alice")).size(), 1u);
    EXPECT_EQ(log().find("no room to rewrite"), std::string::npos);
    std::filesystem::remove(room);

    korvo_test::write_file(body, crlf("Subject: again\n\nhello\n"));
    write_entry("Q" + body_dos + "\nT2\nS<joe@far.test>\nR<alice>\n");
    korvo_test::write_file(room, "Q" + body_dos + "\r\nT2\r\n");
    EXPECT_EQ(korvo::process_queue_entry(entry_dos), 1);
    EXPECT_FALSE(korvo_test::exists(entry));
    EXPECT_FALSE(korvo_test::exists(room));
}

TEST_F(QueueRunnerTest, DebugModeListsEveryRecipientWrittenBack) {
    korvo::program_settings.debug_mode = true;
    write_entry("Q" + body_dos + "\nS<joe@far.test>\nR<amy@a.invalid>\n");
    korvo::process_queue_entry(entry_dos);
    korvo::program_settings.debug_mode = false;
    EXPECT_NE(log().find("NSD-1 R<amy@a.invalid> - 0\r\n"), std::string::npos) << log();
    EXPECT_NE(log().find("NSD-1 body is " + body_dos + "\r\n"), std::string::npos);
}

TEST_F(QueueRunnerTest, CloseAfterJobPostsWmCloseOnEitherOutcome) {
    int closes = 0;
    plat::WindowSpec desc;
    desc.class_name = "KORVOTEST";
    desc.proc = [&](plat::HWND, plat::UINT m, plat::WPARAM, plat::LPARAM) -> plat::LRESULT {
        if (m == plat::WM_CLOSE) ++closes;
        return 0;
    };
    plat::set_main_window(plat::create_window(desc));
    korvo::engine.close_after_job = true;
    write_entry("Q" + body_dos + "\nS<joe@far.test>\n");
    korvo::process_queue_entry(entry_dos);
    korvo_test::write_file(tree.spool() + "/_0050002.~MD", "held\r\n");
    korvo::process_queue_entry(tree.spool_dos() + "\\Q0050002.SMD");  // lock not available
    while (plat::pump_once(0)) {
    }
    EXPECT_EQ(closes, 2);
}

}  // namespace
