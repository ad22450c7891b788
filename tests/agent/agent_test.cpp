// The agent shell in-process: the command-line forms, and the main window procedure's
// commands (entry by number, the 8001 pointer check, scan end), the reply timer and closing.
#include <gtest/gtest.h>

#include <string>

#include "agent/agent.h"
#include "common/config.h"
#include "common/console.h"
#include "common/lock.h"
#include "delivery/engine.h"
#include "platform/event.h"
#include "tests/support/support.h"

namespace {

using korvo::agent::Job;
using korvo::agent::parse_command_line;
using korvo_test::crlf;
using korvo_test::read_file;

// An empty line or a free-standing -qr means a scan, wherever the -qr stands. Other texts that
// begin with a dash are bad options, and what remains is the path of one entry.
TEST(AgentCommandLine, Forms) {
    struct Case {
        const char* line;
        Job job;
    };
    const Case cases[] = {
        {"", Job::scan},
        {"-qr", Job::scan},  // three characters
        {"-qr -x", Job::scan},
        {"x -qr y", Job::scan},
        {"abc", Job::single_entry},  // short texts are paths like any other
        {"-q", Job::bad_option},
        {"-qrx", Job::bad_option},  // no blank after -qr
        {"--bogus", Job::bad_option},
        {"C:\\MAIL\\SPOOL\\Q0050001.SMD", Job::single_entry},
        {"/spool dir/QHDR0001.GSC", Job::single_entry},
    };
    for (const Case& c : cases) {
        auto job = parse_command_line(c.line);
        EXPECT_EQ(job.job, c.job) << c.line;
        // For these two jobs path must hold the whole line unchanged, so a path with a blank in it
        // is not split. For a scan the path is left unchecked.
        if (c.job == Job::single_entry || c.job == Job::bad_option) {
            EXPECT_EQ(job.path, c.line);
        }
    }
}

// Gives each test a real agent window on a fresh mail tree. The engine, console and agent state
// are globals, so they are reset around each test to keep one from affecting the next.
class AgentWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        korvo::engine = korvo::EngineState{};
        korvo::agent::state.job_path.clear();
        plat::WindowSpec desc;
        desc.class_name = korvo::agent::kClassName;
        // Counts WM_CLOSE before handing the message on, so a test can tell that no close was even
        // attempted. The lambda holds this, so messages may reach the window only while the
        // fixture lives.
        desc.proc = [this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
            if (m == plat::WM_CLOSE) ++closes;
            return korvo::agent::WNDPROC(h, m, w, l);
        };
        window = plat::create_window(desc);
        plat::set_main_window(window);
    }
    void TearDown() override {
        korvo::lock_release(0);
        korvo::console_clear();
        plat::reset_event_layer();
    }
    // Delivers posted messages until none is left. What send_message does needs no draining, but a
    // close that the agent posts does.
    void drain() {
        while (plat::pump_once(0)) {
        }
    }
    korvo_test::MailTree tree;
    plat::HWND window = 0;
    int closes = 0;
};

// Nothing is sent here: creating the window in SetUp must be enough to fill the configuration.
TEST_F(AgentWindowTest, CreateReadsTheConfiguration) {
    EXPECT_EQ(korvo::mail_config.program_tag, "NSD");
    EXPECT_EQ(korvo::mail_config.spool_dir, tree.spool_dos());
    EXPECT_EQ(korvo::program_settings.program, korvo::Program::agent);
}

TEST_F(AgentWindowTest, EntryByNumberIsProcessedAndTheWindowStays) {
    const std::string body = tree.spool_dos() + "\\DBDY002A.GSD";
    korvo_test::write_file(tree.spool() + "/DBDY002A.GSD", "x\r\n");
    korvo_test::write_file(tree.spool() + "/QHDR002A.GSD",
                           crlf("Q" + body + "\nS<joe@far.test>\n"));
    // The entry's number travels in lp and appears in the file name as four hex digits: 0x2A gives
    // QHDR002A.
    plat::send_message(window, plat::WM_COMMAND, korvo::agent::kCmdProcessNumber, 0x2A);
    drain();
    EXPECT_FALSE(korvo_test::exists(tree.spool() + "/QHDR002A.GSD"));
    EXPECT_TRUE(plat::is_window(window));
    // Checked after drain(), so a close that was merely posted would have been counted too.
    EXPECT_EQ(closes, 0);
}

