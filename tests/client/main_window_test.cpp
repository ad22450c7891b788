// The main window's commands in-process: Process One with and without a network, its input
// prompt keeping the last text, the send-file command without a To address, closing.
#include <gtest/gtest.h>

#include <string>

#include "client/command_line.h"
#include "client/main_window.h"
#include "client/state.h"
#include "client/windows.h"
#include "delivery/engine.h"
#include "platform/event.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "resources/resources.h"
#include "tests/support/support.h"

namespace {

using namespace korvo::client;
using korvo_test::crlf;
using korvo_test::read_file;
using korvo_test::write_file;

// Drives the client's main window in-process by sending it the messages a user's commands and
// timers would produce. SetUp builds a mail tree for alice and bob, resets the global client and
// engine state and creates a window on the client's own procedure. Commands go in through
// send_message, and dialogs are answered by scripts pushed beforehand. Results are read from the
// recorded message boxes, the global state, and the spool and mailbox files.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The key has to be in the INI before tree.load reads the settings; set later, the client
        // would not start as alice.
        tree.ini("_MAIL", "USERID", "alice");
        tree.load("GSC");
        plat::reset_event_layer();
        plat::headless::clear_scripts();
        plat::set_resources(&korvo::client_resources());
        reset_client_state();
        set_command_mode(false);
        // The engine is a global. Replacing it whole keeps a network_absent or reply_timer set by
        // one test from reaching the next.
        korvo::engine = korvo::EngineState{};
        plat::WindowSpec desc;
        desc.class_name = kMainClass;
        desc.title = kMainTitle;
        desc.proc = WNDPROC;
        window = plat::create_window(desc);
        ASSERT_NE(window, 0u);
        plat::set_main_window(window);
    }
    void TearDown() override {
        plat::headless::clear_scripts();
        plat::reset_event_layer();
    }
    // The text travels as a raw pointer in LPARAM, so the caller's string must stay alive during
    // the call. Without text the LPARAM is 0.
    void command(plat::UINT id, const std::string* text = nullptr) {
        plat::send_message(window, plat::WM_COMMAND, id, reinterpret_cast<plat::LPARAM>(text));
    }
    // Writes one queued message: a body file and a header whose Q line names that body by its DOS
    // path, with S for the sender and R for the recipient. Returns the DOS path of the header, the
    // form the prompt takes. Calling it again puts the same two files back after a run has
    // consumed them.
    std::string entry() {
        write_file(tree.spool() + "/DBDY0001.GSC", crlf("Subject: one\n\nbody one\n"));
        write_file(tree.spool() + "/QHDR0001.GSC", crlf("Q" + tree.spool_dos() +
                                                        "\\DBDY0001.GSC\nS<alice@localhost>\n"
                                                        "R<bob@localhost>\n"));
        return tree.spool_dos() + "\\QHDR0001.GSC";
    }
    korvo_test::MailTree tree{{"alice", "bob"}};
    plat::HWND window = 0;
};

TEST_F(MainWindow, ProcessOneRefusesWithoutNetwork) {
    korvo::engine.network_absent = true;
    bool prompted = false;
    // The script only records that the prompt opened. The refusal must come before any question,
    // so the flag has to stay false.
    plat::headless::push_dialog_script("DLG_INPUT", [&](plat::HWND) { prompted = true; });
    command(kCmdProcessOne);
    EXPECT_FALSE(prompted);
    ASSERT_FALSE(plat::headless::message_boxes().empty());
    EXPECT_EQ(plat::headless::message_boxes().back().text, "No network loaded.");
    EXPECT_EQ(plat::headless::message_boxes().back().caption, "KORVO");
}

TEST_F(MainWindow, ProcessOneRunsTheEnteredEntryAndRemembersIt) {
    std::string path = entry();
    plat::headless::push_dialog_script("DLG_INPUT", [&](plat::HWND dlg) {
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 5610), "Enter filename:");
        // The field starts empty because SetUp reset the remembered input.
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 5620), "");
        plat::set_dlg_item_text(dlg, 5620, path);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    // Prompt and delivery both finish inside this call; the mailbox is read right after it without
    // pumping messages.
    command(kCmdProcessOne);
    EXPECT_NE(read_file(tree.user_dir("bob") + "/main.mbx").find("body one"), std::string::npos);
    EXPECT_FALSE(korvo_test::exists(tree.spool() + "/QHDR0001.GSC"));

    // The next prompt offers the same text; Cancel processes nothing.
    entry();
    std::string shown;
    plat::headless::push_dialog_script("DLG_INPUT", [&](plat::HWND dlg) {
        shown = plat::get_dlg_item_text(dlg, 5620);
        // The text is changed before Cancel so that the checks below can tell a discarded edit
        // from a stored one: last_input must still be the first path.
        plat::set_dlg_item_text(dlg, 5620, "something else");
        plat::headless::press_button(dlg, plat::IDCANCEL);
    });
    command(kCmdProcessOne);
    EXPECT_EQ(shown, path);
    EXPECT_EQ(client_state.last_input, path);
    EXPECT_TRUE(korvo_test::exists(tree.spool() + "/QHDR0001.GSC"));
}

