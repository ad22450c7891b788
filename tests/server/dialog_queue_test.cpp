// The outbound queue dialog through headless scripts: the entry list, the details of one
// entry, Send One / Send All starting the delivery agent, Remove under the entry's lock,
// and the empty spool.
#include <string>
#include <utility>
#include <vector>

#include "common/lock.h"
#include "dialog_fixture.h"
#include "platform/styles.h"

namespace korvo_test {
namespace {

using korvo::server::run_queue_dialog;

// Drives run_queue_dialog without a screen. Each test writes entry and body files into the spool,
// queues a script for DLG_QUEUE and then calls run_queue_dialog, which runs the script against the
// open dialog; the script fills the part of the user and must end with a button that closes the
// window. The constants are the control ids the scripts read and press. Program starts land in
// started_ instead of launching anything, so the tests inspect the command lines once the dialog
// has returned.
constexpr int kEntries = 1003, kSender = 1004, kRecipients = 1005, kSendOne = 1006;
constexpr int kSendAll = 1007, kRemove = 1008, kBody = 1009, kTries = 1010;

// Fixture on top of DialogTest, whose tree_ gives the spool under two names: spool() as a Linux
// path for writing and checking files, spool_dos() as the path the dialog shows and passes on.
class QueueDialogTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The starter captures this, so it belongs to one fixture object; gtest builds a new
        // object for each test, and each SetUp therefore installs its own starter with an empty
        // started_.
        korvo::server::set_program_starter([this](std::string_view line, int show) {
            started_.emplace_back(std::string(line), show);
            return 33;
        });
    }

    // A queue entry and its body file as the server writes them (no T line).
    void server_entry(const std::string& id, const std::string& extra = "") {
        // The Q line names the body by its DOS path while the file itself is written through the
        // Linux path; both must lead to the same file, or Remove would find no body to delete.
        std::string body_dos = tree_.spool_dos() + "\\D" + id + ".SMD";
        // bob stands before alice on purpose: the dialog is expected to show the recipients
        // sorted, which an already sorted entry could not prove.
        write_file(tree_.spool() + "/Q" + id + ".SMD",
                   crlf("Q" + body_dos + "\nS<carol@remote.test>\nR<bob>\nR<alice>\n" + extra));
        write_file(tree_.spool() + "/D" + id + ".SMD", crlf("Received: from x\n\nhello\n"));
    }

    // Selects an entry as a click does: selection, then the notification.
    static void pick(plat::HWND dlg, int index) {
        // Setting the selection sends no notification by itself, so the dialog would not load the
        // entry's details without the message that follows.
        // RemoveDeletesEntryAndItsOwnBodyAndRefills uses exactly that difference.
        plat::list_set_selection(dlg, kEntries, index);
        // WM_COMMAND carries the control id in the low word of WPARAM and the notification code in
        // the high word.
        plat::send_message(dlg, plat::WM_COMMAND,
                           kEntries | (static_cast<plat::WPARAM>(plat::LBN_SELCHANGE) << 16), 0);
    }

    // Keeps the order in which the list shows its items, so comparing with a vector also checks
    // the sorting.
    static std::vector<std::string> items(plat::HWND dlg, int id) {
        std::vector<std::string> out;
        for (int i = 0; i < plat::list_count(dlg, id); ++i)
            out.push_back(plat::list_text(dlg, id, i));
        return out;
    }

    std::vector<std::pair<std::string, int>> started_;
};

