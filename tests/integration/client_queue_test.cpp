// korvo1's spool-wide queue commands and its other command-line jobs, run as a real process
// on a temporary mail tree: "-qr " works server, client and notice entries in one pass and
// ends; on an empty spool it says so and ends; "-sq " lists every entry and stays open; a
// queue entry path is processed and the program ends.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using korvo_test::crlf;
using korvo_test::exists;
using korvo_test::read_file;
using korvo_test::write_file;

class ClientQueues : public ::testing::Test {
  protected:
    void SetUp() override { tree.ini("_MAIL", "USERID", "alice"); }

    // Writes a pair: the entry (Q, S, R lines) and its body file.
    void pair(const std::string& entry, const std::string& body, const std::string& to,
              const std::string& subject) {
        write_file(tree.spool() + "/" + body,
                   crlf("From: alice@localhost\nTo: " + to + "\nSubject: " + subject +
                        "\n\ntext of " + subject + "\n"));
        write_file(tree.spool() + "/" + entry,
                   crlf("Q" + tree.spool_dos() + "\\" + body + "\nS<alice@localhost>\nR<" + to +
                        "@localhost>\n"));
    }
    std::vector<std::string> pairs_left() {
        std::vector<std::string> left;
        for (const std::string& n : korvo_test::list_dir(tree.spool()))
            if (n[0] == 'Q' || n[0] == 'D') left.push_back(n);
        return left;
    }
    std::string mailbox(const std::string& user) {
        return read_file(tree.user_dir(user) + "/main.mbx");
    }
    korvo_test::Env env() { return tree.env({{"KORVO_CONSOLE", "stdout"}}); }
    korvo_test::MailTree tree{{"alice", "joe", "ann", "bob"}};
};

TEST_F(ClientQueues, ProcessAllWorksEveryKindOfEntryAndEnds) {
    pair("Q0050001.SMD", "D0050001.SMD", "joe", "from-server");
    pair("QHDR0002.GSC", "DBDY0002.GSC", "ann", "from-client");
    pair("QHER0003.GSE", "DBER0003.GSE", "bob", "a-notice");
    write_file(tree.spool() + "/_HDR0009.~SC", "lock of nothing\r\n");  // never an entry
    korvo_test::Process client("korvo1", {"-qr", "-x"}, env(), tree.root());
    ASSERT_TRUE(client.wait_exit(30s));
    EXPECT_EQ(client.exit_code(), 0);
    EXPECT_NE(mailbox("joe").find("text of from-server"), std::string::npos);
    EXPECT_NE(mailbox("ann").find("text of from-client"), std::string::npos);
    EXPECT_NE(mailbox("bob").find("text of a-notice"), std::string::npos);
    EXPECT_TRUE(pairs_left().empty());
    std::string out = client.stdout_text();
    EXPECT_NE(out.find(tree.spool_dos() + "\\QHDR0002.GSC"), std::string::npos) << out;
    EXPECT_EQ(out.find("_HDR0009"), std::string::npos) << out;
    EXPECT_EQ(out.find("outbound queue is empty"), std::string::npos) << out;
}

TEST_F(ClientQueues, EmptySpoolIsReportedAndTheProgramEnds) {
    korvo_test::Process client("korvo1", {"-qr", "-x"}, env(), tree.root());
    ASSERT_TRUE(client.wait_exit(30s));
    EXPECT_EQ(client.exit_code(), 0);
    EXPECT_NE(read_file(tree.syslog()).find("outbound queue is empty"), std::string::npos);
}

TEST_F(ClientQueues, ShowQueuesWithoutDisplayListsEntryLinesIndentedOnStdoutAndEnds) {
    write_file(tree.spool() + "/QHDR0007.GSC", crlf("Q" + tree.spool_dos() +
                                                    "\\DBDY0007.GSC\nT2\nS<alice@localhost>\n"
                                                    "R<joe@localhost>\nR<ann@far.test>\n"));
    korvo_test::Process client("korvo1", {"-sq", "-x"}, tree.env(), tree.root());
    std::string expected = tree.spool_dos() + "\\QHDR0007.GSC\n  Q" + tree.spool_dos() +
                           "\\DBDY0007.GSC\n  T2\n  S<alice@localhost>\n  R<joe@localhost>\n"
                           "  R<ann@far.test>\n";
    ASSERT_TRUE(client.wait_exit(20s));  // with no window to look at, the listing ends the job
    EXPECT_EQ(client.exit_code(), 0);
    EXPECT_NE(client.stdout_text().find(expected), std::string::npos) << client.stdout_text();
    EXPECT_TRUE(exists(tree.spool() + "/QHDR0007.GSC"));  // nothing was processed
}

TEST_F(ClientQueues, QueueEntryPathIsProcessedAndTheProgramEnds) {
    pair("QHDR0004.GSC", "DBDY0004.GSC", "joe", "one-entry");
    pair("QHDR0005.GSC", "DBDY0005.GSC", "ann", "left-alone");
    korvo_test::Process client("korvo1", {tree.spool_dos() + "\\QHDR0004.GSC"}, env(), tree.root());
    ASSERT_TRUE(client.wait_exit(30s));
    EXPECT_NE(mailbox("joe").find("text of one-entry"), std::string::npos);
    EXPECT_EQ(mailbox("ann"), "");
    EXPECT_TRUE(exists(tree.spool() + "/QHDR0005.GSC"));
    // "send" in lower case is the path of an entry that does not exist: the program ends.
    korvo_test::Process lower("korvo1", {"send"}, env(), tree.root());
    ASSERT_TRUE(lower.wait_exit(30s));
    EXPECT_TRUE(exists(tree.spool() + "/QHDR0005.GSC"));
}

TEST_F(ClientQueues, WithoutDisplayEveryCommandLineEnds) {
    pair("QHDR0006.GSC", "DBDY0006.GSC", "joe", "waits");
    // A short command line (the interactive mode) and "SEND" need a window: with no display
    // the program says so and ends, leaving the spool alone.
    for (const char* line : {"ab", "SEND"}) {
        korvo_test::Process p("korvo1", {line}, env(), tree.root());
        ASSERT_TRUE(p.wait_exit(20s)) << line;
        EXPECT_EQ(p.exit_code(), 64) << line;
        EXPECT_TRUE(exists(tree.spool() + "/QHDR0006.GSC")) << line;
    }
    // "-qr" without its blank is taken as meant: Process All runs and the program ends.
    korvo_test::Process run("korvo1", {"-qr"}, env(), tree.root());
    ASSERT_TRUE(run.wait_exit(30s));
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_NE(read_file(tree.syslog()).find("QHDR0006.GSC"), std::string::npos);
}

}  // namespace
