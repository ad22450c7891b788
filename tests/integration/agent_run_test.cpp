// korvod1 as a real process on a temporary tree: the spool scan over a mixed spool (entries
// of every writer, bodies, lock files), the command-line forms, a missing entry, the console
// on standard output, and two agents started on one entry while the first waits on a silent
// peer (the second gives the entry up; the first's reply timer cancels the wait).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using korvo_test::crlf;
using korvo_test::Env;
using korvo_test::exists;
using korvo_test::MailTree;
using korvo_test::Process;
using korvo_test::read_file;

// Starts korvod1 as a child process on a temporary spool and judges it from outside, by exit code,
// log text and the files left behind. A test queues entries with pair, runs the program through
// run_agent or a Process of its own, then compares entry_text with rewritten, the exact text an
// entry must have after a given number of runs. The fixture's methods share the tree member, and
// gtest builds a new fixture for each test. Within one test the spool carries over from run to
// run, so run counts in the entries add up.
class AgentRunTest : public ::testing::Test {
  protected:
    void SetUp() override { tree.hosts({"127.0.0.1 korvo.test"}); }
    // Extras are applied last, so a test can override the host name as well as add variables.
    Env env(const Env& extra = {}) {
        Env e = tree.env({{"KORVO_HOSTNAME", "korvo.test"}});
        for (const auto& [k, v] : extra)
            e[k] = v;
        return e;
    }
    // A pair in the spool: entry name, body name, R lines; returns the entry's DOS path.
    std::string pair(const std::string& entry, const std::string& body,
                     const std::vector<std::string>& rcpts) {
        // No T line is written: its absence marks an entry that no run has rewritten yet. An empty
        // rcpts gives an entry with only Q and S.
        std::string text = "Q" + tree.spool_dos() + "\\" + body + "\nS<joe@far.test>\n";
        for (const std::string& r : rcpts)
            text += "R" + r + "\n";
        korvo_test::write_file(tree.spool() + "/" + entry, crlf(text));
        korvo_test::write_file(tree.spool() + "/" + body, crlf("Subject: x\n\nhello\n"));
        return tree.spool_dos() + "\\" + entry;
    }
    std::string entry_text(const std::string& entry) {
        return read_file(tree.spool() + "/" + entry);
    }
    // The comparison is byte for byte, so rcpts must be in the order the agent writes them, not
    // the order they were queued. With runs 2 the line between Q and S is "T2".
    std::string rewritten(const std::string& body, unsigned runs,
                          const std::vector<std::string>& rcpts) {
        std::string text = "Q" + tree.spool_dos() + "\\" + body + "\nT" + std::to_string(runs) +
                           "\nS<joe@far.test>\n";
        for (const std::string& r : rcpts)
            text += "R" + r + "\n";
        return crlf(text);
    }
    int run_agent(const std::vector<std::string>& args, const Env& extra = {}) {
        Process p("korvod1", args, env(extra));
        // Not an ASSERT, because gtest's fatal checks cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(p.wait_exit(30s));
        return p.exit_code();
    }
    // How often the log names this path as a scanned entry.
    int scanned(const std::string& path) {
        std::string log = read_file(tree.syslog());
        // The tag in front and the line end behind keep other messages that mention the path, such
        // as "finished queue process for", from being counted.
        std::string line = " NSD-1 " + path + "\r\n";
        int n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    }
    MailTree tree{{"alice", "bob"}};
};

