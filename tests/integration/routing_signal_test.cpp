// korvod1 as a real process delivering into local mailboxes while a mail reader stand-in runs
// in this process: the new-mail signal crosses from the agent to the "KORVO" window, once per
// delivered recipient, and a mailbox held by another program's lock stays queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mail_reader.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using korvo_test::crlf;
using korvo_test::MailTree;
using korvo_test::Process;
using korvo_test::read_file;

class RoutingSignalTest : public ::testing::Test {
  protected:
    void SetUp() override { tree.hosts({"127.0.0.1 korvo.test"}); }
    std::string queue(const std::vector<std::string>& rcpts) {
        std::string text = "Q" + tree.spool_dos() + "\\D0050001.SMD\nS<joe@far.test>\n";
        for (const std::string& r : rcpts)
            text += "R" + r + "\n";
        korvo_test::write_file(tree.spool() + "/Q0050001.SMD", crlf(text));
        korvo_test::write_file(tree.spool() + "/D0050001.SMD", crlf("Subject: x\n\nhello\n"));
        return tree.spool_dos() + "\\Q0050001.SMD";
    }
    int run_agent(const std::string& entry) {
        Process agent("korvod1", {entry}, tree.env({{"KORVO_HOSTNAME", "korvo.test"}}));
        EXPECT_TRUE(agent.wait_exit(30s));
        return agent.exit_code();
    }
    MailTree tree{{"alice", "bob"}};
};

TEST_F(RoutingSignalTest, EachLocalDeliveryTellsTheRunningMailReader) {
    korvo_test::MailReader reader;
    ASSERT_TRUE(reader.exists());
    EXPECT_EQ(run_agent(queue({"<alice@localhost>", "<bob@korvo.test>", "<carol@localhost>"})), 0);
    EXPECT_TRUE(korvo_test::wait_until(
        [&] {
            reader.pump(10);
            return reader.commands().size() >= 2;
        },
        5s));
    using Command = std::pair<plat::WPARAM, plat::LPARAM>;
    EXPECT_EQ(reader.commands(), (std::vector<Command>{{11111, 0}, {11111, 0}}));
    EXPECT_NE(read_file(tree.user_dir("alice") + "/main.mbx").find("hello"), std::string::npos);
    EXPECT_NE(read_file(tree.user_dir("bob") + "/main.mbx").find("hello"), std::string::npos);
}

TEST_F(RoutingSignalTest, HeldMailboxStaysQueuedWithoutANotice) {
    // A fresh lock file of another program on alice's main mailbox.
    korvo_test::write_file(tree.user_dir("alice") + "/main.~bx", "held\r\n");
    const std::string entry = queue({"<alice@localhost>", "<bob@localhost>"});
    EXPECT_EQ(run_agent(entry), 0);
    const std::string rest = read_file(tree.spool() + "/Q0050001.SMD");
    EXPECT_NE(rest.find("T1\r\n"), std::string::npos) << rest;
    EXPECT_NE(rest.find("R<alice@localhost>\r\n"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("R<bob@localhost>"), std::string::npos) << rest;
    EXPECT_NE(read_file(tree.syslog()).find("lock failed"), std::string::npos);
    for (const std::string& name : korvo_test::list_dir(tree.spool())) {
        EXPECT_NE(name.substr(0, 4), "DBER") << "a notice was written";
    }
}

}  // namespace