TEST_F(MainWindow, SendFileWithoutToAddressQueuesNothingAndEndsTheJob) {
    set_command_mode(true);
    write_file(tree.root() + "/note.txt", "text\r\n");
    std::string line = "-s subject only -f \"" + tree.root() + "/note.txt\"";
    command(kCmdSendFile, &line);
    // An unquoted subject runs up to the next switch and keeps the space before it, hence the
    // trailing blank. The quoted subject in the compose test has none.
    EXPECT_EQ(message_fields.subject, "subject only ");
    EXPECT_EQ(message_fields.include_path, tree.root() + "/note.txt");
    // In command mode the window closes even though nothing was sent, so a job with missing
    // arguments does not leave the client open.
    EXPECT_FALSE(plat::is_window(window));
    // Queue headers are the spool files whose names begin with Q, so no such name means nothing
    // was queued.
    for (const std::string& n : korvo_test::list_dir(tree.spool()))
        EXPECT_NE(n[0], 'Q') << n;
}

TEST_F(MainWindow, ComposeJobSendsWhatTheWindowHandsOverThenEnds) {
    set_command_mode(true);
    write_file(tree.root() + "/note.txt", "included text\r\n");
    std::string line = "-t bob -s \"With file\" -i \"" + tree.root() + "/note.txt\"";
    compose_fields seen;
    // The script takes the place of the compose window. It copies the fields as handed over, then
    // edits the body as a user would; returning true lets the message be sent.
    set_compose_script([&](compose_fields& fields) {
        seen = fields;
        fields.body += "and a line typed by the user\r\n";
        return true;
    });
    command(kCmdCompose, &line);
    // The script refers to the local variable seen, so it is removed before that variable goes out
    // of scope.
    set_compose_script(nullptr);
    EXPECT_EQ(seen.to, "bob");
    EXPECT_EQ(seen.subject, "With file");
    // The file given with -i is already in the body when the window gets it, so the line added by
    // the script follows it in the mailbox.
    EXPECT_EQ(seen.body, "included text\r\n");
    // The posted send runs the new entry; the job then closes the main window.
    for (int i = 0; i < 1000 && plat::is_window(window); ++i)
        plat::pump_once(10);
    EXPECT_FALSE(plat::is_window(window));
    std::string box = read_file(tree.user_dir("bob") + "/main.mbx");
    EXPECT_NE(box.find("Subject:  With file"), std::string::npos) << box;
    EXPECT_NE(box.find("included text\nand a line typed by the user\n"), std::string::npos)
        << box;
}

TEST_F(MainWindow, ReplyTimerTicksReachTheEngine) {
    // Starting at 2 lets one tick show as 1 without the countdown reaching zero. The second
    // message carries another timer id and must leave the 1 alone.
    korvo::engine.reply_timer = 2;
    plat::send_message(window, plat::WM_TIMER, korvo::kReplyTimerId, 0);
    EXPECT_EQ(korvo::engine.reply_timer, 1);
    plat::send_message(window, plat::WM_TIMER, korvo::kReplyTimerId + 1, 0);  // another timer
    EXPECT_EQ(korvo::engine.reply_timer, 1);
}

TEST_F(MainWindow, ProcessAllOnEmptySpoolLogsAndClosesWhenAsked) {
    // With this flag set the window closes after the run even when there was nothing to process.
    client_state.exit_after_run = true;
    command(kCmdProcessAll);
    EXPECT_NE(read_file(tree.syslog()).find("outbound queue is empty"), std::string::npos);
    EXPECT_FALSE(plat::is_window(window));
    plat::MSG msg;
    // get_message returns false for the quit message, whose wParam is the exit code, here 0.
    EXPECT_FALSE(plat::get_message(msg));  // the quit message
    EXPECT_EQ(msg.wParam, 0u);
}

}  // namespace
