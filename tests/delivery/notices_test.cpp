// Undeliverable-mail notices: the notice pair byte for byte (four failure lines in list
// order, the copy with ">From " quoting at line starts only), which records leave the list,
// two notices in one second, the notice-loop guard, and a failed message that is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "delivery/notices.h"
#include "delivery/recipients.h"
#include "spool_fixture.h"

namespace korvo::test {
namespace {

constexpr const char* kFailedBody = "C:\\MAIL\\SPOOL\\DBDY1111.GSC";
constexpr const char* kNoticeEntry = "C:\\MAIL\\SPOOL\\QHER4707.GSE";
constexpr const char* kNoticeBody = "C:\\MAIL\\SPOOL\\DBER4707.GSE";

struct Failure {
    const char* user;
    const char* host;
    std::uint16_t status;
};

class NoticesTest : public SpoolTest {
  protected:
    void SetUp() override {
        SpoolTest::SetUp();
        program_settings.program = Program::agent;
        write_dos(kFailedBody, expected("notices/failed.body"));
    }

    void fill(const std::vector<Failure>& failures) {
        for (const Failure& f : failures)
            ASSERT_EQ(insert_recipient(f.user, f.host, list_), 1);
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

    std::set<std::string> spool_names() {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root_ + "/mail/spool"))
            out.insert(e.path().filename().string());
        return out;
    }

    recipient_list list_;
};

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
    recipient_record* first = write_notices(kFailedBody, "<sam@sender.test> SIZE=1200", list_);
    EXPECT_EQ(read_dos(kNoticeBody), expected("notices/four_failures.body"));
    EXPECT_EQ(read_dos(kNoticeEntry), expected("notices/four_failures.entry"));
    // Only what is retried stays, with its status; the notice's lock is gone.
    EXPECT_EQ(first, list_.first);
    EXPECT_EQ(remaining(), (std::set<std::string>{"eve@slow.test/4", "hal@fine.test/1"}));
    EXPECT_EQ(first->prev, nullptr);
    EXPECT_FALSE(plat::file_exists(lock_file_name(kNoticeEntry)));
}

TEST_F(NoticesTest, TwoNoticesInOneSecondAreTwoPairs) {
    fill({{"bob", "remote.test", status_refused}});
    write_notices(kFailedBody, "<sam@sender.test>", list_);
    recipient_list other;
    ASSERT_EQ(insert_recipient("amy", "gone.test", other), 1);
    other.first->status = status_refused;
    write_notices(kFailedBody, "<tom@sender.test>", other);
    std::string first = read_dos(kNoticeBody);
    std::string second = read_dos("C:\\MAIL\\SPOOL\\DBER4708.GSE");
    EXPECT_NE(first.find("Unknown user: bob@remote.test"), std::string::npos);
    EXPECT_NE(second.find("Unknown user: amy@gone.test"), std::string::npos);
    EXPECT_EQ(read_dos("C:\\MAIL\\SPOOL\\QHER4708.GSE"),
              "QC:\\MAIL\\SPOOL\\DBER4708.GSE\r\nS<postmaster@mail.example.test>\r\n"
              "R<tom@sender.test>\r\n");
}

TEST_F(NoticesTest, NoNoticeAboutANotice) {
    for (const char* sender : {"<>", "<postmaster@MAIL.example.test>", "<Postmaster>", ""}) {
        SCOPED_TRACE(sender);
        recipient_list list;
        ASSERT_EQ(insert_recipient("bob", "remote.test", list), 1);
        ASSERT_EQ(insert_recipient("eve", "slow.test", list), 1);
        list.first->status = status_refused;  // bob sorts first
        recipient_record* first = write_notices(kFailedBody, sender, list);
        ASSERT_NE(first, list.tail);
        EXPECT_EQ(first->user, "eve");
        EXPECT_EQ(first->next, list.tail);
        EXPECT_EQ(spool_names().count("QHER4707.GSE"), 0u);
        EXPECT_NE(syslog().find(std::string("[E] undeliverable bob@remote.test from ") + sender +
                                ", no notice sent"),
                  std::string::npos)
            << syslog();
    }
}

TEST_F(NoticesTest, NothingToReportWritesNothing) {
    fill({{"eve", "slow.test", status_direct_failed}, {"hal", "fine.test", status_remote}});
    std::set<std::string> before = spool_names();
    write_notices(kFailedBody, "<sam@sender.test>", list_);
    EXPECT_EQ(spool_names(), before);
    EXPECT_EQ(remaining(), (std::set<std::string>{"eve@slow.test/4", "hal@fine.test/1"}));
}

TEST_F(NoticesTest, GoneFailedMessageLeavesLinesAndSentence) {
    fill({{"bob", "remote.test", status_refused}});
    write_notices("C:\\MAIL\\SPOOL\\DBDYGONE.GSC", "<sam@sender.test>", list_);
    EXPECT_TRUE(read_dos(kNoticeBody)
                    .ends_with("X-Mailer: <KORVO v1.07.24>\r\n\r\nUnknown user: bob@remote.test"
                               "\r\n\r\nOriginal message follows.\r\n\r\n"));
    EXPECT_TRUE(list_.empty());
}

}  // namespace
}  // namespace korvo::test