TEST_F(AgentRunTest, ScanProcessesExactlyTheQueueEntriesInOneRun) {
    const std::string server =
        pair("Q0050A1B.SMD", "D0050A1B.SMD",
             {"<zed@b.invalid> SIZE=10", "<amy@a.invalid>", "<ZED@b.INVALID>"});
    const std::string client = pair("QHDR1234.GSC", "DBDY1234.GSC", {"<x@c.invalid>"});
    const std::string notice = pair("QHER0042.GSE", "DBER0042.GSE", {"<joe@c.invalid>"});
    // Lower-case names must be found too, and an entry without recipients has nothing left to do,
    // so it goes away with its body.
    const std::string empty = pair("qhdr0007.gsc", "dbdy0007.gsc", {});
    korvo_test::write_file(tree.spool() + "/DBDY7777.GSC", "orphan body\r\n");
    korvo_test::write_file(tree.spool() + "/_HDR5555.~SC", "1\r\n");

    EXPECT_EQ(run_agent({"-qr", "-x"}), 0);
    for (const std::string& path : {server, client, notice, empty})
        EXPECT_EQ(scanned(path), 1) << path;
    // Three R lines become two: the zed addresses differ only in case and merge, SIZE=10 is
    // dropped, and amy at a.invalid now comes before zed at b.invalid.
    EXPECT_EQ(entry_text("Q0050A1B.SMD"),
              rewritten("D0050A1B.SMD", 1, {"<amy@a.invalid>", "<zed@b.invalid>"}));
    EXPECT_EQ(entry_text("QHDR1234.GSC"), rewritten("DBDY1234.GSC", 1, {"<x@c.invalid>"}));
    EXPECT_EQ(entry_text("QHER0042.GSE"), rewritten("DBER0042.GSE", 1, {"<joe@c.invalid>"}));
    EXPECT_FALSE(exists(tree.spool() + "/qhdr0007.gsc"));
    EXPECT_FALSE(exists(tree.spool() + "/dbdy0007.gsc"));
    EXPECT_EQ(read_file(tree.spool() + "/DBDY7777.GSC"), "orphan body\r\n");
    EXPECT_TRUE(exists(tree.spool() + "/_HDR5555.~SC"));

    // The second run must read T1 back and write T2.
    EXPECT_EQ(run_agent({"-qr"}), 0);
    EXPECT_EQ(entry_text("QHDR1234.GSC"), rewritten("DBDY1234.GSC", 2, {"<x@c.invalid>"}));
}

// A korvo1 killed while it queued left its pending entry, body and lock: the next queue run
// removes them (and still delivers what is complete).
TEST_F(AgentRunTest, ScanRemovesThePairADeadWriterLeftUnfinished) {
    // This yields the id of a process that has ended. The waitpid matters: an unreaped child would
    // still occupy its process id.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    pair("QHDR1234.GSC", "DBDY1234.GSC", {"<alice>"});
    const std::string spool = tree.spool() + "/";
    korvo_test::write_file(spool + "~QHDR1235.GSC",
                           crlf("Q" + tree.spool_dos() + "\\DBDY1235.GSC\nS<joe@far.test>\n"));
    korvo_test::write_file(spool + "DBDY1235.GSC", crlf("Subject: half\n"));
    // The lock names the final entry QHDR1235.GSC, while the file on disk still has the "~" in
    // front.
    korvo_test::write_file(spool + "_HDR1235.~SC",
                           crlf(std::to_string(child) + "\n" + tree.spool_dos() +
                                "\\QHDR1235.GSC\nThu Dec 24 10:00:00 2026\n"));
    EXPECT_EQ(run_agent({"-qr", "-x"}), 0);
    // The first three go as leftovers; QHDR1234.GSC goes because it was delivered, which the
    // mailbox check below confirms.
    for (const char* name : {"~QHDR1235.GSC", "DBDY1235.GSC", "_HDR1235.~SC", "QHDR1234.GSC"})
        EXPECT_FALSE(exists(spool + name)) << name;
    EXPECT_NE(read_file(tree.user_dir("alice") + "/main.mbx").find("hello"), std::string::npos);
}

TEST_F(AgentRunTest, CommandLineForms) {
    struct Case {
        std::vector<std::string> args;
        bool scans;
    };
    const Case cases[] = {{{}, true}, {{"-qr"}, true}, {{"-qr", "-x"}, true}, {{"ONE"}, false}};
    for (const Case& c : cases) {
        // Writing both pairs afresh on each pass removes the T line of the pass before; otherwise
        // the second pass would find T2 instead of T1.
        const std::string one = pair("Q0010001.SMD", "D0010001.SMD", {"<a@x.invalid>"});
        pair("Q0010002.SMD", "D0010002.SMD", {"<b@x.invalid>"});
        std::vector<std::string> args = c.args;
        // "ONE" is a placeholder, since the entry's path is known only once pair has run.
        if (!c.scans) args = {one};
        EXPECT_EQ(run_agent(args), 0);
        EXPECT_NE(entry_text("Q0010001.SMD").find("\r\nT1\r\n"), std::string::npos);
        EXPECT_EQ(entry_text("Q0010002.SMD").find("\r\nT1\r\n") != std::string::npos, c.scans)
            << (c.args.empty() ? "(empty)" : c.args[0]);
    }
}

TEST_F(AgentRunTest, MissingEntryIsReportedAndTheProgramEnds) {
    const std::string missing = tree.spool_dos() + "\\Q0099999.SMD";
    EXPECT_EQ(run_agent({missing}), 66);  // the job failed: no such entry
    EXPECT_NE(read_file(tree.syslog()).find(" NSD-1 [E] file not found " + missing + "\r\n"),
              std::string::npos);
}

