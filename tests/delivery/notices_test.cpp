// Undeliverable-mail notices: the notice pair byte for byte (four failure lines in list
// order, the copy with ">From " quoting at line starts only), which records leave the list,
// two notices in one second, the notice-loop guard, and a failed message that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "delivery/notices.h"
#include "delivery/recipients.h"
#include "spool_fixture.h"

namespace korvo::test {
namespace {

// The failed message's body, then the entry and body of the first notice a test writes. A notice's
// two files share one number, and the next notice in the same test takes 4708.
constexpr const char* kFailedBody = "DBDY1111.GSC";
constexpr const char* kNoticeEntry = "QHER4707.GSE";
constexpr const char* kNoticeBody = "DBER4707.GSE";

// A recipient with the status that earlier delivery attempts are taken to have left on it, so that
// no delivery has to run here.
struct Failure {
    const char* user;
    const char* host;
    std::uint16_t status;
};

class NoticesTest : public SpoolWriterTest {
  protected:
    void SetUp() override {
        SpoolWriterTest::SetUp();
        program_settings.program = Program::agent;
        write_dos(in_spool(kFailedBody), expected("notices/failed.body"));
    }

    // Inserts all recipients first and sets the statuses afterwards, because insert_recipient
    // takes no status and puts the record at its sorted place. The record is therefore found again
    // by user and host.
    void fill(const std::vector<Failure>& failures) {
        for (const Failure& f : failures)
            ASSERT_EQ(insert_recipient(f.user, f.host, list_), 1);
        // The tail is a closing record that holds no recipient, so walks over the list stop before
        // it.
        for (recipient_record* r = list_.first; r != list_.tail; r = r->next)
            for (const Failure& f : failures)
                if (r->user == f.user && r->host == f.host) r->status = f.status;
    }

    std::set<std::string> remaining() {
        std::set<std::string> out;
        for (recipient_record* r = list_.first; r != list_.tail; r = r->next)
            out.insert(r->user + "@" + r->host + "/" + std::to_string(r->status));
        return out;
    }

    recipient_list list_;
};

// The four statuses refused, unresolved, local_failed and failed are final and go into the notice.
// Eve's direct_failed (4) and hal's remote (1) can still be tried, so those two must survive the
// call.
const std::vector<Failure> kMixed = {
    {"bob", "remote.test", status_refused},
    {"carol", "far.test", status_unresolved},
    {"dave", "mail.example.test", status_local_failed},
    {"eve", "slow.test", status_direct_failed},
    {"gus", "zz.test", status_failed},
    {"hal", "fine.test", status_remote},
};

TEST_F(NoticesTest, OneNoticeReportsEveryFinalFailureInListOrder) {
    fill(kMixed);
    // The reported records are unlinked during the call, so the caller must go on with the
    // returned record and not with a first pointer it held before.
    recipient_record* first =
        write_notices(in_spool(kFailedBody), "<sam@sender.test> SIZE=1200", list_);
    EXPECT_EQ(read_dos(in_spool(kNoticeBody)), expected("notices/four_failures.body"));
    EXPECT_EQ(read_dos(in_spool(kNoticeEntry)), expected("notices/four_failures.entry"));
    // Only what is retried stays, with its status; the notice's lock is gone.
    EXPECT_EQ(first, list_.first);
    EXPECT_EQ(remaining(), (std::set<std::string>{"eve@slow.test/4", "hal@fine.test/1"}));
    // Records ahead of eve have been removed, and a prev still pointing at one of them would lead
    // a backward walk out of the list.
    EXPECT_EQ(first->prev, nullptr);
    EXPECT_FALSE(plat::file_exists(lock_file_name(in_spool(kNoticeEntry))));
}

// The notice goes to the one reverse path only: parameters, a source route or a second
// address in the sender text never add recipients.
TEST_F(NoticesTest, NoticeGoesToTheReversePathAlone) {
    // A source route is cut up to its colon, parameters are dropped, and what follows the first
    // closed path is ignored, so each of the three texts comes down to sam alone.
    struct {
        const char* sender;
        const char* to_line;
    } const cases[] = {
        {"<@relay.test,@hop.test:sam@sender.test>", "To:       <sam@sender.test>\r\n"},
        {"sam@sender.test SIZE=5", "To:       <sam@sender.test>\r\n"},
        {"<sam@sender.test>,<everyone@mail.example.test>", "To:       <sam@sender.test>\r\n"},
    };
    // The notices of earlier rounds stay in the spool, so the number rises by one each round and
    // is written in hex: 4707, 4708, 4709.
    unsigned number = 0x4707;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender);
        // A new list is needed for each sender, since write_notices takes the refused bob out of
        // the one it is given.
        recipient_list list;
        ASSERT_EQ(insert_recipient("bob", "remote.test", list), 1);
        list.first->status = status_refused;
        write_notices(in_spool(kFailedBody), c.sender, list);
        char name[16];
        std::snprintf(name, sizeof name, "%04X.GSE", number++);
        // Comparing the whole entry rules out a second R line. The empty path in S<> keeps a
        // notice that itself fails from causing another one.
        EXPECT_EQ(read_dos(in_spool(std::string("QHER") + name)),
                  "Q" + in_spool(std::string("DBER") + name) + "\r\nS<>\r\nR<sam@sender.test>\r\n");
        EXPECT_NE(read_dos(in_spool(std::string("DBER") + name)).find(c.to_line),
                  std::string::npos);
    }
}

