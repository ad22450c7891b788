// The address book: how items split into Name and Address, what Add makes, the joined OK
// text and its limit, the Local view's items, and the dialog itself (Add, Delete, saving a
// changed list on a view switch, OK in list order) through headless scripts.
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/dialogs.h"
#include "common/host.h"
#include "platform/resources.h"
#include "platform/styles.h"
#include "ui_fixture.h"

namespace korvo_test {
namespace {

using namespace korvo::client;

constexpr int kItems = 1013, kName = 1014, kAddress = 1015, kDelete = 1016, kAdd = 1017;
// The stored ADDRBOOK setting counts these three views from zero in the same order: 0 is kLocal, 1
// is kShared and 2 is kPersonal. The dialog tests below rely on that mapping both when the book
// opens and after it closes.
constexpr int kLocal = 1301, kShared = 1302, kPersonal = 1303;

// A name may stand in front of the angle brackets, with or without quotes, or in a comment in
// parentheses after the address. Text with neither form counts as an address with its trailing
// blanks cut, while a lone comment gives a name and an empty address.
TEST(AddressItems, AnItemSplitsIntoNameAndAddress) {
    struct Case {
        const char* item;
        const char* name;
        const char* address;
    } cases[] = {
        {"\"Bob Builder\" <bob@localhost>", "Bob Builder", "bob@localhost"},
        {"bob@localhost (Bob Builder)", "Bob Builder", "bob@localhost"},
        {"<bob@localhost>", "", "bob@localhost"},
        {"bob@localhost", "", "bob@localhost"},
        {"Bob Builder <bob@localhost>", "Bob Builder", "bob@localhost"},
        {"Multiple recipients <staff@mail.test>", "Multiple recipients", "staff@mail.test"},
        {"(Only a comment)", "Only a comment", ""},
        {"bob   ", "", "bob"},
    };
    for (const Case& c : cases) {
        ItemParts p = split_item(c.item);
        EXPECT_EQ(p.name, c.name) << c.item;
        EXPECT_EQ(p.address, c.address) << c.item;
    }
    // An address that is too long is shortened to the limit, not refused: 150 letters go in and
    // kItemAddressLimit come out.
    EXPECT_EQ(split_item("<" + std::string(150, 'a') + ">").address.size(), kItemAddressLimit);
}

TEST(AddressItems, AddNeedsAnAddressAndQuotesTheName) {
    EXPECT_EQ(make_item("Bob", "bob@localhost"), "\"Bob\" <bob@localhost>");
    EXPECT_EQ(make_item("", "bob@localhost"), "<bob@localhost>");
    // An empty string is how make_item says there is nothing to add. The dialog test below sees
    // the effect when Add is pressed with a name alone.
    EXPECT_EQ(make_item("Bob", ""), "");
}

TEST(AddressItems, OkJoinsInOrderAndNeverOverfillsTheField) {
    // The empty item in the middle is skipped together with its separator, so no double comma
    // appears in the recipient field.
    EXPECT_EQ(join_items({"<a@x>", "", "<b@x>"}), "<a@x>,<b@x>");
    EXPECT_EQ(join_items({}), "");
    std::string hundred(100, 'h');
    // Four fit (403 characters); a fifth would pass the 499 a field hands on.
    std::string four = join_items({hundred, hundred, hundred, hundred, hundred, hundred});
    EXPECT_EQ(four.size(), 403u);
    // Collecting stops once 450 are reached, even when a short one would still fit.
    std::string long_one(449, 'l');
    // At 449 characters the joined text is still below 450, so "x" goes in and brings it to 451.
    // That ends the collecting, and "y" is left out although 453 characters would fit the field.
    EXPECT_EQ(join_items({long_one, "x", "y"}), long_one + ",x");
    // An item that does not fit ends the join. The short address after it is not tried, so the
    // result is empty and not "<a@x>".
    EXPECT_EQ(join_items({std::string(600, 'z'), "<a@x>"}), "");
}

using AddressBook = ClientUiTest;

TEST_F(AddressBook, TheLocalViewShowsUsersAndAliases) {
    korvo::local_host_name = "mail.test";
    tree.ini("bob", "FULLNAME", "Bob Builder");
    // The three names cover the three outcomes. A name with a recipient list becomes "Multiple
    // recipients" at the local host, one with an alias shows its target, and one with neither
    // appears bare. Text after the name on a line, as in "staff the team", does not reach the
    // item.
    write_file(tree.cfg_dir() + "/ALIASES.SYS", crlf("staff the team\nboss\nnobody\n"));
    tree.list("staff", {"alice", "bob"});
    tree.alias("boss", "alice@localhost");
    std::vector<std::string> items = local_items();
    // Users come first and the names from ALIASES.SYS follow in file order, not sorted. Since
    // alice has no FULLNAME, her item is the bare user name.
    std::vector<std::string> expected = {"alice", "\"Bob Builder\" <bob>",
                                         "Multiple recipients <staff@mail.test>",
                                         "\"boss\" <alice@localhost>", "nobody"};
    EXPECT_EQ(items, expected);
}

// Here the tree is filled by running the korvocfg program itself, so the test fails if what that
// tool writes and what local_items reads drift apart.
TEST_F(AddressBook, UsersAliasesAndListsMadeByKorvocfgAreInTheLocalView) {
    korvo::local_host_name = "mail.test";
    const std::vector<std::vector<std::string>> commands = {
        {"user", "add", "carol", "--fullname", "Carol Cook"},
        {"alias", "set", "boss", "carol"},
        {"list", "add", "staff", "staff.lst", "alice", "carol"},
    };
    for (const auto& args : commands) {
        Process cfg("korvocfg", args, tree.env(), tree.root());
        // Each command must have ended before the next starts, because the alias and the list
        // refer to carol, whom the first command creates.
        ASSERT_TRUE(cfg.wait_exit());
        EXPECT_EQ(cfg.exit_code(), 0) << args[0] << " " << args[1] << ": " << cfg.stderr_text();
    }
    std::vector<std::string> expected = {"alice", "bob", "\"Carol Cook\" <carol>",
                                         "\"boss\" <carol>",
                                         "Multiple recipients <staff@mail.test>"};
    EXPECT_EQ(local_items(), expected);
}

TEST_F(AddressBook, AddDeleteAndASwitchAnsweredYesSaveThePersonalListSorted) {
    std::string personal = tree.user_dir("alice") + "/aliases.txt";
    // The file is written out of order on purpose: the view must show amy before zed, and the
    // saved file must be sorted too.
    write_file(personal, crlf("<zed@remote.test>\n<amy@remote.test>\n"));
    tree.ini("alice", "ADDRBOOK", "2");
    // Answer and script are queued before address_book is called, because the dialog runs inside
    // that call and the question comes up while the script is pressing a button.
    plat::headless::push_message_box_answer(plat::IDYES);
    plat::headless::push_dialog_script("DLG_ADDRESS", [&](plat::HWND dlg) {
        drain();  // the posted load of the first view
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, kPersonal));
        ASSERT_EQ(plat::list_count(dlg, kItems), 2);
        EXPECT_EQ(plat::list_text(dlg, kItems, 0), "<amy@remote.test>");
        plat::set_dlg_item_text(dlg, kName, "Bob");
        plat::headless::press_button(dlg, kAdd);  // a name alone adds nothing
        EXPECT_EQ(plat::list_count(dlg, kItems), 2);
        // The name typed before is still in its field, since the Add that failed did not clear it.
        // Filling in the address is therefore enough to make the item for Bob.
        plat::set_dlg_item_text(dlg, kAddress, "bob@localhost");
        plat::headless::press_button(dlg, kAdd);
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kName), "");
        // The new item starts with a quote character, which sorts before "<", so it lands at index
        // 0. It is also the only one selected after Add.
        EXPECT_EQ(plat::list_selections(dlg, kItems), std::vector<int>{0});
        // Delete works on the selected items, so Bob has to be deselected first or he would go
        // along with zed. The list is now Bob, amy, zed, which puts zed at index 2.
        plat::list_set_selected(dlg, kItems, 0, false);
        plat::list_set_selected(dlg, kItems, 2, true);  // zed
        plat::headless::press_button(dlg, kDelete);
        plat::headless::press_button(dlg, kLocal);  // asks, and Yes saves
        EXPECT_FALSE(plat::is_dlg_item_enabled(dlg, kDelete));
        // Cancel comes after the switch has already written the file, so it does not undo the
        // save. It only leaves the caller's result string as it was.
        plat::headless::press_button(dlg, plat::IDCANCEL);
    });
    std::string result = "unchanged";
    EXPECT_EQ(address_book(compose(), result), 0);
    EXPECT_EQ(result, "unchanged");
    EXPECT_EQ(read_file(personal), crlf("\"Bob\" <bob@localhost>\n<amy@remote.test>\n"));
    ASSERT_FALSE(plat::headless::message_boxes().empty());
    EXPECT_EQ(plat::headless::message_boxes().back().text, "Address list modified, save changes?");
    // The view shown last is remembered even when the dialog ends with Cancel.
    EXPECT_EQ(ini("alice", "ADDRBOOK"), "0");
}