TEST_F(QueueDialogTest, ListsEntriesLowerCaseSortedAndShowsTheSelectedOne) {
    // The higher number is written first, so the order expected below cannot come from the order
    // of creation.
    server_entry("0030002");
    server_entry("0010001");
    write_file(tree_.spool() + "/QHDR0001.GSD", crlf("Q" + tree_.spool_dos() +
                                                     "\\DHDR0001.GSD\nT2\nS<alice@localhost>\n"
                                                     "R<x@far.test>\n"));
    write_file(tree_.spool() + "/D0010001.SMD.keep", "not an entry");
    // The expectations inside the script count only if it ran; seen proves that it did.
    bool seen = false;
    plat::headless::push_dialog_script("DLG_QUEUE", [&](plat::HWND dlg) {
        seen = true;
        EXPECT_EQ(items(dlg, kEntries),
                  (std::vector<std::string>{"q0010001.smd", "q0030002.smd", "qhdr0001.gsd"}));
        // Before anything is selected the tries field already reads 0, the same as for an entry
        // without a T line.
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kTries), "0");
        pick(dlg, 0);
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kBody), tree_.spool_dos() + "\\D0010001.SMD");
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kSender), "<carol@remote.test>");
        EXPECT_EQ(items(dlg, kRecipients), (std::vector<std::string>{"<alice>", "<bob>"}));
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kTries), "0");
        pick(dlg, 2);  // a rewritten entry: its tries, and the old recipients gone
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kTries), "2");
        EXPECT_EQ(items(dlg, kRecipients), (std::vector<std::string>{"<x@far.test>"}));
        plat::headless::press_button(dlg, plat::IDOK);
    });
    EXPECT_EQ(run_queue_dialog(0), 1);
    EXPECT_TRUE(seen);
    // OK closes with result 1, like the send buttons, but must start no program.
    EXPECT_TRUE(started_.empty());
}

TEST_F(QueueDialogTest, SendOneAndSendAllStartTheAgentAndClose) {
    server_entry("0010001");
    plat::headless::push_dialog_script("DLG_QUEUE", [](plat::HWND dlg) {
        pick(dlg, 0);
        plat::headless::press_button(dlg, kSendOne);
    });
    // The result is 1 although the script never presses OK: Send One closes the dialog itself.
    EXPECT_EQ(run_queue_dialog(0), 1);
    // The recorded starter delivers nothing, so the entry is still in the spool and the dialog
    // opens a second time. Here nothing is selected, since Send All needs no entry.
    plat::headless::push_dialog_script(
        "DLG_QUEUE", [](plat::HWND dlg) { plat::headless::press_button(dlg, kSendAll); });
    EXPECT_EQ(run_queue_dialog(0), 1);
    ASSERT_EQ(started_.size(), 2u);
    // The command takes the entry's name as the list shows it, in lower case, behind the DOS spool
    // path.
    EXPECT_EQ(started_[0].first, "KORVOD1 " + tree_.spool_dos() + "\\q0010001.smd");
    EXPECT_EQ(started_[0].second, plat::SW_SHOWMINNOACTIVE);
    EXPECT_EQ(started_[1].first, "KORVOD1 -qr -x");
    EXPECT_EQ(started_[1].second, plat::SW_SHOWMINNOACTIVE);
}

TEST_F(QueueDialogTest, SendOneOrRemoveWithoutSelectionDoNothing) {
    server_entry("0010001");
    bool still_open = false;
    plat::headless::push_dialog_script("DLG_QUEUE", [&](plat::HWND dlg) {
        plat::headless::press_button(dlg, kSendOne);
        plat::headless::press_button(dlg, kRemove);
        // Read after both presses and before Cancel; a button that closed the dialog or dropped
        // the entry would leave this false.
        still_open = plat::is_window(dlg) && plat::list_count(dlg, kEntries) == 1;
        plat::headless::press_button(dlg, plat::IDCANCEL);
    });
    // Cancel is the way to a result of 0 once the dialog has been open.
    EXPECT_EQ(run_queue_dialog(0), 0);
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(exists(tree_.spool() + "/Q0010001.SMD"));
    EXPECT_TRUE(exists(tree_.spool() + "/D0010001.SMD"));
}

TEST_F(QueueDialogTest, RemoveDeletesEntryAndItsOwnBodyAndRefills) {
    server_entry("0010001");
    server_entry("0020002");
    plat::headless::push_dialog_script("DLG_QUEUE", [&](plat::HWND dlg) {
        pick(dlg, 0);                                // shows the first entry's details...
        // The fields still show the first entry's body while the second entry is selected. Remove
        // has to take the body's name from the selected entry, not from the field, or it would
        // delete D0010001.SMD.
        plat::list_set_selection(dlg, kEntries, 1);  // ...then the second is selected silently
        plat::headless::press_button(dlg, kRemove);
        EXPECT_EQ(items(dlg, kEntries), (std::vector<std::string>{"q0010001.smd"}));
        EXPECT_FALSE(exists(tree_.spool() + "/Q0020002.SMD"));
        EXPECT_FALSE(exists(tree_.spool() + "/D0020002.SMD"));
        EXPECT_TRUE(exists(tree_.spool() + "/D0010001.SMD"));  // the body shown before stays
        // Refilling the list leaves nothing selected, so the details of the entry shown before
        // must be cleared too.
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kBody), "");
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kSender), "");
        EXPECT_EQ(plat::list_count(dlg, kRecipients), 0);
        pick(dlg, 0);
        plat::headless::press_button(dlg, kRemove);  // the list may become empty: stays open
        EXPECT_TRUE(plat::is_window(dlg));
        EXPECT_EQ(plat::list_count(dlg, kEntries), 0);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    EXPECT_EQ(run_queue_dialog(0), 1);
    // Only the lock files' traces could remain; every entry and body is gone.
    for (const std::string& name : list_dir(tree_.spool()))
        EXPECT_TRUE(name[0] != 'Q' && name[0] != 'D') << name;
}

