// The minute countdown, queue runs and the Queue Status listing of korvod, in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "platform/event.h"
#include "platform/profile.h"
#include "server/queue.h"
#include "server/state.h"
#include "tests/support/support.h"

namespace korvo::server {
namespace {

// Runs the queue timer and the status listing in-process and reads the result from the console's
// lines. The fixture builds a mail tree, loads the settings from it and creates a plain window as
// the main window; the tests then put entries into the spool or change the ini file. Server state,
// settings and console are global, so each test starts from a reset.
class QueueStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        reset_server_state();
        // TIMER has to be in the ini file before the settings are read below.
        tree.ini("_SMTP", "TIMER", "30");
        tree.load("SMD");
        read_server_settings();
        plat::WindowSpec desc;
        desc.class_name = "KORVOD-TEST";
        desc.proc = plat::def_window_proc;
        server_state.main_window = plat::create_window(desc);
        plat::set_main_window(server_state.main_window);
        console_clear();
    }
    void TearDown() override {
        console_clear();
        plat::reset_event_layer();
        plat::reset_profile_cache();
    }
    void entry(const std::string& name, const std::string& text) {
        korvo_test::write_file(tree.spool() + "/" + name, korvo_test::crlf(text));
    }
    std::vector<std::string> lines() { return console.lines; }

    korvo_test::MailTree tree{{"alice"}};
};

// The first run comes on the third tick whatever TIMER says; after it the countdown restarts at
// 30, and the fourth tick brings it to 29.
TEST_F(QueueStatus, CountdownRunsTheQueueOnTheThirdTick) {
    std::vector<bool> ran;
    for (int tick = 0; tick < 4; ++tick)
        ran.push_back(queue_timer_tick());
    EXPECT_EQ(ran, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(server_state.queue_countdown, 29);
    const auto shown = lines();
    // Stops the test before the index size() - 2 could wrap below zero.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], "No messages waiting");
    EXPECT_EQ(shown.back(), "queue run 0 msgs");
}

TEST_F(QueueStatus, ListingShowsEveryEntryWithItsLinesEvenWithTheFilterOn) {
    entry("Q0070001.SMD", "QD0070001.SMD\nS<a@b>\nR<alice>\n");
    entry("qhdr0001.gsc", "QDBDY0001.GSC\nS<c@d>\n");
    // A body file in the same directory must be neither listed nor counted.
    entry("D0070001.SMD", "body\n");
    tree.ini("_SMTP", "FILTER", "1");
    // The ini file was already read in SetUp, so the cached copy is dropped before the settings
    // are read again.
    plat::reset_profile_cache();
    read_server_settings();
    server_state.queue_countdown = 7;
    queue_status();
    // Confirms that the filter really was on, since the listing would look the same without it.
    EXPECT_TRUE(program_settings.console_filter);
    const std::string spool = mail_config.spool_dir;
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "0 connections",
                           spool + "\\Q0070001.SMD",
                           "  QD0070001.SMD",
                           "  S<a@b>",
                           "  R<alice>",
                           spool + "\\qhdr0001.gsc",
                           "  QDBDY0001.GSC",
                           "  S<c@d>",
                           "2 msgs in queue",
                           "next queue run in 7 minutes",
                       }));
}

}  // namespace
}  // namespace korvo::server