TEST_F(AddressBook, OkJoinsTheSelectedItemsInListOrderIntoTheField) {
    write_file(tree.cfg_dir() + "/aliases.txt", crlf("<c@x>\n<a@x>\n<b@x>\n"));
    ASSERT_NE(open(), 0u);
    plat::headless::push_dialog_script("DLG_ADDRESS", [&](plat::HWND dlg) {
        drain();
        EXPECT_FALSE(plat::is_dlg_item_enabled(dlg, kDelete));  // Local first
        plat::headless::press_button(dlg, kAdd);                // nothing in the Local view
        plat::headless::press_button(dlg, kShared);
        EXPECT_TRUE(plat::is_dlg_item_enabled(dlg, kDelete));
        // The later item is selected first, so the field can only read a before c if OK goes by
        // list order and not by the order of selection.
        plat::list_set_selected(dlg, kItems, 2, true);
        plat::list_set_selected(dlg, kItems, 0, true);
        // The fields show the item with the focus; before the user moved it, the first.
        plat::send_message(dlg, plat::WM_COMMAND, kItems | (plat::LBN_SELCHANGE << 16), 0);
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kAddress), "a@x");
        plat::list_set_caret(dlg, kItems, 2);
        // Moving the caret from code does not tell the dialog anything. The notification a real
        // list box would send, with its code in the high word, has to be sent by hand before the
        // fields follow.
        plat::send_message(dlg, plat::WM_COMMAND, kItems | (plat::LBN_SELCHANGE << 16), 0);
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kAddress), "c@x");
        plat::list_delete(dlg, kItems, 1);  // <b@x>: the focus stays on <c@x>
        plat::send_message(dlg, plat::WM_COMMAND, kItems | (plat::LBN_SELCHANGE << 16), 0);
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kAddress), "c@x");
        // The item comes back without being selected, which is why it is absent from the text that
        // OK joins.
        plat::list_add(dlg, kItems, "<b@x>");
        plat::headless::press_button(dlg, plat::IDOK);
    });
    plat::send_message(compose(), plat::WM_COMMAND, kIdCcButton, 0);
    EXPECT_EQ(text(kIdCc), "<a@x>,<c@x>");
    EXPECT_EQ(ini("alice", "ADDRBOOK"), "1");

    // OK with nothing selected empties the field; Cancel leaves it.
    plat::headless::push_dialog_script(
        "DLG_ADDRESS", [](plat::HWND dlg) { plat::headless::press_button(dlg, plat::IDCANCEL); });
    plat::send_message(compose(), plat::WM_COMMAND, kIdCcButton, 0);
    EXPECT_EQ(text(kIdCc), "<a@x>,<c@x>");
    plat::headless::push_dialog_script(
        "DLG_ADDRESS", [](plat::HWND dlg) { plat::headless::press_button(dlg, plat::IDOK); });
    // The script neither selects an item nor moves the focus, so there is nothing to join. The
    // empty result replaces the old text, which shows that OK overwrites the field and does not
    // append to it.
    plat::send_message(compose(), plat::WM_COMMAND, kIdCcButton, 0);
    EXPECT_EQ(text(kIdCc), "");
}