TEST_F(QueueDialogTest, RemoveLeavesABodyNamedOutsideTheSpool) {
    const std::string outside = tree_.root() + "/keep.txt";
    write_file(outside, "not the entry's");
    // This entry is written by hand because server_entry always points its Q line into the spool.
    write_file(tree_.spool() + "/Q0030003.SMD",
               crlf("Q" + outside + "\nS<carol@remote.test>\nR<bob>\n"));
    plat::headless::push_dialog_script("DLG_QUEUE", [&](plat::HWND dlg) {
        pick(dlg, 0);
        plat::headless::press_button(dlg, kRemove);
        EXPECT_EQ(plat::list_count(dlg, kEntries), 0);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    EXPECT_EQ(run_queue_dialog(0), 1);
    // The entry itself goes although its body is left alone, and the outside file keeps its
    // content.
    EXPECT_FALSE(exists(tree_.spool() + "/Q0030003.SMD"));
    EXPECT_EQ(read_file(outside), "not the entry's");
}

TEST_F(QueueDialogTest, RemoveLeavesAnEntryThatIsLockedByADeliveryRun) {
    server_entry("0010001");
    std::string entry_dos = tree_.spool_dos() + "\\Q0010001.SMD";
    std::string lock_dos = korvo::lock_file_name(entry_dos);
    // lock_file_name works on the DOS path; the part behind the last backslash is joined to the
    // Linux spool directory to reach the same file.
    std::string lock_linux = tree_.spool() + "/" + lock_dos.substr(lock_dos.rfind('\\') + 1);
    ASSERT_TRUE(write_file(lock_linux, "4242\r\n"));  // held by another program right now
    plat::headless::push_dialog_script("DLG_QUEUE", [](plat::HWND dlg) {
        pick(dlg, 0);
        plat::headless::press_button(dlg, kRemove);
        EXPECT_EQ(plat::list_count(dlg, kEntries), 1);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    run_queue_dialog(0);
    EXPECT_TRUE(exists(tree_.spool() + "/Q0010001.SMD"));
    EXPECT_TRUE(exists(tree_.spool() + "/D0010001.SMD"));
    EXPECT_TRUE(exists(lock_linux));  // someone else's lock is not touched
    // The refusal is reported in exactly one box, which names the entry in the lower case of the
    // list.
    ASSERT_EQ(plat::headless::message_boxes().size(), 1u);
    EXPECT_EQ(plat::headless::message_boxes()[0].caption, "Queues");
    EXPECT_NE(plat::headless::message_boxes()[0].text.find("q0010001.smd"), std::string::npos);
}

TEST_F(QueueDialogTest, EmptySpoolShowsTheBoxAndNoDialog) {
    write_file(tree_.spool() + "/D0010001.SMD", "a body without its entry");
    bool shown = false;
    // This script is there to catch a dialog that should not open: a body without its Q file is no
    // entry, so shown must stay false.
    plat::headless::push_dialog_script("DLG_QUEUE", [&](plat::HWND) { shown = true; });
    EXPECT_EQ(run_queue_dialog(0), 0);
    EXPECT_FALSE(shown);
    ASSERT_EQ(plat::headless::message_boxes().size(), 1u);
    EXPECT_EQ(plat::headless::message_boxes()[0].text, "No messages in the queue");
    EXPECT_EQ(plat::headless::message_boxes()[0].caption, "Queues");
    EXPECT_EQ(plat::headless::message_boxes()[0].style, plat::MB_OK);
}

}  // namespace
}  // namespace korvo_test