TEST_F(AgentWindowTest, PathCommandTakesOnlyTheAgentsOwnPointer) {
    korvo_test::write_file(tree.spool() + "/Q0050001.SMD",
                           crlf("Q" + tree.spool_dos() + "\\D0050001.SMD\nS<a@b>\n"));
    // The command is accepted by the address of this string, and the string names the entry, so it
    // is set before either send.
    korvo::agent::state.job_path = tree.spool_dos() + "\\Q0050001.SMD";
    // A number posted by another program is no pointer here: nothing is processed.
    plat::send_message(window, plat::WM_COMMAND, korvo::agent::kCmdProcessPath, 12345);
    EXPECT_TRUE(korvo_test::exists(tree.spool() + "/Q0050001.SMD"));
    plat::send_message(window, plat::WM_COMMAND, korvo::agent::kCmdProcessPath,
                       reinterpret_cast<plat::LPARAM>(&korvo::agent::state.job_path));
    // Holds before drain(): the entry is processed inside send_message, while the window goes only
    // once the queue has been emptied.
    EXPECT_FALSE(korvo_test::exists(tree.spool() + "/Q0050001.SMD"));
    drain();
    EXPECT_FALSE(plat::is_window(window));  // each 8001 ends the program
}

// The spool is not empty, but neither file is a Q entry, so the scan has nothing to do and must
// close without logging "finished".
TEST_F(AgentWindowTest, ScanOfASpoolWithoutEntriesCloses) {
    korvo_test::write_file(tree.spool() + "/D0050001.SMD", "x\r\n");
    korvo_test::write_file(tree.spool() + "/_0050001.~MD", "1\r\n");
    plat::post_message(window, plat::WM_COMMAND, korvo::agent::kCmdScan, 0);
    drain();
    EXPECT_FALSE(plat::is_window(window));
    EXPECT_EQ(read_file(tree.syslog()).find("finished"), std::string::npos);
}

TEST_F(AgentWindowTest, ReplyTimerCountsDownAndStopsItself) {
    korvo::engine.reply_timer = korvo::kReplyTimerTicks;
    // A real timer is set so that the kill_timer check at the end means something; without one it
    // would return false in any case.
    plat::set_timer(window, korvo::kReplyTimerId, korvo::kReplyTimerPeriodMs);
    // The ticks are sent by hand, so the test does not wait for real periods. Each takes one off
    // reply_timer, and the last brings it to zero.
    for (int i = 0; i < korvo::kReplyTimerTicks; ++i)
        plat::send_message(window, plat::WM_TIMER, korvo::kReplyTimerId, 0);
    EXPECT_EQ(korvo::engine.reply_timer, 0);
    // No blocking call was waiting: nothing is cancelled or logged.
    EXPECT_FALSE(korvo::engine.abort_flag);
    EXPECT_EQ(read_file(tree.syslog()).find("cancelled"), std::string::npos);
    EXPECT_FALSE(plat::kill_timer(window, korvo::kReplyTimerId));  // already killed
}

TEST_F(AgentWindowTest, CloseCommandEndsTheProgram) {
    // Gives the console a line to lose, so that finding it empty later proves it was cleared.
    korvo::console_append(window, "a line");
    plat::send_message(window, plat::WM_COMMAND, korvo::agent::kCmdClose, 0);
    drain();
    EXPECT_FALSE(plat::is_window(window));
    EXPECT_TRUE(korvo::console.lines.empty());
    plat::MSG msg;
    bool quit = false;
    // The quit message must still be queued after drain(). Passing true takes each message off the
    // queue, which lets the loop end.
    while (plat::peek_message(msg, true))
        if (msg.message == plat::WM_QUIT) quit = true;
    EXPECT_TRUE(quit);
}

}  // namespace
