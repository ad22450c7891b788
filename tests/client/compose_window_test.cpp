// The compose window's commands, headless: dropped files and the attachments line, the
// attach chooser, Send through DLG_SEND (cancel keeps the window), header fields kept on
// one line, the edit commands of its menu, and the closing rules of a command-line job.
#include <climits>
#include <string>

#include "ui_fixture.h"

namespace korvo_test {
namespace {

using namespace korvo::client;

using ComposeWindow = ClientUiTest;

// Each dropped file goes in front of those before it, so a, b, c come out as c, b, a. The line
// ends each name with a comma and a space, the last one too.
TEST_F(ComposeWindow, DroppedFilesAreListedNewestFirst) {
    ASSERT_NE(open(), 0u);
    std::string a = tree.root() + "/a.txt", b = tree.root() + "/b.bin", c = tree.root() + "/c.txt";
    write_file(a, "a\r\n");
    write_file(b, std::string("\x01\x02\x03", 3));
    write_file(c, "c\r\n");
    plat::headless::drop_files(compose(), {a, b, c});
    drain();
    EXPECT_EQ(attachment_count, 3);
    EXPECT_EQ(text(kIdAttachLine), "+attachments: " + c + ", " + b + ", " + a + ", ");
}

// Three ways out are tried: the Cancel button, the menu command and the close box. The value 0 is
// no command here, it stands for WM_CLOSE with wParam 0. The fixture's TearDown closes with wParam
// 1 instead and queues no answer.
TEST_F(ComposeWindow, CancelAndTheCloseBoxEndACommandLineJobAndDropTheAttachments) {
    for (plat::UINT how : {plat::UINT{kIdCancel}, plat::UINT{kCmdCancelMessage}, plat::UINT{0}}) {
        SCOPED_TRACE(how);
        // Set on each pass, because the SetUp call at the end of the loop turns command mode off
        // again.
        set_command_mode(true);
        ASSERT_NE(open(), 0u);
        write_file(tree.root() + "/a.txt", "a\r\n");
        plat::headless::drop_files(compose(), {tree.root() + "/a.txt"});
        drain();
        ASSERT_EQ(attachment_count, 1);
        // Queued before the close, since the box is answered while the message is still being
        // handled: the checks below follow without a drain.
        plat::headless::push_message_box_answer(plat::IDYES);  // "Discard this message?"
        if (how == 0)
            plat::send_message(compose(), plat::WM_CLOSE, 0, 0);  // the close box
        else
            plat::send_message(compose(), plat::WM_COMMAND, how, 0);
        EXPECT_EQ(compose(), 0u);
        EXPECT_EQ(attachment_count, 0);
        EXPECT_TRUE(attachment_list.empty());
        // In command mode the main window goes together with the compose window. The interactive
        // test further down expects the opposite.
        EXPECT_FALSE(plat::is_window(main));
        // Called by hand on the same mail tree. Besides the window it resets the client state, the
        // attachments and the queued answers, so no pass depends on the one before.
        SetUp();  // a fresh main window for the next way of closing
    }
}

// Written text is discarded only when the user says so; No (the default, also Escape's)
// keeps the window and every field as it was. A window left as it opened asks nothing.
TEST_F(ComposeWindow, ClosingWithWrittenTextAsksFirst) {
    set_command_mode(false);
    ASSERT_NE(open(), 0u);
    plat::send_message(compose(), plat::WM_CLOSE, 0, 0);
    EXPECT_EQ(compose(), 0u);
    EXPECT_TRUE(plat::headless::message_boxes().empty());
    // Three fields by three ways of closing make nine windows, and each is closed twice: 18
    // questions in all. One written field is enough to be asked.
    for (int field : {kIdTo, kIdSubject, kIdBody}) {
        for (plat::UINT how :
             {plat::UINT{kIdCancel}, plat::UINT{kCmdCancelMessage}, plat::UINT{0}}) {
            SCOPED_TRACE(std::to_string(field) + " " + std::to_string(how));
            ASSERT_NE(open(), 0u);
            // The literal is split before the last letter because e is a hex digit: written in one
            // piece, the escape would read on as \x9fe. The text is UTF-8, so the check after No
            // also shows that multi-byte characters survive.
            plat::set_dlg_item_text(compose(), field,
                                    "Gr\xc3\xbc\xc3\x9f"
                                    "e");
            // No has to come first, since Yes ends the window. The second round also shows that an
            // earlier No does not silence the next question.
            for (int answer : {plat::IDNO, plat::IDYES}) {
                // The list of shown boxes grows through the whole test, so each close is measured
                // against the count just before it.
                std::size_t boxes = plat::headless::message_boxes().size();
                plat::headless::push_message_box_answer(answer);
                if (how == 0)
                    plat::send_message(compose(), plat::WM_CLOSE, 0, 0);
                else
                    plat::send_message(compose(), plat::WM_COMMAND, how, 0);
                const auto& shown = plat::headless::message_boxes();
                ASSERT_EQ(shown.size(), boxes + 1);
                EXPECT_EQ(shown.back().text, "Discard this message?");
                // The low four bits of the style hold the set of buttons; the default button is a
                // separate flag above them.
                EXPECT_EQ(shown.back().style & 0x0F, plat::MB_YESNO);
                EXPECT_NE(shown.back().style & plat::MB_DEFBUTTON2, 0u);  // No by default
                if (answer == plat::IDNO) {
                    ASSERT_NE(compose(), 0u);
                    EXPECT_EQ(text(field),
                              "Gr\xc3\xbc\xc3\x9f"
                              "e");
                } else {
                    EXPECT_EQ(compose(), 0u);
                }
            }
        }
    }
    EXPECT_TRUE(plat::is_window(main));
}

// The body takes as much as the server's MAXSIZE; a paste or an included file that does not
// fit is refused whole with a message, and the text already there stays.
TEST_F(ComposeWindow, TextThatDoesNotFitIsRefusedWholeWithAMessage) {
    // Set before the window opens, so the body has this limit from the start.
    tree.ini("_SMTP", "MAXSIZE", "1000");
    ASSERT_NE(open(), 0u);
    plat::HWND body = plat::get_dlg_item(compose(), kIdBody);
    plat::set_dlg_item_text(compose(), kIdBody, "kept ");
    plat::edit_set_selection(body, 5, 5);
    // The 5 characters of "kept " count too: 5 + 995 = 1000 just fits, 5 + 996 = 1001 is one too
    // many. The last size is far beyond the limit.
    const struct {
        std::size_t size;
        bool fits;
    } cases[] = {{995, true}, {996, false}, {656 * 1024, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Put back for each case, because the paste that fits leaves 1000 characters behind. The
        // empty selection at 5 makes the next paste append and replace nothing.
        plat::set_dlg_item_text(compose(), kIdBody, "kept ");
        plat::edit_set_selection(body, 5, 5);
        std::size_t boxes = plat::headless::message_boxes().size();
        plat::set_clipboard_text(std::string(c.size, 'x'));
        plat::send_message(compose(), plat::WM_COMMAND, kCmdPaste, 0);
        drain();
        EXPECT_EQ(text(kIdBody), c.fits ? "kept " + std::string(c.size, 'x') : "kept ");
        const auto& shown = plat::headless::message_boxes();
        ASSERT_EQ(shown.size(), boxes + (c.fits ? 0 : 1));
        if (!c.fits) {
            EXPECT_NE(shown.back().text.find("at most 1000 characters"), std::string::npos);
        }
    }
    // An included file over the limit: refused, the body keeps its text.
    std::string big = tree.root() + "/big.txt";
    // 2000 characters are over the limit of 1000 even without the text already in the body.
    write_file(big, std::string(2000, 'y'));
    std::string path = big;
    plat::set_dlg_item_text(compose(), kIdBody, "kept ");
    include_file(body, path);
    EXPECT_EQ(text(kIdBody), "kept ");
    EXPECT_NE(plat::headless::message_boxes().back().text.find("at most 1000"), std::string::npos);
    // Without MAXSIZE the body holds the server's default, far past the old 32 KB.
    tree.ini("_SMTP", "MAXSIZE", nullptr);
    // The null value removes the key. The limit follows the INI at once, with the window still
    // open.
    EXPECT_EQ(body_text_limit(), kDefaultBodyLimit);
    // Zero means no limit of its own, which is not the same as a missing key: the result is the
    // largest int, not the default.
    tree.ini("_SMTP", "MAXSIZE", "0");
    EXPECT_EQ(body_text_limit(), INT_MAX);
}

// SetUp leaves command mode off and nothing was written, so the window closes without a question.
// The focus must return to the main window.
TEST_F(ComposeWindow, InTheInteractiveModeClosingKeepsTheProgram) {
    ASSERT_NE(open(), 0u);
    plat::send_message(compose(), plat::WM_CLOSE, 0, 0);
    EXPECT_EQ(compose(), 0u);
    EXPECT_TRUE(plat::is_window(main));
    EXPECT_EQ(plat::get_focus(), main);
}

TEST_F(ComposeWindow, CancelInTheSendDialogKeepsTheWindowAndSendsNothing) {
    ASSERT_NE(open(), 0u);
    plat::set_dlg_item_text(compose(), kIdTo, "bob");
    // The script has to wait before Send is pressed, as it is what answers the dialog.
    plat::headless::push_dialog_script(
        "DLG_SEND", [](plat::HWND dlg) { plat::headless::press_button(dlg, plat::IDCANCEL); });
    plat::send_message(compose(), plat::WM_COMMAND, kIdSend, 0);
    // Posted work gets its chance to run first; otherwise the spool could look unchanged only
    // because nothing had happened yet.
    drain();
    EXPECT_NE(compose(), 0u);
    EXPECT_EQ(text(kIdTo), "bob");
    for (const std::string& n : list_dir(tree.spool()))
        EXPECT_NE(n[0], 'Q') << n;
}

TEST_F(ComposeWindow, SendCarriesChosenAndDroppedAttachmentsToTheMailbox) {
    // With the prompt off, Send goes ahead without DLG_SEND, so no dialog script is queued here.
    client_state.options.opt_sendprompt = false;
    tree.ini("alice", "OPT_SIG", "0");
    ASSERT_NE(open(), 0u);
    std::string chosen = tree.root() + "/chosen.bin", dropped = tree.root() + "/dropped.txt";
    // The length is given because the first byte is NUL: built from the bare literal, the string
    // would be empty.
    write_file(chosen, std::string("\x00\xff\x10", 3));
    write_file(dropped, "dropped text\r\n");
    plat::headless::push_file_chooser_answer(chosen);
    plat::send_message(compose(), plat::WM_COMMAND, kIdAttach, 0);
    plat::headless::drop_files(compose(), {dropped});
    drain();
    EXPECT_EQ(attachment_count, 2);
    // Typed or pasted line breaks never start header lines of their own.
    plat::set_dlg_item_text(compose(), kIdTo, "bob");
    // The CR and the LF each become a space, hence the two spaces looked for in the mailbox. Left
    // in place, they would make the rest of the subject a Bcc header.
    plat::set_dlg_item_text(compose(), kIdSubject, "Two parts\r\nBcc: eve@remote.test");
    plat::set_dlg_item_text(compose(), kIdBody, "Hello Bob\r\n");
    plat::send_message(compose(), plat::WM_COMMAND, kCmdSendMessage, 0);
    drain();
    EXPECT_EQ(compose(), 0u);
    std::string box = read_file(tree.user_dir("bob") + "/main.mbx");
    EXPECT_NE(box.find("Two parts  Bcc: eve@remote.test"), std::string::npos) << box;
    EXPECT_EQ(box.find("\r\nBcc: eve"), std::string::npos) << box;
    EXPECT_NE(box.find("name=\"chosen.bin\""), std::string::npos) << box;
    EXPECT_NE(box.find("AP8Q"), std::string::npos) << box;  // base64 of 00 ff 10
    EXPECT_NE(box.find("name=\"dropped.txt\""), std::string::npos) << box;
    EXPECT_NE(box.find("Hello Bob"), std::string::npos) << box;
    // A sent message takes its attachments with it, so the next one starts with none.
    EXPECT_EQ(attachment_count, 0);
}

TEST_F(ComposeWindow, EditCommandsWorkOnTheBodyThroughTheClipboard) {
    ASSERT_NE(open(), 0u);
    plat::HWND body = control(kIdBody);
    // The menu's enabled states are brought up to date by WM_INITMENU, so it is sent before each
    // look at them.
    plat::send_message(compose(), plat::WM_INITMENU, 0, 0);
    EXPECT_FALSE(plat::is_menu_item_enabled(compose(), kCmdUndo));  // nothing to undo yet
    plat::set_window_text(body, "one two three");
    // Drops the undo state so that setting the text cannot be what Undo takes back later.
    plat::edit_empty_undo(body);
    plat::edit_set_selection(body, 4, 8);  // "two "
    plat::send_message(compose(), plat::WM_COMMAND, kCmdCut, 0);
    EXPECT_EQ(text(kIdBody), "one three");
    EXPECT_EQ(plat::clipboard_text(), "two ");
    EXPECT_EQ(plat::get_focus(), body);
    int start = -1, end = -1;
    plat::edit_get_selection(body, start, end);
    // The caret stays where the cut text began, with nothing selected.
    EXPECT_EQ(start, 4);
    EXPECT_EQ(end, 4);

    // Pasting at the start and not at the cut gives a new word order, so the paste cannot be
    // mistaken for an undone cut.
    plat::edit_set_selection(body, 0, 0);
    plat::send_message(compose(), plat::WM_COMMAND, kCmdPaste, 0);
    EXPECT_EQ(text(kIdBody), "two one three");
    plat::send_message(compose(), plat::WM_INITMENU, 0, 0);
    EXPECT_TRUE(plat::is_menu_item_enabled(compose(), kCmdUndo));
    // Only the last step is undone: the paste goes, the cut stays, and "one two three" does not
    // come back.
    plat::send_message(compose(), plat::WM_COMMAND, kCmdUndo, 0);
    EXPECT_EQ(text(kIdBody), "one three");

    plat::send_message(compose(), plat::WM_COMMAND, kCmdSelectAll, 0);
    plat::send_message(compose(), plat::WM_COMMAND, kCmdCopy, 0);
    EXPECT_EQ(plat::clipboard_text(), "one three");
    plat::send_message(compose(), plat::WM_COMMAND, kCmdSelectAll, 0);
    plat::send_message(compose(), plat::WM_COMMAND, kCmdDelete, 0);
    EXPECT_EQ(text(kIdBody), "");
}

TEST_F(ComposeWindow, PasteFileInsertsTheFileAndACancelLeavesAnEmptyClipboard) {
    ASSERT_NE(open(), 0u);
    std::string file = tree.root() + "/notes.txt";
    write_file(file, "from a file\r\n");
    plat::headless::push_file_chooser_answer(file);
    plat::send_message(compose(), plat::WM_COMMAND, kCmdPasteFile, 0);
    EXPECT_EQ(text(kIdBody), "from a file\r\n");

    // Old text is placed first, so the empty clipboard below shows that the cancelled command
    // cleared it.
    plat::set_clipboard_text("old");
    // An empty optional is the chooser being cancelled. The body stays as it was, and the cancel
    // leaves an error line in the syslog.
    plat::headless::push_file_chooser_answer(std::nullopt);
    plat::send_message(compose(), plat::WM_COMMAND, kCmdPasteFile, 0);
    EXPECT_EQ(plat::clipboard_text(), "");
    EXPECT_EQ(text(kIdBody), "from a file\r\n");
    EXPECT_NE(read_file(tree.syslog()).find("[E] gofn=00000000"), std::string::npos);
}

}  // namespace
}  // namespace korvo_test