// By keyboard alone: Enter on the TO: button opens the book, an entry that only has the
// focus (moved there by the arrows) is what OK inserts, and OK is the default button.
TEST_F(AddressBook, AnEntryReachedByTheKeyboardIsWhatOkInserts) {
    write_file(tree.cfg_dir() + "/aliases.txt", crlf("<a@x>\n<b@x>\n"));
    ASSERT_NE(open(), 0u);
    // Without this flag the test could not tell a book that never opened from one whose script
    // ran, since the script's steps would simply be skipped.
    bool opened = false;
    plat::headless::push_dialog_script("DLG_ADDRESS", [&](plat::HWND dlg) {
        opened = true;
        drain();
        plat::headless::press_button(dlg, kShared);
        // Only the caret moves and no item is selected, so OK has to fall back on the item with
        // the focus.
        plat::list_set_caret(dlg, kItems, 1);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    plat::HWND button = plat::get_dlg_item(compose(), kIdToButton);
    plat::set_focus(button);
    type(button, '\r');
    drain();
    EXPECT_TRUE(opened);
    EXPECT_EQ(text(kIdTo), "<b@x>");
    const plat::DialogTemplate* book = plat::find_dialog_template("DLG_ADDRESS");
    ASSERT_NE(book, nullptr);
    // Enter in a dialog presses its default button, so a DEFPUSHBUTTON with another id would take
    // that key away from OK.
    for (const auto& c : book->controls)
        if (c.kind == "DEFPUSHBUTTON") {
            EXPECT_EQ(c.id, plat::IDOK) << c.text;
        }
}

}  // namespace
}  // namespace korvo_test