TEST_F(AgentRunTest, EmptySpoolEndsAtOnceAndConsoleGoesToStdout) {
    EXPECT_EQ(run_agent({"-qr"}), 0);
    const std::string entry = pair("Q0020001.SMD", "D0020001.SMD", {"<a@x.invalid>"});
    // Started directly because run_agent gives back only the exit code, and this test needs the
    // output and the process id.
    Process p("korvod1", {"-qr"}, env({{"KORVO_CONSOLE", "stdout"}}));
    ASSERT_TRUE(p.wait_exit(30s));
    EXPECT_NE(p.stdout_text().find(entry + "\nfinished queue process for " + entry + "\n"),
              std::string::npos)
        << p.stdout_text();
    // Every line of this process carries its process id as the owner number.
    char owner[16];
    // The id is left-aligned in five columns. A seven-digit id makes 15 characters, which with the
    // terminating null just fills the buffer.
    std::snprintf(owner, sizeof owner, " %-5d NSD-1 ", p.pid());
    EXPECT_NE(read_file(tree.syslog()).find(owner), std::string::npos);
}

TEST_F(AgentRunTest, MailboxNamesThatNameNoMailboxFileAreUnknownUsers) {
    // Only the last name is usable: bob-notes.txt is delivered to notes.mbx, its extension
    // replaced.
    const std::string entry = pair("Q0040001.SMD", "D0040001.SMD",
                                   {"<bob-..>", "<bob-.>", "<bob-../../x>", "<bob->",
                                    "<bob-.hidden>", "<bob-a\x01>", "<bob-notes.txt>"});
    EXPECT_EQ(run_agent({entry}), 0);
    EXPECT_EQ(korvo_test::list_dir(tree.user_dir("bob")), std::vector<std::string>{"notes.mbx"});
    EXPECT_FALSE(exists(tree.spool() + "/Q0040001.SMD"));
    // The six are reported to the sender as local delivery errors.
    std::string notices;
    for (const std::string& name : korvo_test::list_dir(tree.spool())) {
        // Tests for the prefix DBER, the bodies of error notices; joining them makes it irrelevant
        // how the errors are spread over notices.
        if (name.rfind("DBER", 0) == 0) notices += read_file(tree.spool() + "/" + name);
    }
    for (const char* user : {"bob-..", "bob-.", "bob-../../x", "bob-", "bob-.hidden"})
        EXPECT_NE(notices.find(std::string("Local delivery error: ") + user + "@"),
                  std::string::npos)
            << user << "\n"
            << notices;
}

// A peer that accepts connections (the kernel completes them) and never says a word.
class SilentPeer {
  public:
    explicit SilentPeer(const char* address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        // The port in a is still zero, so the kernel picks a free one and getsockname reads it
        // back. If bind or listen fails, port_ stays 0, which the test checks.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0) {
            socklen_t n = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
            port_ = ntohs(a.sin_port);
        }
    }
    ~SilentPeer() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(AgentRunTest, SecondAgentOnTheSameEntryLeavesItAndTheFirstTimesOut) {
    // Declared before the processes, so it is destroyed after them and keeps listening while they
    // run.
    SilentPeer peer("127.0.0.2");
    ASSERT_NE(peer.port(), 0);
    tree.hosts({"127.0.0.1 korvo.test", "127.0.0.2 remote.test"});
    tree.smtp_port(peer.port());
    const std::string entry = pair("Q0030001.SMD", "D0030001.SMD", {"<joe@remote.test>"});
    const Env slow = {{"KORVO_TIMER_SCALE", "30"}};  // the three-minute reply timer in 6 s

    Process first("korvod1", {entry}, env(slow));
    // The second agent may start only once the first holds the lock. The lock's name comes from
    // the entry's: Q0030001.SMD gives _0030001.~MD.
    ASSERT_TRUE(korvo_test::wait_until([&] { return exists(tree.spool() + "/_0030001.~MD"); }));
    Process second("korvod1", {entry}, env(slow));
    ASSERT_TRUE(second.wait_exit(30s));
    // The second must give up within the first's six-second wait, or this check fails.
    EXPECT_TRUE(first.running());
    ASSERT_TRUE(first.wait_exit(60s));

    const std::string log = read_file(tree.syslog());
    EXPECT_NE(log.find("LCK New lock file " + tree.spool_dos() + "\\_0030001.~MD not removed"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("NSD-1 Timer 20 cancelled blocking call"), std::string::npos) << log;
    // T1 and not T2: the agent that gave up must not count as a run.
    EXPECT_EQ(entry_text("Q0030001.SMD"), rewritten("D0030001.SMD", 1, {"<joe@remote.test>"}));
    EXPECT_FALSE(exists(tree.spool() + "/_0030001.~MD"));
}

}  // namespace