TEST_F(NoticesTest, TwoNoticesInOneSecondAreTwoPairs) {
    fill({{"bob", "remote.test", status_refused}});
    write_notices(in_spool(kFailedBody), "<sam@sender.test>", list_);
    recipient_list other;
    ASSERT_EQ(insert_recipient("amy", "gone.test", other), 1);
    other.first->status = status_refused;
    // The second call finds number 4707 in use and must move on to 4708.
    write_notices(in_spool(kFailedBody), "<tom@sender.test>", other);
    // The first body is read only after the second notice was written, so an overwritten pair
    // would show up here as a missing bob.
    std::string first = read_dos(in_spool(kNoticeBody));
    std::string second = read_dos(in_spool("DBER4708.GSE"));
    EXPECT_NE(first.find("Unknown user: bob@remote.test"), std::string::npos);
    EXPECT_NE(second.find("Unknown user: amy@gone.test"), std::string::npos);
    EXPECT_EQ(read_dos(in_spool("QHER4708.GSE")), "Q" + in_spool("DBER4708.GSE") +
                                                      "\r\nS<>\r\n"
                                                      "R<tom@sender.test>\r\n");
}

TEST_F(NoticesTest, NoNoticeAboutANotice) {
    // The first sender is the empty path that notices carry themselves; postmaster counts with or
    // without a host and in either case, and an empty text is treated the same way.
    for (const char* sender : {"<>", "<postmaster@MAIL.example.test>", "<Postmaster>", ""}) {
        SCOPED_TRACE(sender);
        recipient_list list;
        ASSERT_EQ(insert_recipient("bob", "remote.test", list), 1);
        ASSERT_EQ(insert_recipient("eve", "slow.test", list), 1);
        list.first->status = status_refused;  // bob sorts first
        // Bob leaves the list although nobody is told, as a final failure would otherwise come up
        // again in the next run. The log line below records it instead, and eve stays to be
        // retried.
        recipient_record* first = write_notices(in_spool(kFailedBody), sender, list);
        ASSERT_NE(first, list.tail);
        EXPECT_EQ(first->user, "eve");
        EXPECT_EQ(first->next, list.tail);
        std::vector<std::string> names = spool_names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "QHER4707.GSE"), 0);
        EXPECT_NE(syslog().find(std::string("[E] undeliverable bob@remote.test from ") + sender +
                                ", no notice sent"),
                  std::string::npos)
            << syslog();
    }
}

TEST_F(NoticesTest, NothingToReportWritesNothing) {
    fill({{"eve", "slow.test", status_direct_failed}, {"hal", "fine.test", status_remote}});
    // Comparing the complete list of names also catches a stray lock or a half-written body, not
    // just a finished notice.
    std::vector<std::string> before = spool_names();
    write_notices(in_spool(kFailedBody), "<sam@sender.test>", list_);
    EXPECT_EQ(spool_names(), before);
    EXPECT_EQ(remaining(), (std::set<std::string>{"eve@slow.test/4", "hal@fine.test/1"}));
}

TEST_F(NoticesTest, GoneFailedMessageLeavesLinesAndSentence) {
    fill({{"bob", "remote.test", status_refused}});
    // No file of this name was put in the spool, so there is nothing to copy, but the failure can
    // still be reported.
    write_notices(in_spool("DBDYGONE.GSC"), "<sam@sender.test>", list_);
    // The first part ends after the sentence; the delivery-status part follows it.
    EXPECT_NE(
        read_dos(in_spool(kNoticeBody))
            .find("charset=us-ascii\r\n\r\nUnknown user: bob@remote.test"
                  "\r\n\r\nOriginal message follows.\r\n\r\n\r\n--KORVO-REPORT-DBER4707.GSE\r\n"
                  "Content-Type: message/delivery-status\r\n"),
        std::string::npos);
    // The notice counts as sent even without the copy, so bob is not kept for a second report.
    EXPECT_TRUE(list_.empty());
}

TEST_F(NoticesTest, FailedMessageThatCannotBeReadLeavesNoNoticeAndKeepsTheFailures) {
    // The body opens but every read fails (it is a directory): no cut-off copy is sent as
    // complete; the failures stay for the next run.
    ASSERT_TRUE(plat::make_dir(in_spool("DBDYUNRD.GSC")));
    fill({{"bob", "remote.test", status_refused}});
    write_notices(in_spool("DBDYUNRD.GSC"), "<sam@sender.test>", list_);
    // By the time the read fails the notice body may have been begun, so it must not be left in
    // the spool.
    EXPECT_FALSE(plat::file_exists(in_spool(kNoticeBody)));
    // The record may go only once its notice is complete; dropped earlier, the failure would never
    // reach the sender.
    EXPECT_FALSE(list_.empty());
}

}  // namespace
}  // namespace korvo::test
